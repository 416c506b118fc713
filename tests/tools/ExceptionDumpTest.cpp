// tav410 explain --log on the firmware's exception dumps: small dumps in each processor's form,
// their addresses in the entry function of the images this build made.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "ToolRunner.h"

namespace {

// Builds small exception logs for three processors, runs explain --log on each and checks the exit
// code, the output and the error text. Read takes the entry offset from a built image, and the
// dump builders add it to an assumed load base, so the faulting addresses follow the build instead
// of being fixed numbers. The one test pairs each log with patterns for the answer. The cases
// share one log file, rewritten each time, so a log must be complete on disk before the tool
// starts.
struct Image {
  uint64_t Entry;  // relative
};

// Walks the PE headers: the four bytes at 0x3C give the offset of the PE signature, 24 skips the
// signature (4) and the COFF header (20), and 16 more reaches AddressOfEntryPoint. A missing or
// short file makes B.at throw, which fails the test instead of giving a wrong offset.
Image Read(const std::string &Processor) {
  std::ifstream File(std::string(TAV410_IMAGE_DIR) + "/" + Processor + "/Tav410Dxe.efi", std::ios::binary);
  const std::vector<uint8_t> B((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  auto Le = [&](size_t At) {
    return (uint32_t)B.at(At) | B.at(At + 1) << 8 | B.at(At + 2) << 16 | B.at(At + 3) << 24;
  };
  return {Le(Le(0x3C) + 24 + 16)};
}

// Digits is a least width, filled with zeros, and a longer value is not cut: kBase gives 00D482000
// with 9 and D482000 with 1.
std::string Hex(uint64_t V, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%0*llX", Digits, (unsigned long long)V);
  return Text;
}

std::string Join(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &L : Lines) Text += L + "\r\n";
  return Text;
}

// The patterns in the test spell this base out as 0xD482000, so a change here must be made there
// too.
constexpr uint64_t kBase = 0xD482000;

std::vector<std::string> X64Dump(uint64_t Rip, const std::string &Image) {
  return {"!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!",
          "ExceptionData - 0000000000000002  I:0 R:0 U:0 W:1 P:0 PK:0 SS:0 SGX:0",
          "RIP  - " + Hex(Rip, 16) + ", CS  - 0000000000000038, RFLAGS - 0000000000010206",
          "CR0  - 0000000080010033, CR2 - 000000000D31F000, CR3 - 000000000F801000",
          "!!!! Find image based on IP(0x" + Hex(Rip, 1) + ") " + Image};
}

// EntryPoint is absolute here: the difference of the two numbers is the offset that Read found in
// the image.
std::string Loading(uint64_t Entry) {
  return "Loading driver at 0x00" + Hex(kBase, 9) + " EntryPoint=0x00" + Hex(kBase + Entry, 9) + " ";
}

std::vector<std::string> ArmDump(uint64_t Pc, uint64_t Return, bool Whole) {
  std::vector<std::string> Lines = {"",
                                    "Synchronous Exception at 0x" + Hex(Pc, 16),
                                    "PC 0x" + Hex(Pc, 12),
                                    "PC 0x" + Hex(Return, 12),
                                    "PC 0x0000000E1234",
                                    "",
                                    "  X0 0x0000000000000000   X1 0x0000000000000001"};
  // The cut dump has no ELR register line, so the faulting address has to come from the lines
  // above.
  if (!Whole) return Lines.push_back("Recursive exception occurred while dumping the CPU state"), Lines;
  Lines.insert(
      Lines.end(),
      {"  SP 0x000000007FF3F890  ELR 0x" + Hex(Pc, 16) + "  SPSR 0x60000205  FPSR 0x00000000",
       " ESR 0x96000004          FAR 0x0000000000000000", "", " ESR : EC 0x25  IL 0x1  ISS 0x00000004"});
  return Lines;
}

TEST(ExplainExceptionDump, NamesTheDriversFunctionOrSaysWhatItCouldNot) {
  // The cases add a few bytes to these offsets to land just past the entry point. The unknown
  // x86-64 image claims 0x1000, or 0x1008 when the real entry is at 0x1000, so it cannot match the
  // build by chance.
  const uint64_t X64 = Read("x86_64").Entry, Arm = Read("aarch64").Entry, RiscV = Read("riscv64").Entry;
  // Stops inside the EntryPoint number: each case adds the last eight digits and the closing mark.
  const std::string NoPdb = "(No PDB)  (ImageBase=00000000" + Hex(kBase, 8) + ", EntryPoint=00000000";
  const std::string Entry =
      R"(in:      _ModuleEntryPoint at .*Platform/Library/UefiDriverEntryPoint\.cpp:\d+)";
  const struct {
    const char *What;
    std::vector<std::string> Log;
    int Exit;
    std::vector<std::string> Out;  // patterns, line by line
    std::string Err;               // a pattern; "" for none
  } Cases[] = {
      {"x86-64, the image from the dump's own line",
       X64Dump(kBase + X64 + 4, NoPdb + Hex(kBase + X64, 8) + ") !!!!"),
       0,
       {R"(log line 1: !!!! X64 Exception Type - 0E\(#PF - Page-Fault\))",
        "fault:   RIP 0x" + Hex(kBase + X64 + 4, 1) + " = x86_64/Tav410Dxe.efi loaded at 0xD482000 \\+ 0x" +
            Hex(X64 + 4, 1),
        Entry},
       ""},
      {"AArch64, the image from its load, and the callers the dump walked",
       [&] {
         std::vector<std::string> Log = {Loading(Arm)};
         for (const std::string &L : ArmDump(kBase + Arm + 8, kBase + Arm + 12, true)) Log.push_back(L);
         return Log;
       }(),
       0,
       {R"(log line 3: Synchronous Exception at 0x[0-9A-F]+)",
        "fault:   ELR 0x" + Hex(kBase + Arm + 8, 1) + " = aarch64/Tav410Dxe.efi loaded at 0xD482000 \\+ 0x" +
            Hex(Arm + 8, 1),
        Entry, R"(called:  from _ModuleEntryPoint at .*UefiDriverEntryPoint\.cpp:\d+)"},
       ""},
      {"RISC-V 64, ra as the caller",
       {Loading(RiscV), "!!!! RISCV64 Exception Type - 0000000000000005(Load access fault) !!!!",
        "     t0 = 0x00000000000000000\t     t1 = 0x00000000000000001",
        "     ra = 0x000000000" + Hex(kBase + RiscV + 6, 8) + "\t     sp = 0x0000000007FF3F890",
        "   sepc = 0x000000000" + Hex(kBase + RiscV + 2, 8) + "\tsstatus = 0x00000000200000100",
        "  stval = 0x00000000000000000"},
       0,
       {R"(log line 2: !!!! RISCV64 Exception Type - .*)",
        "fault:   sepc 0x" + Hex(kBase + RiscV + 2, 1) +
            " = riscv64/Tav410Dxe.efi loaded at 0xD482000 \\+ 0x" + Hex(RiscV + 2, 1),
        Entry, R"(called:  from _ModuleEntryPoint at .*)"},
       ""},
      {"a fault in another image, named by its PDB",
       X64Dump(
           0x7E9B1234,
           "/build/DxeCore/DEBUG/DxeCore.dll (ImageBase=000000007E9A0000, EntryPoint=000000007E9A1000) !!!!"),
       0,
       {".*",
        R"(fault:   RIP 0x7E9B1234, outside the driver: in /build/DxeCore/DEBUG/DxeCore.dll \(loaded at 0x7E9A0000\))"},
       ""},
      {"a dump cut before its RIP line",
       {"noise", X64Dump(0, "")[0], X64Dump(0, "")[1]},
       1,
       {".*"},
       R"(log line 2: the exception dump stops before its RIP line: the faulting address is not there)"},
      {"an AArch64 dump that faulted again",
       [&] {
         // The same log as the whole AArch64 case, but cut: the fault and its caller are still
         // expected on standard output, although the exit code is 1.
         std::vector<std::string> Log = {Loading(Arm)};
         for (const std::string &L : ArmDump(kBase + Arm + 8, kBase + Arm + 12, false)) Log.push_back(L);
         return Log;
       }(),
       1,
       {".*", "fault:   ELR .*", Entry, "called:  .*"},
       R"(log line 3: the exception dump stops before its ESR and FAR lines \(the firmware faulted again while dumping\))"},
      {"an image without a PDB that is none of the build's",
       X64Dump(kBase + 0x1004, NoPdb + Hex(kBase + 0x1000 + (X64 == 0x1000 ? 8 : 0), 8) + ") !!!!"),
       1,
       {".*"},
       R"(log line 1: the image at 0xD482000 has its entry point at \+0x[0-9A-F]+, which no x86_64 image of this build has \(x86_64/Tav410Dxe\.efi has it at \+0x[0-9A-F]+\))"},
      {"an AArch64 dump with no load of the build's images",
       ArmDump(kBase + Arm + 8, kBase + Arm + 12, true),
       1,
       {".*"},
       R"(log line 2: cannot tell which image 0x[0-9A-F]+ lies in: .*)"},
  };
  const std::string Path = ::testing::TempDir() + "/exception-dump.log";
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The temporary stream closes at the end of this statement, so the log is flushed before the
    // tool reads it; binary mode keeps Join's line ends as they are.
    std::ofstream(Path, std::ios::binary) << Join(Case.Log);
    const tooltest::ToolResult R = tooltest::RunTool({"explain", "--log", Path});
    EXPECT_EQ(R.ExitCode, Case.Exit) << R.Out << R.Err;
    const std::vector<std::string> Lines = tooltest::SplitLines(R.Out);
    // Must stop the test on a mismatch, as the loop below indexes Case.Out by the number of
    // printed lines.
    ASSERT_EQ(Lines.size(), Case.Out.size()) << R.Out;
    for (size_t N = 0; N < Lines.size(); N++)
      EXPECT_TRUE(std::regex_match(Lines[N], std::regex(Case.Out[N]))) << Lines[N];
    if (Case.Err.empty())
      EXPECT_EQ(R.Err, "");
    else
      EXPECT_TRUE(std::regex_search(R.Err, std::regex("^tav410 explain: " + Case.Err + "\n$"))) << R.Err;
  }
}

}  // namespace

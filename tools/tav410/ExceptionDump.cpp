// Reading the firmware's exception dumps and placing their addresses in the build's images.
#include "ExceptionDump.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "FileBytes.h"
#include "Locations.h"

namespace tav410tool {

namespace {

// An image of the build, as its PE headers give it, and its debug companion.
struct BuildImage {
  std::string Name;  // <processor>/<file>
  std::string Processor;
  std::string Debug;  // <name>.debug; "" when missing
  // Offset of the entry point from the load base. ImageWithEntry tells images apart by it,
  // together with the processor.
  uint32_t EntryRva = 0;
  // Size once loaded, not the file's; Place uses it as the end of the address range.
  uint32_t Size = 0;
  uint64_t DebugBase = 0;  // where the companion's addresses start: its image base, 0 for an ELF
  bool Driver = false;
};

// Reads a little-endian number, from the highest byte down: the bytes 64 86 give 0x8664. Bytes
// past the end count as 0, so a header offset pointing outside a short file fails the signature
// tests instead of reading beyond the buffer.
uint64_t Le(const std::vector<uint8_t> &B, size_t At, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; I--) V = (V << 8) | (At + I < B.size() ? B[At + I] : 0);
  return V;
}

// An unknown machine gives "", which equals no dump's processor, so such an image is never
// matched.
std::string ProcessorOfMachine(uint64_t Machine) {
  return Machine == 0x8664 ? "x86_64" : Machine == 0xAA64 ? "aarch64" : Machine == 0x5064 ? "riscv64" : "";
}

// Gives nothing for a file that cannot be read or is not a 64-bit (PE32+) image.
std::optional<BuildImage> ReadImage(const std::filesystem::path &Path) {
  std::vector<uint8_t> B;
  if (!ReadFileBytes(Path.string(), B).empty() || B.size() < 0x40 || B[0] != 'M' || B[1] != 'Z') return {};
  // The DOS header holds the PE header's offset at 0x3C. The optional header follows the 4-byte
  // signature and the 20-byte file header, hence 24.
  const size_t Pe = Le(B, 0x3C, 4), Opt = Pe + 24;
  if (Le(B, Pe, 4) != 0x4550 || Le(B, Opt, 2) != 0x20B) return {};
  BuildImage I;
  I.Processor = ProcessorOfMachine(Le(B, Pe + 4, 2));
  I.Name = Path.parent_path().filename().string() + "/" + Path.filename().string();
  // In the optional header, AddressOfEntryPoint is at 16 and SizeOfImage at 56.
  I.EntryRva = (uint32_t)Le(B, Opt + 16, 4);
  I.Size = (uint32_t)Le(B, Opt + 56, 4);
  I.Driver = Path.filename().string().rfind("Tav410Dxe", 0) == 0;  // the driver, or a variant of it
  std::filesystem::path Debug = Path;
  Debug.replace_extension(".debug");
  std::vector<uint8_t> D;
  // Debug stays "" when the companion is unreadable or too short for a header, and the caller then
  // skips the symbolizer.
  if (ReadFileBytes(Debug.string(), D).empty() && D.size() >= 0x40) {
    I.Debug = Debug.string();
    // ImageBase is at 24 in the PE32+ optional header, which itself starts 24 bytes after the PE
    // signature. An ELF companion keeps 0.
    if (D[0] == 'M' && D[1] == 'Z') I.DebugBase = Le(D, Le(D, 0x3C, 4) + 24 + 24, 8);
  }
  return I;
}

// The images named by the caller come first, and ImageWithEntry keeps the earlier of two equal
// candidates. So a named image wins over a found one with the same entry point, unless only the
// found one is a driver image.
std::vector<BuildImage> BuildImages(const std::vector<std::string> &Extra) {
  std::vector<BuildImage> Images;
  for (const std::string &Path : Extra) {
    if (auto I = ReadImage(Path)) Images.push_back(*I);
  }
  const Locations &Found = FindLocations();
  if (Found.Images.empty()) return Images;
  std::error_code Error;
  // With the error code passed, a folder that cannot be opened is walked as an empty one.
  for (const auto &Folder : std::filesystem::directory_iterator(Found.Images, Error)) {
    if (!Folder.is_directory()) continue;
    for (const auto &File : std::filesystem::directory_iterator(Folder.path(), Error)) {
      const std::string Name = File.path().filename().string();
      if (File.path().extension() != ".efi" || Name.find(".signed.") != std::string::npos) continue;
      if (auto I = ReadImage(File.path())) Images.push_back(*I);
    }
  }
  return Images;
}

std::string Hex(uint64_t V) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)V);
  return Text;
}

// The function and the source line of each address, by llvm-symbolizer on the companion;
// inlined code named with the function it was inlined into.
std::vector<std::string> Symbolize(const BuildImage &Image, const std::vector<uint64_t> &Rvas) {
#ifdef TAV410_LLVM_SYMBOLIZER
  // The path set at build time may not exist where the tool runs; the name alone is then looked up
  // in PATH.
  std::string Command = TAV410_LLVM_SYMBOLIZER;
  if (!std::filesystem::exists(Command)) Command = "llvm-symbolizer";
#else
  std::string Command = "llvm-symbolizer";
#endif
  Command += " --functions=short --obj='" + Image.Debug + "'";
  // The symbolizer wants addresses as the companion has them: with a DebugBase of 0x180000000,
  // offset 0x1234 is asked for as 0x180001234.
  for (uint64_t Rva : Rvas) Command += " " + Hex(Image.DebugBase + Rva);
  Command += " 2>/dev/null";
  // One entry per address, in the same order. An entry left empty means no name was found, which
  // is also the outcome when the command cannot be started.
  std::vector<std::string> Named(Rvas.size());
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) return Named;
  std::string Text;
  char Buffer[4096];
  for (size_t N; (N = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Text.append(Buffer, N);
  pclose(Pipe);
  // One block per address, blank-line separated: function, file:line:column pairs, innermost first.
  std::istringstream In(Text);
  // Index of the address the current block answers.
  size_t At = 0;
  std::vector<std::string> Block;
  auto Flush = [&] {
    if (Block.size() >= 2 && At < Named.size() && Block[0] != "??") {
      std::string Where = Block[1];
      // Drops the column: "a.c:120:7" becomes "a.c:120". With a single colon there is no column,
      // and the text stays whole.
      const size_t Column = Where.rfind(':');
      if (Column != std::string::npos && Where.find(':') != Column) Where.erase(Column);
      Named[At] = Block[0] + " at " + Where;
      // Four lines or more mean inlining. The last pair is the outermost function, so its name is
      // the last line but one.
      if (Block.size() >= 4) Named[At] += " (inlined into " + Block[Block.size() - 2] + ")";
    }
    if (!Block.empty()) At++;
    Block.clear();
  };
  for (std::string Line; std::getline(In, Line);) {
    if (Line.empty())
      Flush();
    else
      Block.push_back(Line);
  }
  // The last block may end with the output rather than a blank line; if it was already flushed,
  // this does nothing.
  Flush();
  return Named;
}

// One "Loading driver at" line of the log. Name is empty when the line gives none.
struct Load {
  uint64_t Base, Entry;
  std::string Name;
};

// Filled line by line by ReadDumps. Pc stays empty if the dump stops before it, and Missing
// matters only while Complete is false.
struct Dump {
  std::string Processor;
  size_t First = 0;  // its first line, 0-based
  std::string Title;
  std::string Register;  // RIP, ELR, sepc
  std::optional<uint64_t> Pc;
  std::optional<uint64_t> Base, Entry;  // from the dump itself
  std::string ImageName;                // the PDB the dump names; "" for none
  std::vector<uint64_t> Returns;        // the callers' return addresses it lists
  bool Complete = false;
  std::string Missing;   // what a cut dump lacks
  bool NoImage = false;  // the firmware found no image for the address
};

// Needs a leading hex digit, or std::stoull throws; the groups passed here match at least one.
uint64_t HexValue(const std::string &Text) {
  return std::stoull(Text, nullptr, 16);
}

// Walks the log with at most one dump open. A header line opens a dump, the lines after it fill it
// according to its processor, and one closing line per processor marks it complete. Lines after
// that are ignored until the next header, so a cut dump keeps what it had.
std::vector<Dump> ReadDumps(const std::vector<std::string> &Lines) {
  static const std::regex X64(R"(!!!! X64 Exception Type - ([0-9A-Fa-f]+)\(([^)]*)\))");
  static const std::regex Arm(R"((\w+) Exception at 0x([0-9A-Fa-f]+))");
  static const std::regex RiscV(R"(!!!! RISCV64 Exception Type - ([0-9A-Fa-f]+)\((.*)\) !!!!)");
  static const std::regex Rip(R"(^RIP  - ([0-9A-Fa-f]{16}))");
  static const std::regex FindImage(
      R"(!!!! Find image based on IP\(0x[0-9A-Fa-f]+\) (.*?) ?\(ImageBase=([0-9A-Fa-f]+), EntryPoint=([0-9A-Fa-f]+)\))");
  static const std::regex ArmPc(
      R"(^PC 0x([0-9A-Fa-f]+)(?: \(0x([0-9A-Fa-f]+)\+0x[0-9A-Fa-f]+\) \[ ?\d+\] (\S+))?)");
  static const std::regex RiscVReg(R"(\b(sepc|ra|stval) = 0x([0-9A-Fa-f]+))");
  std::vector<Dump> Dumps;
  Dump *Open = nullptr;
  for (size_t N = 0; N < Lines.size(); N++) {
    const std::string &Line = Lines[N];
    std::smatch M;
    if (std::regex_search(Line, M, X64) || std::regex_search(Line, M, RiscV) ||
        std::regex_search(Line, M, Arm)) {
      Dump D;
      D.First = N;
      D.Title = M[0];
      if (Line.find("X64") != std::string::npos && M[0].str().rfind("!!!! X64", 0) == 0) {
        D.Processor = "x86_64", D.Register = "RIP", D.Missing = "its RIP line";
      } else if (M[0].str().rfind("!!!! RISCV64", 0) == 0) {
        D.Processor = "riscv64", D.Register = "sepc", D.Missing = "its sepc and stval lines";
      } else {
        D.Processor = "aarch64", D.Register = "ELR", D.Missing = "its ESR and FAR lines";
        // This header line carries the fault address itself, so an aarch64 dump has its Pc from
        // the start and the PC lines below can compare with it.
        D.Pc = HexValue(M[2]);
      }
      Dumps.push_back(D);
      // Taken anew after each push_back, which may move the elements and leave an older pointer
      // dangling.
      Open = &Dumps.back();
      continue;
    }
    if (Open == nullptr || Open->Complete) continue;
    // The rest of this dump will not come, so it is closed while still incomplete and its Missing
    // text tells why.
    if (Line.find("Recursive exception occurred while dumping") != std::string::npos) {
      Open->Missing += " (the firmware faulted again while dumping)";
      Open = nullptr;
      continue;
    }
    if (Open->Processor == "x86_64") {
      if (std::regex_search(Line, M, Rip)) {
        Open->Pc = HexValue(M[1]);
        // The dump has got one step further, so what it lacks if it stops now is the image line.
        Open->Missing = "its image line (Find image based on IP)";
      } else if (Open->Pc && std::regex_search(Line, M, FindImage)) {
        Open->Base = HexValue(M[2]), Open->Entry = HexValue(M[3]);
        const std::string Pdb = std::regex_replace(M[1].str(), std::regex("^ +| +$"), "");
        // Without a PDB name ImageName stays empty, which makes Place identify the image by its
        // entry point.
        if (Pdb != "(No PDB)") Open->ImageName = Pdb;
        Open->Complete = true;
      } else if (Open->Pc && Line.find("Can't find image information") != std::string::npos) {
        Open->NoImage = Open->Complete = true;
      }
    } else if (Open->Processor == "aarch64") {
      if (std::regex_search(Line, M, ArmPc)) {
        const uint64_t At = HexValue(M[1]);
        if (At != *Open->Pc || !Open->Returns.empty()) Open->Returns.push_back(At);
        if (At == *Open->Pc && M[2].matched) Open->Base = HexValue(M[2]), Open->ImageName = M[3];
      } else if (Line.find("ESR : EC") != std::string::npos) {
        Open->Complete = true;
      }
    } else {
      // One line can hold several registers, so every match in it is taken.
      for (std::sregex_iterator I(Line.begin(), Line.end(), RiscVReg), E; I != E; ++I) {
        const std::string Name = (*I)[1];
        if (Name == "sepc") Open->Pc = HexValue((*I)[2]);
        if (Name == "ra") Open->Returns = {HexValue((*I)[2])};
        // stval completes the dump only once sepc is known; otherwise the fault address would be
        // missing from a dump called complete.
        if (Name == "stval" && Open->Pc) Open->Complete = true;
      }
    }
  }
  return Dumps;
}

// Only lines before the dump's header count, as a later load cannot explain the fault. The log's
// order is kept, and Place relies on it to prefer the newest load.
std::vector<Load> ReadLoads(const std::vector<std::string> &Lines, size_t Before) {
  static const std::regex Loading(R"(Loading driver at 0x([0-9A-Fa-f]+) EntryPoint=0x([0-9A-Fa-f]+) ?(\S*))");
  std::vector<Load> Loads;
  for (size_t N = 0; N < Before && N < Lines.size(); N++) {
    std::smatch M;
    if (std::regex_search(Lines[N], M, Loading)) Loads.push_back({HexValue(M[1]), HexValue(M[2]), M[3]});
  }
  return Loads;
}

// Where an address lies: a build image at a base, or (Outside) the words for elsewhere.
struct Placement {
  // Place answers in one of three ways: Image with its Base, Outside, or Problem. Problem is to be
  // tested first, since Image is null with it as well.
  const BuildImage *Image = nullptr;
  uint64_t Base = 0;
  std::string Outside;
  std::string Problem;
};

// Among images with the same entry offset, a driver image replaces one that is not; otherwise the
// first match stays. Null if none matches.
const BuildImage *ImageWithEntry(const std::vector<BuildImage> &Images, const std::string &Processor,
                                 uint64_t EntryRva) {
  const BuildImage *Found = nullptr;
  for (const BuildImage &I : Images) {
    if (I.Processor == Processor && I.EntryRva == EntryRva &&
        (Found == nullptr || (I.Driver && !Found->Driver)))
      Found = &I;
  }
  return Found;
}

std::string DriverEntries(const std::vector<BuildImage> &Images, const std::string &Processor) {
  std::string Text;
  for (const BuildImage &I : Images) {
    if (I.Processor == Processor && I.Driver)
      Text += (Text.empty() ? "" : ", ") + I.Name + " has it at +" + Hex(I.EntryRva);
  }
  return Text.empty() ? "the build has no " + Processor + " image of the driver" : Text;
}

// Goes from the surest evidence to the weakest: what the firmware said about the image, then the
// base in the dump with an entry point, then the logged loads around the address, and last the
// nearest load below it.
Placement Place(const Dump &D, uint64_t Pc, const std::vector<Load> &Loads,
                const std::vector<BuildImage> &Images) {
  Placement P;
  if (D.NoImage) {
    P.Outside = "the firmware found no image holding it";
    return P;
  }
  if (D.Base) {
    // The build's images carry no PDB name, so a named image is somebody else's.
    if (!D.ImageName.empty()) {
      P.Outside = "in " + D.ImageName + " (loaded at " + Hex(*D.Base) + ")";
      return P;
    }
    // An image without a PDB name, as the build's are: its entry point tells which it is.
    std::optional<uint64_t> Entry = D.Entry;
    // An aarch64 dump gives the base but no entry point; a logged load at the same base supplies
    // it. If none does, the search by address below takes over.
    for (const Load &L : Loads)
      if (!Entry && L.Base == *D.Base) Entry = L.Entry;
    if (Entry) {
      // Base 0x7E000000 with entry 0x7E001234 looks for an image whose EntryRva is 0x1234.
      P.Image = ImageWithEntry(Images, D.Processor, *Entry - *D.Base);
      P.Base = *D.Base;
      if (P.Image == nullptr)
        P.Problem = "the image at " + Hex(*D.Base) + " has its entry point at +" + Hex(*Entry - *D.Base) +
                    ", which no " + D.Processor + " image of this build has (" +
                    DriverEntries(Images, D.Processor) + ")";
      return P;
    }
  }
  // No base in the dump: the load of a build image that holds the address.
  for (auto L = Loads.rbegin(); L != Loads.rend(); ++L) {
    // The unsigned difference would wrap for an entry point below its base.
    if (L->Entry < L->Base) continue;
    const BuildImage *I = ImageWithEntry(Images, D.Processor, L->Entry - L->Base);
    // Loads are tried newest first, so where two ranges hold the address the later load is taken.
    // The end of the range is exclusive.
    if (I != nullptr && Pc >= L->Base && Pc < L->Base + I->Size) {
      P.Image = I, P.Base = L->Base;
      return P;
    }
  }
  const Load *Nearest = nullptr;
  // Of two loads at the same base, >= takes the later one.
  for (const Load &L : Loads)
    if (L.Base <= Pc && (Nearest == nullptr || L.Base >= Nearest->Base)) Nearest = &L;
  if (Nearest != nullptr && !Nearest->Name.empty()) {
    P.Outside = "in no image of this build; the nearest load below it is " + Nearest->Name + " at " +
                Hex(Nearest->Base);
    return P;
  }
  P.Problem =
      "cannot tell which image " + Hex(Pc) +
      " lies in: the log loads no image of this build around it (no 'Loading driver at' line whose entry "
      "point is one of the build's: " +
      DriverEntries(Images, D.Processor) + ")";
  return P;
}

}  // namespace

// Explains the dumps in the log's order and stops at the first it cannot explain, returning why;
// what was written to Out before that stays. Found is set in either case, so an empty result
// without dumps can be told from success.
std::string ExplainExceptionDumps(std::ostream &Out, const std::vector<std::string> &Lines,
                                  const std::vector<std::string> &Extra, bool &Found) {
  const std::vector<Dump> Dumps = ReadDumps(Lines);
  Found = !Dumps.empty();
  if (Dumps.empty()) return "";
  const std::vector<BuildImage> Images = BuildImages(Extra);
  for (size_t N = 0; N < Dumps.size(); N++) {
    const Dump &D = Dumps[N];
    const std::string At = "log line " + std::to_string(D.First + 1) + ": ";
    if (N != 0) Out << "\n";
    Out << At << D.Title << "\n";
    if (!D.Pc)
      return At + "the exception dump stops before " + D.Missing + ": the faulting address is not there";
    // Read anew for each dump, up to its own first line, so that a later dump also sees the
    // drivers loaded since the one before.
    const std::vector<Load> Loads = ReadLoads(Lines, D.First);
    const Placement P = Place(D, *D.Pc, Loads, Images);
    if (!P.Problem.empty()) return At + P.Problem;
    if (P.Image == nullptr) {
      Out << "fault:   " << D.Register << " " << Hex(*D.Pc) << ", outside the driver: " << P.Outside << "\n";
    } else {
      // Entry 0 is the fault itself, looked up exactly; the callers follow, each less 1. A return
      // to offset 0x1005 is looked up at 0x1004, inside the call. A return address equal to the
      // image's end is let in, since its call still lies within the image.
      std::vector<uint64_t> Rvas = {*D.Pc - P.Base};
      // A return address names the call: the instruction before it.
      for (uint64_t R : D.Returns)
        if (R > P.Base && R - P.Base <= P.Image->Size) Rvas.push_back(R - P.Base - 1);
      const std::vector<std::string> Named =
          P.Image->Debug.empty() ? std::vector<std::string>(Rvas.size()) : Symbolize(*P.Image, Rvas);
      Out << "fault:   " << D.Register << " " << Hex(*D.Pc) << " = " << P.Image->Name << " loaded at "
          << Hex(P.Base) << " + " << Hex(Rvas[0]) << (P.Image->Driver ? "" : ", outside the driver") << "\n";
      if (Named[0].empty())
        return At + "no function of " + P.Image->Name + " at +" + Hex(Rvas[0]) +
               (P.Image->Debug.empty() ? ": its debug companion (.debug beside it) is missing"
                                       : ": llvm-symbolizer found none (is it installed?)");
      Out << "in:      " << Named[0] << "\n";
      // A caller without a name is shown by its offset, with the 1 added back to give the return
      // address the dump had. Unlike an unnamed fault, it does not end the explanation.
      for (size_t F = 1; F < Rvas.size(); F++)
        Out << "called:  from " << (Named[F].empty() ? "+" + Hex(Rvas[F] + 1) : Named[F]) << "\n";
    }
    // Tested last, so a cut dump that has its address is still explained before it is reported as
    // incomplete.
    if (!D.Complete) return At + "the exception dump stops before " + D.Missing;
  }
  return "";
}

}  // namespace tav410tool

// Prints, as one JSON object, what the QEMU harness must read the same way the driver writes
// it: the version text every Start prints, the chip's registers by name, the control word of
// a channel running at 32 bits per pixel, and the numbered diagnostics with their meaning.
// Taken from the driver's own headers, so that the harness never holds a copy that can drift.
#include <cstdio>
#include <string>

#include "Tav410.h"
#include "Tav410Diagnostics.h"
#include "Tav410DisplayChannel.h"
#include "Tav410Timings.h"
#include "Tx410RegisterTable.h"

namespace {

std::string Quoted(const char *Text) {
  std::string Out = "\"";
  for (const char *C = Text; *C != '\0'; C++) {
    if (*C == '"' || *C == '\\') Out += '\\';
    Out += *C;
  }
  return Out + "\"";
}

void PrintRegisters(const char *Name, tx410::RegisterTable Table, bool Last) {
  std::printf("  \"%s\": {", Name);
  const char *Separator = "\n";
  for (const tx410::RegisterInfo &Register : Table) {
    std::printf("%s    %s: %llu", Separator, Quoted(Register.Name).c_str(),
                (unsigned long long)Register.Place);
    Separator = ",\n";
  }
  std::printf("\n  }%s\n", Last ? "" : ",");
}

struct Site {
  const char *Kind;
  const char *Name;
  unsigned Number;
  const char *Source;
  const char *Meaning;
};

#define TAV410_SITE(Kind, Name, Number, Meaning, Status) {#Kind, #Name, Number, TAV410_SOURCE_NAME, Meaning},
#define TAV410_GOP_SITE(Kind, Name, Number, Meaning, Status) \
  {#Kind, #Name, Number, TAV410_GOP_SOURCE_NAME, Meaning},
constexpr Site kSites[] = {TAV410_DIAGNOSTIC_SITES(TAV410_SITE) TAV410_GOP_DIAGNOSTIC_SITES(TAV410_GOP_SITE)};
#undef TAV410_SITE
#undef TAV410_GOP_SITE

// What DC0_CONTROL reads once a mode set has switched channel 0 on at 32 bpp in 800 x 600:
// the driver's control word for that timing, the power ramp up and bit 29 set.
constexpr UINT32 Running32BppControl() {
  return tav410::DisplayControlWord(*Tav410LookupTiming(800, 600, 60), 32) |
         tx410::DC0_CONTROL::PowerRamp::Mask | tx410::DC0_CONTROL::Bit29::Mask;
}
static_assert(Running32BppControl() == 0x2F004106, "the word the probe reads back in mode 1");

}  // namespace

int main() {
  std::printf("{\n  \"version\": %s,\n", Quoted(TAV410_VERSION_TEXT).c_str());
  PrintRegisters("registers", tx410::Bar1Registers(), false);
  PrintRegisters("hdmi_registers", tx410::HdmiRegisters(), false);
  std::printf("  \"running_32bpp_control\": %u,\n", (unsigned)Running32BppControl());
  std::printf("  \"diagnostics\": [");
  const char *Separator = "\n";
  for (const Site &Entry : kSites) {
    std::printf("%s    {\"kind\": %s, \"name\": %s, \"number\": %u, \"source\": %s, \"meaning\": %s}",
                Separator, Quoted(Entry.Kind).c_str(), Quoted(Entry.Name).c_str(), Entry.Number,
                Quoted(Entry.Source).c_str(), Quoted(Entry.Meaning).c_str());
    Separator = ",\n";
  }
  std::printf("\n  ]\n}\n");
  return 0;
}

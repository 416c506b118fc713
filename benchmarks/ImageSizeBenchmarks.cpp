// Bytes of the shipped image and of the option ROM built from it, and whether every
// diagnostic and assertion text the driver prints is still in the image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchmarkRegistry.h"
#include "OptionRom.h"

namespace bench {

namespace {

// Texts the driver prints (format strings and assertion expressions, ASCII) and the names it
// reports (UTF-16).
const char *const DIAGNOSTIC_TEXTS[] = {
    "1.00.01.00",
    "line:%d,Status:%r\n",
    "line:%d,Status:0x%x\n",
    "\nASSERT_EFI_ERROR (Status = %r)\n",
    "ASSERT %a(%d): %a\n",
    "!EFI_ERROR (Status)",
    "CR has Bad Signature",
    "((BOOLEAN)(0==1))",
    "Tav410GraphicsOutput",
};
const char *const REPORTED_NAMES[] = {
    "Tavrel TX410 GOP Driver",
    "Tavrel TX410 PCI Adapter",
};

bool Contains(const std::vector<uint8_t> &Image, const std::vector<uint8_t> &Text) {
  return std::search(Image.begin(), Image.end(), Text.begin(), Text.end()) != Image.end();
}

std::vector<uint8_t> Ascii(const char *Text) {
  return std::vector<uint8_t>(Text, Text + std::char_traits<char>::length(Text));
}

std::vector<uint8_t> Utf16(const char *Text) {
  std::vector<uint8_t> Bytes;
  for (const char *C = Text; *C; C++) {
    Bytes.push_back((uint8_t)*C);
    Bytes.push_back(0);
  }
  return Bytes;
}

void ImageSize(benchmark::State &State) {
  std::ifstream File(TAV410_IMAGE_FILE, std::ios::binary);
  const std::vector<uint8_t> Image((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (Image.empty()) {
    State.SkipWithError("cannot read " TAV410_IMAGE_FILE);
    return;
  }
  optionrom::PackResult Rom;
  for (auto _ : State) {
    Rom = optionrom::PackEfiOptionRom(Image, optionrom::RomIdentity());
  }
  if (!Rom.Ok()) {
    State.SkipWithError(Rom.Error.c_str());
    return;
  }
  double Present = 0, Expected = 0;
  for (const char *Text : DIAGNOSTIC_TEXTS) {
    Present += Contains(Image, Ascii(Text));
    Expected++;
  }
  for (const char *Text : REPORTED_NAMES) {
    Present += Contains(Image, Utf16(Text));
    Expected++;
  }
  State.counters["efi_bytes"] = (double)Image.size();
  State.counters["rom_bytes"] = (double)Rom.Rom.size();
  State.counters["texts_present"] = Present;
  State.counters["texts_expected"] = Expected;
}

}  // namespace

void RegisterImageBenchmarks() {
  benchmark::RegisterBenchmark("Image/Tav410Dxe", ImageSize)->Iterations(1);
}

}  // namespace bench

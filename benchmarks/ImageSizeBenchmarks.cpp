// Bytes of the shipped image of each processor against its budget, and of the option ROMs the
// build packed (each within the 64 KiB ROM BAR most cards decode), and whether every diagnostic and assertion
// text the driver prints is still in each image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchmarkRegistry.h"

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

std::vector<uint8_t> ReadFile(const char *Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

struct ShippedImage {
  const char *Name;  // Image/Tav410Dxe/<processor>
  const char *Path;
  double GoalBytes;
};
const ShippedImage SHIPPED_IMAGES[] = {
    {"Image/Tav410Dxe/x86_64", TAV410_IMAGE_DIR "/x86_64/Tav410Dxe.efi", 16384},
    // 19 KiB: the frame record in every function that the firmware's dump walks included.
    {"Image/Tav410Dxe/aarch64", TAV410_IMAGE_DIR "/aarch64/Tav410Dxe.efi", 19456},
    {"Image/Tav410Dxe/riscv64", TAV410_IMAGE_DIR "/riscv64/Tav410Dxe.efi", 19456},
};

void ImageSize(benchmark::State &State, const ShippedImage &Shipped) {
  const std::vector<uint8_t> Image = ReadFile(Shipped.Path);
  if (Image.empty()) {
    State.SkipWithError((std::string("cannot read ") + Shipped.Path).c_str());
    return;
  }
  double Present = 0, Expected = 0;
  for (auto _ : State) {
    Present = 0;
    Expected = 0;
    for (const char *Text : DIAGNOSTIC_TEXTS) {
      Present += Contains(Image, Ascii(Text));
      Expected++;
    }
    for (const char *Text : REPORTED_NAMES) {
      Present += Contains(Image, Utf16(Text));
      Expected++;
    }
  }
  State.counters["efi_bytes"] = (double)Image.size();
  State.counters["goal_bytes"] = Shipped.GoalBytes;
  State.counters["texts_present"] = Present;
  State.counters["texts_expected"] = Expected;
}

// The ROMs as the build packed them, the ones that ship.
struct ShippedRom {
  const char *Name;  // Image/<file>
  const char *Path;
  bool SignedOnly;  // made only where the build signs
};
const ShippedRom SHIPPED_ROMS[] = {
    {"Image/Tav410Dxe.rom", TAV410_IMAGE_DIR "/Tav410Dxe.rom", false},
    {"Image/Tav410Dxe.signed.rom", TAV410_IMAGE_DIR "/Tav410Dxe.signed.rom", true},
};
constexpr double ROM_BAR_BYTES = 65536;

void RomSize(benchmark::State &State, const ShippedRom &Shipped) {
  const std::vector<uint8_t> Rom = ReadFile(Shipped.Path);
  if (Rom.empty()) {
    State.SkipWithError((std::string("cannot read ") + Shipped.Path).c_str());
    return;
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(Rom.data());
  }
  State.counters["rom_bytes"] = (double)Rom.size();
  State.counters["goal_bytes"] = ROM_BAR_BYTES;
}

}  // namespace

void RegisterImageBenchmarks() {
  for (const ShippedImage &Shipped : SHIPPED_IMAGES) {
    benchmark::RegisterBenchmark(Shipped.Name, ImageSize, Shipped)->Iterations(1);
  }
  for (const ShippedRom &Shipped : SHIPPED_ROMS) {
    if (Shipped.SignedOnly && !std::ifstream(Shipped.Path)) continue;
    benchmark::RegisterBenchmark(Shipped.Name, RomSize, Shipped)->Iterations(1);
  }
}

}  // namespace bench

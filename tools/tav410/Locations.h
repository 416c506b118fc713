// Where the tool finds the files it works on, decided at run time from where its executable
// is, so that an installed tool needs neither the checkout nor the build tree:
//   - in a build tree, tav410-locations.txt beside the executable (the build writes it beside
//     the tool and beside the tests that run the tool; an install leaves it out);
//   - installed, <prefix>/share/tav410 beside <prefix>/bin/tav410 (what `cmake --install`
//     gathers: each processor's image and the option ROMs).
#pragma once

#include <string>
#include <vector>

namespace tav410tool {

struct Locations {
  std::string Images;   // <processor>/Tav410Dxe.efi and Tav410Dxe.rom; "" when not found
  std::string Harness;  // the QEMU harness, tav410_qemu.py; "" when this tool has none
  std::string PngTool;  // bmp2png for the harness; "" when none
  bool Installed = false;
  std::string Where;  // what was looked for, for messages when nothing was found
};

// Read once per process.
const Locations &FindLocations();

// The driver images, one per processor in the order the build packs them, as the build's
// Tav410Dxe.rom holds them.
std::vector<std::string> DriverImages(const Locations &Found);

}  // namespace tav410tool

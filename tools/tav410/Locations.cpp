/*
 * Finds the driver images, the harness and the PNG tool from the path of the running executable. A
 * locations file beside the executable wins over an install's share directory; with neither, the
 * paths stay empty and Where names both places looked in. DriverImages builds its paths from
 * Images and the processor list without checking that the files exist.
 */
#include "Locations.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tav410tool {

namespace {

namespace fs = std::filesystem;

constexpr const char *kLocationsFile = "tav410-locations.txt";

// "key=value" lines; unknown keys are passed over.
Locations ReadLocationsFile(const fs::path &Path) {
  Locations Found;
  std::ifstream In(Path);
  for (std::string Line; std::getline(In, Line);) {
    // The split is at the first '=', so a value may itself hold one.
    const size_t Equals = Line.find('=');
    if (Equals == std::string::npos) continue;
    const std::string Key = Line.substr(0, Equals), Value = Line.substr(Equals + 1);
    if (Key == "images") Found.Images = Value;
    if (Key == "harness") Found.Harness = Value;
    if (Key == "png-tool") Found.PngTool = Value;
  }
  return Found;
}

Locations Find() {
  std::error_code Error;
  // Symbolic links are resolved here, so a link to the tool still leads to the files beside the
  // real executable.
  const fs::path Self = fs::canonical("/proc/self/exe", Error);
  if (Error) return {"", "", "", false, "/proc/self/exe (unreadable, so the tool cannot tell where it is)"};
  const fs::path Dir = Self.parent_path();
  if (fs::is_regular_file(Dir / kLocationsFile, Error)) {
    Locations Found = ReadLocationsFile(Dir / kLocationsFile);
    Found.Where = (Dir / kLocationsFile).string();
    return Found;
  }
  // For /opt/t/bin/tav410 this is /opt/t/share/tav410.
  const fs::path Shared = Dir.parent_path() / "share" / "tav410";
  if (fs::is_directory(Shared, Error)) return {Shared.string(), "", "", true, Shared.string()};
  return {"", "", "", false,
          (Dir / kLocationsFile).string() + " (a build tree's) or " + Shared.string() + " (an install's)"};
}

}  // namespace

const Locations &FindLocations() {
  static const Locations Found = Find();
  return Found;
}

std::vector<std::string> DriverImages(const Locations &Found) {
  std::vector<std::string> Paths;
  const std::string List = TAV410_PROCESSORS;
  for (size_t Begin = 0; Begin <= List.size();) {
    // After the last name npos becomes the list's size, so Begin ends one past it and the loop
    // stops. Empty names between colons are skipped.
    const size_t End = std::min(List.find(':', Begin), List.size());
    if (End > Begin) Paths.push_back(Found.Images + "/" + List.substr(Begin, End - Begin) + "/Tav410Dxe.efi");
    Begin = End + 1;
  }
  return Paths;
}

}  // namespace tav410tool

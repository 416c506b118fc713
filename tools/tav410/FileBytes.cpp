#include "FileBytes.h"

#include <fstream>
#include <iterator>

namespace tav410tool {

bool ReadFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return !In.bad();
}

}  // namespace tav410tool

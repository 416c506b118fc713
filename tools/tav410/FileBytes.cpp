#include "FileBytes.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tav410tool {

std::string ReadFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes) {
  const std::string Prefix = "cannot read " + Path + ": ";
  // A directory opens like a file and fails only at the first read.
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) return Prefix + "it is a directory, not a file";
  std::ifstream In(Path, std::ios::binary);
  if (!In) return Prefix + std::strerror(errno);
  Bytes.clear();
  char Chunk[64 * 1024];
  // istream::read turns a failed read into badbit; reading through an iterator would throw.
  do {
    In.read(Chunk, sizeof(Chunk));
    Bytes.insert(Bytes.end(), Chunk, Chunk + In.gcount());
  } while (In);
  if (In.bad()) return Prefix + std::strerror(errno);
  return "";
}

std::string WriteFileBytes(const std::string &Path, const void *Data, size_t Size) {
  const std::string Prefix = "cannot write " + Path + ": ";
  std::error_code Error;
  if (std::filesystem::is_directory(Path, Error)) return Prefix + "it is a directory; give a file's path";
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  if (!Out) return Prefix + std::strerror(errno);
  Out.write(static_cast<const char *>(Data), (std::streamsize)Size);
  Out.close();
  if (!Out) return Prefix + std::strerror(errno);
  return "";
}

}  // namespace tav410tool

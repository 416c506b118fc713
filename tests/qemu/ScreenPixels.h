// What the picture tests of the QEMU runs look for in a screendump: console text, black, and
// the pictures (and the GOP mode) a run left in the folder an environment variable names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FramePicture.h"

namespace screenpixels {

// Light grey or white text of the firmware's and the kernel's consoles.
inline bool IsText(uint32_t P) {
  const uint32_t R = P >> 16 & 0xFF, G = P >> 8 & 0xFF, B = P & 0xFF;
  return R > 0x90 && G > 0x90 && B > 0x90;
}
inline bool IsBlack(uint32_t P) {
  return (P & 0xFFFFFF) == 0;
}

// Pixels of rows From .. To - 1 for which Test holds.
template <typename Test>
uint32_t CountInRows(const framepicture::Picture &Picture, uint32_t From, uint32_t To, Test Is) {
  uint32_t Count = 0;
  for (uint32_t Y = From; Y < To && Y < Picture.Height; Y++) {
    for (uint32_t X = 0; X < Picture.Width; X++) {
      Count += Is(Picture.At(X, Y)) ? 1 : 0;
    }
  }
  return Count;
}

// Reads Name from the folder that the environment variable Variable names.
inline void ReadRunPicture(const char *Variable, const std::string &Name, framepicture::Picture &Picture) {
  const char *Folder = std::getenv(Variable);
  ASSERT_NE(Folder, nullptr) << Variable << " names the folder of the run";
  const std::string Error = framepicture::ReadPng(std::string(Folder) + "/" + Name, Picture);
  ASSERT_TRUE(Error.empty()) << Error;
}

// The GOP mode the run found the screen in ("W H" in screen-mode.txt of the same folder).
inline void ReadRunMode(const char *Variable, uint32_t &Width, uint32_t &Height) {
  const char *Folder = std::getenv(Variable);
  ASSERT_NE(Folder, nullptr) << Variable << " names the folder of the run";
  std::ifstream ModeFile(std::string(Folder) + "/screen-mode.txt");
  ASSERT_TRUE(ModeFile >> Width >> Height) << "no GOP mode in " << Folder << "/screen-mode.txt";
}

}  // namespace screenpixels

// bmp2png IN.bmp OUT.png: turns the frame the firmware probe saved into a PNG.
#include <cstdio>

#include "FramePicture.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bmp2png IN.bmp OUT.png\n");
    return 2;
  }
  framepicture::Picture Picture;
  std::string Error = framepicture::ReadBmp(argv[1], Picture);
  if (Error.empty()) {
    Error = framepicture::WritePng(argv[2], Picture);
  }
  if (!Error.empty()) {
    std::fprintf(stderr, "bmp2png: %s\n", Error.c_str());
    return 1;
  }
  return 0;
}

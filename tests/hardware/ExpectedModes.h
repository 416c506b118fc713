// The register values that display channel 0 must hold for each GOP mode, as the programming
// model gives them, in the order they are written.
#pragma once

#include "HardwareFixture.h"

namespace hwtest {

struct ModeRegisters {
  UINT32 Width, Height;
  UINT32 Stride;
  UINT32 PllControl, Dc0Stride, Dc0HTotal, Dc0HSync, Dc0VTotal, Dc0VSync, Dc0Control;
};

inline const ModeRegisters kGopModes[] = {
    {640, 480, 2560, 0x08E19110, 0x0A000A00, 0x031F027F, 0x0060028F, 0x020C01DF, 0x000201E9, 0x00007106},
    {800, 600, 3200, 0x0EF55554, 0x0C800C80, 0x041F031F, 0x00800347, 0x02730257, 0x00040258, 0x00004106},
    {1024, 768, 4096, 0x0CAB5554, 0x10001000, 0x053F03FF, 0x00880417, 0x032502FF, 0x00060302, 0x00007106},
    {1280, 1024, 5120, 0x0A640000, 0x14001400, 0x069704FF, 0x0070052F, 0x042903FF, 0x00030400, 0x00004106},
};

// The nine timing writes of a channel programming, before the palette.
inline std::vector<Access> ChannelTimingWrites(const ModeRegisters &Mode) {
  return {{W, 0x000088, 0x00000006},     {W, 0x000078, Mode.PllControl}, {W, 0x080004, 0x80000000},
          {W, 0x080008, Mode.Dc0Stride}, {W, 0x08000C, Mode.Dc0HTotal},  {W, 0x080010, Mode.Dc0HSync},
          {W, 0x080014, Mode.Dc0VTotal}, {W, 0x080018, Mode.Dc0VSync},   {W, 0x080000, Mode.Dc0Control}};
}

// The straight ramp that every depth but 8 bits gets.
inline std::vector<Access> StraightRampWrites() {
  std::vector<Access> Out;
  for (UINT32 Index = 0; Index < 256; Index++) {
    Out.push_back({W, 0x080C00 + 4 * Index, Index * 0x010101});
  }
  return Out;
}

}  // namespace hwtest

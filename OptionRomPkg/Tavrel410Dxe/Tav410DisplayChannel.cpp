// Programs display channel 0 for one timing: clock, pitch, timing, control word, palette.
// Whole-register writes only; nothing is read or waited for.
#include "Tav410DisplayChannel.h"

#include "Tav410Registers.h"

using namespace tav410;

VOID Tav410ProgramDisplayChannel(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing,
                                 UINT32 BitsPerPixel, UINT32 Stride, const TAV410_PLL_SETTING *Setting) {
  Tav410RegWrite(Private, REG_000088::Offset, REG_000088::ModeSetValue);
  Tav410RegWrite(Private, PLL_CONTROL::Offset, PllControlWord(*Setting));
  Tav410RegWrite(Private, REG_080004::Offset, REG_080004::ModeSetValue);
  Tav410RegWrite(Private, DC0_STRIDE::Offset,
                 DC0_STRIDE::StrideHigh::Put(Stride) | DC0_STRIDE::StrideLow::Put(Stride));
  Tav410RegWrite(Private, DC0_HTOTAL::Offset,
                 DC0_HTOTAL::TotalMinusOne::Put(Timing->HorizontalTotal - 1) |
                     DC0_HTOTAL::ActiveMinusOne::Put(Timing->HorizontalActive - 1));
  Tav410RegWrite(Private, DC0_HSYNC::Offset,
                 DC0_HSYNC::StartMinusOne::Put(Timing->HorizontalSyncStart - 1) |
                     DC0_HSYNC::Width::Put(Timing->HorizontalSyncWidth));
  Tav410RegWrite(Private, DC0_VTOTAL::Offset,
                 DC0_VTOTAL::TotalMinusOne::Put(Timing->VerticalTotal - 1) |
                     DC0_VTOTAL::ActiveMinusOne::Put(Timing->VerticalActive - 1));
  Tav410RegWrite(Private, DC0_VSYNC::Offset,
                 DC0_VSYNC::StartMinusOne::Put(Timing->VerticalSyncStart - 1) |
                     DC0_VSYNC::Width::Put(Timing->VerticalSyncWidth));
  Tav410RegWrite(Private, DC0_CONTROL::Offset, DisplayControlWord(*Timing, BitsPerPixel));
  for (UINT32 Index = 0; Index < DC0_PALETTE::Entries; Index++) {
    Tav410RegWrite(Private, DC0_PALETTE::Offset + BAR1_REGISTER_BYTES * Index,
                   PaletteEntry(BitsPerPixel, Index));
  }
}

// The TX410's programming model as one list: every BAR 1 register and every HDMI core
// register the driver touches, each named once with its place and its fields. Everything
// else is generated from here: the constexpr register structs the driver, the device model
// and the scan-out decoder use (Tx410Registers.h), and the host-only table of names that the
// tools walk (Tx410RegisterTable.h). Plain preprocessor lists, so that C code can expand
// them too.
//
// A register list calls REGISTER(Name, Place, Entries, Layout) once per register: Place is
// the byte offset in BAR 1 or the HDMI core index, Entries the number of consecutive
// registers of the same layout (1 for a single register), and Layout names the register's
// field list, TX410_<Layout>_FIELDS (TX410_HDMI_<Layout>_FIELDS in the HDMI core), which
// registers of one layout share. A layout list calls LAYOUT(Layout) once per field list.
//
// A field list takes four macros and calls one per entry:
//   FIELD(Name, High, Low)  a number, or where one bit wide a flag
//   BITS(Name, High, Low)   a bit pattern or a code, best read in hexadecimal
//   VIEW(Name, High, Low)   bits handled together that other fields of the list already name
//   VALUE(Name, Word)       a whole word the register is written with, with a meaning of its own
// Names the chip's behaviour gives no meaning to say only where they are (Bit2, Bits15To14).
#pragma once

// ---- BAR 1: 32-bit registers ----

#define TX410_ENABLE_CONTROL_FIELDS(FIELD, BITS, VIEW, VALUE)                          \
  FIELD(VsyncWaitEnable, 1, 1) /* the vertical-sync wait polls only while it is set */ \
  FIELD(Bit2, 2, 2)                                                                    \
  FIELD(Bit13, 13, 13)

// The fractional synthesizer word:
//   output = 12 MHz x (Multiplier + Fraction / 32768) / 2^(PostDivider + 1)
#define TX410_PLL_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(Fraction, 15, 1)                           \
  FIELD(Multiplier, 21, 16)                        \
  FIELD(PostDivider, 24, 22)                       \
  FIELD(MultiplierBand, 26, 25)                    \
  FIELD(AlwaysOne, 27, 27)

#define TX410_VSYNC_STATUS_FIELDS(FIELD, BITS, VIEW, VALUE)                        \
  FIELD(Bit0, 0, 0)                                                                \
  FIELD(VsyncFlag, 3, 3) /* raised by the chip after a poll; written 1 to clear */ \
  VIEW(Bits19To2, 19, 2)                                                           \
  VALUE(PollWord, 0x000FFFFD) /* arms the flag: bits 0 and 2 to 19 */

#define TX410_REG_000088_FIELDS(FIELD, BITS, VIEW, VALUE) VALUE(ModeSetValue, 0x00000006)

// Display channel control, the same layout in both channels.
#define TX410_DC_CONTROL_FIELDS(FIELD, BITS, VIEW, VALUE)                                  \
  FIELD(PixelFormat, 1, 0) /* 0: 8 bpp through the palette, 1: 16 bpp, 2: 32 bpp */        \
  FIELD(Bit2, 2, 2)                                                                        \
  FIELD(Bit8, 8, 8)          /* the vertical-sync wait follows channel 0 only while set */ \
  FIELD(VsyncStatus, 11, 11) /* follows the vertical sync while the channel runs */        \
  FIELD(HsyncPolarity, 12, 12)                                                             \
  FIELD(VsyncPolarity, 13, 13)                                                             \
  FIELD(PixelClockPolarity, 14, 14)                                                        \
  FIELD(Bit18, 18, 18)                                                                     \
  BITS(Bits21To20, 21, 20)                                                                 \
  BITS(PowerRamp, 27, 24) /* stepped one bit per vertical sync */                          \
  FIELD(Bit28, 28, 28)                                                                     \
  FIELD(Bit29, 29, 29)                                                                     \
  BITS(ChannelOff, 31, 30) /* both set while the channel is switched off */

#define TX410_REG_080004_FIELDS(FIELD, BITS, VIEW, VALUE) VALUE(ModeSetValue, 0x80000000)

#define TX410_DC0_STRIDE_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(StrideLow, 13, 0)   /* the line pitch in bytes */ \
  FIELD(StrideHigh, 29, 16) /* the same pitch again */

#define TX410_DC0_HTOTAL_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(ActiveMinusOne, 11, 0)                            \
  FIELD(TotalMinusOne, 28, 16)

#define TX410_DC0_HSYNC_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(StartMinusOne, 12, 0)                            \
  FIELD(Width, 25, 16)

#define TX410_DC0_VTOTAL_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(ActiveMinusOne, 11, 0)                            \
  FIELD(TotalMinusOne, 27, 16)

#define TX410_DC0_VSYNC_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(StartMinusOne, 11, 0)                            \
  FIELD(Width, 21, 16)

// Channel registers cleared at bring-up; channel 1's twins get channel 0's values.
#define TX410_REG_080030_FIELDS(FIELD, BITS, VIEW, VALUE) BITS(Bits31To30, 31, 30)
#define TX410_REG_080040_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(Bit2, 2, 2)                                       \
  BITS(Bits15To14, 15, 14)
#define TX410_REG_080080_FIELDS(FIELD, BITS, VIEW, VALUE) FIELD(Bit2, 2, 2)

#define TX410_DC0_PALETTE_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(Blue, 7, 0)                                        \
  FIELD(Green, 15, 8)                                      \
  FIELD(Red, 23, 16)

// The HDMI core's index/data port: index and data with a write or a read strobe; after a
// read cycle the data byte holds the register's contents.
#define TX410_HDMI_PORT_FIELDS(FIELD, BITS, VIEW, VALUE) \
  BITS(Index, 7, 0)                                      \
  BITS(Data, 15, 8)                                      \
  FIELD(WriteStrobe, 16, 16)                             \
  FIELD(ReadStrobe, 17, 17)

// The HDMI core's control value, an 8-bit value with bit 0 and one of bits 4-7 set. The
// strobe pair is raised with a value for a moment before the value alone is written.
#define TX410_HDMI_CONTROL_FIELDS(FIELD, BITS, VIEW, VALUE)         \
  FIELD(Bit0, 0, 0)                                                 \
  FIELD(Strobe2, 2, 2)                                              \
  FIELD(Strobe3, 3, 3)                                              \
  BITS(Bits7To4, 7, 4)                                              \
  VIEW(StrobePair, 3, 2)                                            \
  VIEW(Value, 7, 0)                                                 \
  VALUE(InitialValue, 0x11) /* the shadow's start; never written */ \
  VALUE(Mode21, 0x21)                                               \
  VALUE(Mode41, 0x41)                                               \
  VALUE(Mode81, 0x81)

#define TX410_BAR1_LAYOUTS(LAYOUT) \
  LAYOUT(ENABLE_CONTROL)           \
  LAYOUT(PLL)                      \
  LAYOUT(VSYNC_STATUS)             \
  LAYOUT(REG_000088)               \
  LAYOUT(DC_CONTROL)               \
  LAYOUT(REG_080004)               \
  LAYOUT(DC0_STRIDE)               \
  LAYOUT(DC0_HTOTAL)               \
  LAYOUT(DC0_HSYNC)                \
  LAYOUT(DC0_VTOTAL)               \
  LAYOUT(DC0_VSYNC)                \
  LAYOUT(REG_080030)               \
  LAYOUT(REG_080040)               \
  LAYOUT(REG_080080)               \
  LAYOUT(DC0_PALETTE)              \
  LAYOUT(HDMI_PORT)                \
  LAYOUT(HDMI_CONTROL)

// Channel 1's registers lie 0x8000 above channel 0's.
#define TX410_DC1_OFFSET 0x8000

#define TX410_BAR1_REGISTERS(REGISTER)                                      \
  REGISTER(ENABLE_CONTROL, 0x000068, 1, ENABLE_CONTROL)                     \
  REGISTER(PLL_25MHZ, 0x00006C, 1, PLL) /* set to 25.174 MHz at bring-up */ \
  REGISTER(PLL_28MHZ, 0x000070, 1, PLL) /* set to 28.321 MHz at bring-up */ \
  REGISTER(PLL_CONTROL, 0x000078, 1, PLL)                                   \
  REGISTER(REG_000088, 0x000088, 1, REG_000088)                             \
  REGISTER(VSYNC_STATUS, 0x01003C, 1, VSYNC_STATUS)                         \
  REGISTER(DC0_CONTROL, 0x080000, 1, DC_CONTROL)                            \
  REGISTER(REG_080004, 0x080004, 1, REG_080004)                             \
  REGISTER(DC0_STRIDE, 0x080008, 1, DC0_STRIDE)                             \
  REGISTER(DC0_HTOTAL, 0x08000C, 1, DC0_HTOTAL)                             \
  REGISTER(DC0_HSYNC, 0x080010, 1, DC0_HSYNC)                               \
  REGISTER(DC0_VTOTAL, 0x080014, 1, DC0_VTOTAL)                             \
  REGISTER(DC0_VSYNC, 0x080018, 1, DC0_VSYNC)                               \
  REGISTER(REG_080030, 0x080030, 1, REG_080030)                             \
  REGISTER(REG_080040, 0x080040, 1, REG_080040)                             \
  REGISTER(REG_080080, 0x080080, 1, REG_080080)                             \
  REGISTER(HDMI_PORT, 0x0800C0, 1, HDMI_PORT)                               \
  REGISTER(HDMI_CONTROL, 0x0800C4, 1, HDMI_CONTROL)                         \
  REGISTER(DC0_PALETTE, 0x080C00, 256, DC0_PALETTE)                         \
  REGISTER(DC1_CONTROL, 0x088000, 1, DC_CONTROL)                            \
  REGISTER(REG_088030, 0x088030, 1, REG_080030)                             \
  REGISTER(REG_088040, 0x088040, 1, REG_080040)                             \
  REGISTER(REG_088080, 0x088080, 1, REG_080080)

// ---- HDMI core: 8-bit registers behind HDMI_PORT ----

#define TX410_HDMI_NONE_FIELDS(FIELD, BITS, VIEW, VALUE)
// Named by what the driver's programming does with them; where it only writes a fixed
// value, by the step that writes it (AUDIO_, VIDEO_, PHY_) or by the index alone (REG_).

#define TX410_HDMI_AUDIO_0A_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(Bit3, 3, 3)                                          \
  BITS(Bits6To5, 6, 5)

#define TX410_HDMI_REG_15_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(Bit0, 0, 0)                                        \
  BITS(Bits3To1, 3, 1)                                     \
  BITS(Bits7To4, 7, 4)

#define TX410_HDMI_PHY_17_FIELDS(FIELD, BITS, VIEW, VALUE) BITS(Bits7To6, 7, 6)

// Bits 1 and 4-7 keep what they hold when the timing is programmed.
#define TX410_HDMI_SYNC_CONFIG_FIELDS(FIELD, BITS, VIEW, VALUE)             \
  FIELD(Enable, 0, 0)                                                       \
  FIELD(HsyncFlagZero, 2, 2) /* the timing's HorizontalSyncPolarity is 0 */ \
  FIELD(VsyncFlagZero, 3, 3) /* the timing's VerticalSyncPolarity is 0 */

#define TX410_HDMI_REG_45_FIELDS(FIELD, BITS, VIEW, VALUE) \
  FIELD(Bit0, 0, 0)                                        \
  FIELD(Bit1, 1, 1)                                        \
  FIELD(Bit2, 2, 2)

#define TX410_HDMI_INFOFRAME_SELECT_FIELDS(FIELD, BITS, VIEW, VALUE) \
  VALUE(AviInfoFrame, 0x06)                                          \
  VALUE(AudioInfoFrame, 0x08)

#define TX410_HDMI_REG_AF_FIELDS(FIELD, BITS, VIEW, VALUE) FIELD(Bit1, 1, 1)

#define TX410_HDMI_LAYOUTS(LAYOUT) \
  LAYOUT(NONE)                     \
  LAYOUT(AUDIO_0A)                 \
  LAYOUT(REG_15)                   \
  LAYOUT(PHY_17)                   \
  LAYOUT(SYNC_CONFIG)              \
  LAYOUT(REG_45)                   \
  LAYOUT(INFOFRAME_SELECT)         \
  LAYOUT(REG_AF)

#define TX410_HDMI_REGISTERS(REGISTER)                                                                   \
  REGISTER(AUDIO_N_19_16, 0x01, 1, NONE) /* audio clock regeneration N, 20 bits */                       \
  REGISTER(AUDIO_N_15_8, 0x02, 1, NONE)                                                                  \
  REGISTER(AUDIO_N_7_0, 0x03, 1, NONE)                                                                   \
  REGISTER(AUDIO_CTS_19_16, 0x07, 1, NONE) /* audio clock regeneration CTS, 20 bits */                   \
  REGISTER(AUDIO_CTS_15_8, 0x08, 1, NONE)                                                                \
  REGISTER(AUDIO_CTS_7_0, 0x09, 1, NONE)                                                                 \
  REGISTER(AUDIO_0A, 0x0A, 1, AUDIO_0A)                                                                  \
  REGISTER(AUDIO_0B, 0x0B, 1, NONE)                                                                      \
  REGISTER(AUDIO_0C, 0x0C, 1, NONE)                                                                      \
  REGISTER(AUDIO_10, 0x10, 1, NONE)                                                                      \
  REGISTER(AUDIO_11, 0x11, 1, NONE)                                                                      \
  REGISTER(AUDIO_12, 0x12, 1, NONE)                                                                      \
  REGISTER(AUDIO_13, 0x13, 1, NONE)                                                                      \
  REGISTER(AUDIO_14, 0x14, 1, NONE)                                                                      \
  REGISTER(REG_15, 0x15, 1, REG_15) /* changed by timing and audio alike */                              \
  REGISTER(VIDEO_16, 0x16, 1, NONE)                                                                      \
  REGISTER(PHY_17, 0x17, 1, PHY_17)                                                                      \
  REGISTER(SYNC_CONFIG, 0x30, 1, SYNC_CONFIG)                                                            \
  REGISTER(HTOTAL_LOW, 0x31, 1, NONE)                                                                    \
  REGISTER(HTOTAL_HIGH, 0x32, 1, NONE)                                                                   \
  REGISTER(HBLANK_LOW, 0x33, 1, NONE) /* total - active */                                               \
  REGISTER(HBLANK_HIGH, 0x34, 1, NONE)                                                                   \
  REGISTER(HSYNC_TO_END_LOW, 0x35, 1, NONE) /* total - sync start */                                     \
  REGISTER(HSYNC_TO_END_HIGH, 0x36, 1, NONE)                                                             \
  REGISTER(HSYNC_WIDTH_LOW, 0x37, 1, NONE)                                                               \
  REGISTER(HSYNC_WIDTH_HIGH, 0x38, 1, NONE)                                                              \
  REGISTER(VTOTAL_LOW, 0x39, 1, NONE)                                                                    \
  REGISTER(VTOTAL_HIGH, 0x3A, 1, NONE)                                                                   \
  REGISTER(VIDEO_3B, 0x3B, 1, NONE)                                                                      \
  REGISTER(VBLANK, 0x3D, 1, NONE)       /* total - active, one byte */                                   \
  REGISTER(VSYNC_TO_END, 0x3E, 1, NONE) /* total - sync start, one byte */                               \
  REGISTER(VSYNC_WIDTH, 0x3F, 1, NONE)                                                                   \
  REGISTER(REG_40, 0x40, 1, NONE)                                                                        \
  REGISTER(REG_42, 0x42, 1, NONE)                                                                        \
  REGISTER(REG_45, 0x45, 1, REG_45) /* prepared, then bit 0 dropped */                                   \
  REGISTER(VIDEO_46, 0x46, 1, NONE)                                                                      \
  REGISTER(PHY_56, 0x56, 1, NONE) /* PHY settings of the pixel-clock band */                             \
  REGISTER(PHY_57, 0x57, 1, NONE)                                                                        \
  REGISTER(PHY_58, 0x58, 1, NONE)                                                                        \
  REGISTER(PHY_59, 0x59, 1, NONE)                                                                        \
  REGISTER(PHY_5A, 0x5A, 1, NONE)                                                                        \
  REGISTER(PHY_5B, 0x5B, 1, NONE)                                                                        \
  REGISTER(PHY_5C, 0x5C, 1, NONE)                                                                        \
  REGISTER(PHY_5D, 0x5D, 1, NONE)                                                                        \
  REGISTER(PHY_5E, 0x5E, 1, NONE)                                                                        \
  REGISTER(INFOFRAME_SELECT, 0x5F, 1, INFOFRAME_SELECT) /* the block 0x60.. fills */                     \
  REGISTER(INFOFRAME_BYTE, 0x60, 17, NONE)              /* the selected InfoFrame, from its type byte */ \
  REGISTER(PIXEL_CLOCK_LOW, 0x81, 1, NONE)              /* the pixel clock in 1.6 MHz units */           \
  REGISTER(PIXEL_CLOCK_HIGH, 0x82, 1, NONE)                                                              \
  REGISTER(REG_92, 0x92, 1, NONE)                                                                        \
  REGISTER(REG_AF, 0xAF, 1, REG_AF)                                                                      \
  REGISTER(VIDEO_D3, 0xD3, 1, NONE)

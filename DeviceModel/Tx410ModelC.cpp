/*
 * Wraps one Tx410Device in plain C functions, turning its C++ types into fixed-width records that
 * C code can read. Register accesses go through read32 and write32, which pass them to the device
 * and note on the side what they did: the HDMI core access they made and whether the picture may
 * have changed. The geometry, sink and scan-out calls take a const model and decode its current
 * registers. tx410_model_create has to run first on the caller's storage, since it gives each
 * field its starting value.
 */
#include "Tx410ModelC.h"

#include "Tx410Device.h"
#include "Tx410RegisterTable.h"
#include "Tx410Registers.h"
#include "Tx410Scanout.h"

struct Tx410Model {
  tx410::Tx410Device Device;
  // Raised by a write to a register the picture depends on, lowered by
  // tx410_model_take_display_change.
  bool DisplayChanged;
  // What DC0_CONTROL bit 11 does while no fault holds it stuck.
  tx410::VsyncSignal LiveSignal;
  // Kept apart from LiveSignal so that lifting the fault can bring back the signal that was in use
  // before it.
  bool VsyncStuck;
  // Describes the latest read32 or write32 only; both clear it before doing anything else.
  Tx410ModelHdmiAccess LastHdmiAccess;
};

namespace {

using namespace tx410;

// The decoder's geometry back from the C record (only the fields it reads).
ScanoutGeometry ScanoutGeometryOf(const Tx410ModelGeometry *Geometry) {
  ScanoutGeometry G = {};
  G.ChannelOn = Geometry->channel_on ? TRUE : FALSE;
  G.Width = Geometry->width;
  G.Height = Geometry->height;
  G.PitchBytes = Geometry->pitch_bytes;
  // The mask keeps the cast within the four formats: a record holding 6 is taken as format 2.
  G.Format = (ScanoutFormat)(Geometry->format & 3);
  // Derived from the format again, so that a record the caller changed cannot widen a fetch.
  G.BytesPerPixel = ScanoutBytesPerPixel(G.Format);
  return G;
}

bool IsRegisterAccess(UINT64 Offset) {
  return Offset < TX410_REGISTER_FILE_SIZE && (Offset & 3) == 0;
}

// The HDMI core register access an HDMI_PORT word names (index and data byte).
Tx410ModelHdmiAccess HdmiAccessOf(bool Write, UINT32 Port) {
  return {1, Write ? 1u : 0u, HDMI_PORT::Index::Get(Port), HDMI_PORT::Data::Get(Port)};
}

// Appends Text to Name (Size bytes with the final 0) from At on; returns where it ended.
size_t Append(char *Name, size_t Size, size_t At, const char *Text) {
  // The + 1 reserves a byte for the final 0, which the caller writes: with Size 4 the text stops
  // after three characters.
  for (; *Text != '\0' && At + 1 < Size; Text++) {
    Name[At++] = *Text;
  }
  return At;
}

// The register's name as the map gives it, "[Entry]" added inside an array, or "-".
void PutRegisterName(const RegisterInfo *Register, uint32_t Entry, char *Name, size_t Size) {
  // Without room for even the final 0, the store at the end would land outside Name.
  if (Size == 0) {
    return;
  }
  size_t At = Append(Name, Size, 0, Register != nullptr ? Register->Name : "-");
  if (Register != nullptr && Register->Entries > 1) {
    // Ten digits hold the largest 32-bit entry, 4294967295.
    char Number[11] = {};  // the last byte stays the final 0
    size_t First = sizeof(Number) - 1;
    // Digits are filled in from the right, so 25 stores '5' and then '2'. The test comes last so
    // that entry 0 still prints one digit.
    do {
      Number[--First] = (char)('0' + Entry % 10);
      Entry /= 10;
    } while (Entry != 0);
    At = Append(Name, Size, At, "[");
    At = Append(Name, Size, At, Number + First);
    At = Append(Name, Size, At, "]");
  }
  Name[At] = '\0';
}

}  // namespace

extern "C" {

void tx410_model_identity(Tx410ModelIdentity *Identity) {
  // The same default identity that tx410_model_create gives the device, so the two agree.
  const Tx410Identity Chip;
  Identity->vendor_id = Chip.VendorId;
  Identity->device_id = Chip.DeviceId;
  Identity->revision_id = Chip.RevisionId;
  Identity->class_code = Chip.ClassCode;
  Identity->subsystem_vendor_id = Chip.SubsystemVendorId;
  Identity->subsystem_id = Chip.SubsystemId;
  Identity->frame_buffer_size = TX410_FRAME_BUFFER_SIZE;
  Identity->register_file_size = TX410_REGISTER_FILE_SIZE;
}

size_t tx410_model_storage_size(void) {
  return sizeof(Tx410Model);
}

// The model lives inside Storage and nothing is allocated, so the caller keeps ownership of both
// Storage and FrameBuffer.
Tx410Model *tx410_model_create(void *Storage, void *FrameBuffer, uint64_t FrameBufferSize) {
  Tx410Model *Model = static_cast<Tx410Model *>(Storage);
  Model->Device.Initialize(Tx410Identity{}, FrameBuffer, FrameBufferSize);
  // Starts raised, so the first tx410_model_take_display_change reports a change and the owner
  // draws an initial picture.
  Model->DisplayChanged = true;
  Model->LiveSignal = VsyncSignal::Toggling;
  Model->VsyncStuck = false;
  Model->LastHdmiAccess = {};
  return Model;
}

uint32_t tx410_model_read32(Tx410Model *Model, uint64_t Offset) {
  // Stays all ones when the offset is refused below.
  UINT32 Value = 0xFFFFFFFF;
  Model->LastHdmiAccess = {};
  if (IsRegisterAccess(Offset)) {
    // Asked before the read, because MemRead carries the chip's side effects and the answer could
    // differ afterwards.
    const bool HdmiRead = Offset == HDMI_PORT::Offset && Model->Device.HdmiReadPending();
    Model->Device.MemRead(TX410_REGISTER_BAR, EfiPciIoWidthUint32, Offset, 1, &Value);
    if (HdmiRead) {
      Model->LastHdmiAccess = HdmiAccessOf(false, Value);
    }
  }
  return Value;
}

void tx410_model_write32(Tx410Model *Model, uint64_t Offset, uint32_t Value) {
  Model->LastHdmiAccess = {};
  if (!IsRegisterAccess(Offset)) {
    return;
  }
  Model->Device.MemWrite(TX410_REGISTER_BAR, EfiPciIoWidthUint32, Offset, 1, &Value);
  // The strobe is taken from the value being written, so a port write without it reports no HDMI
  // access.
  if (Offset == HDMI_PORT::Offset && HDMI_PORT::WriteStrobe::Get(Value)) {
    Model->LastHdmiAccess = HdmiAccessOf(true, Value);
  }
  // The value is not compared with the old one: rewriting a register with what it already holds
  // counts as a change too.
  if (ScanoutReadsRegister(Offset)) {
    Model->DisplayChanged = true;
  }
}

void tx410_model_last_hdmi_access(const Tx410Model *Model, Tx410ModelHdmiAccess *Access) {
  *Access = Model->LastHdmiAccess;
}

void tx410_model_bar1_register_name(uint64_t Offset, char *Name, size_t Size) {
  uint32_t Entry = 0;
  PutRegisterName(FindBar1Register(Offset, &Entry), Entry, Name, Size);
}

void tx410_model_hdmi_register_name(uint32_t Index, char *Name, size_t Size) {
  uint32_t Entry = 0;
  // The range is tested before the cast, which would otherwise turn index 0x105 into 0x05 and name
  // the wrong register.
  PutRegisterName(Index <= 0xFF ? FindHdmiRegister((uint8_t)Index, &Entry) : nullptr, Entry, Name, Size);
}

void tx410_model_set_clock(Tx410Model *Model, Tx410ModelClock Clock, void *Context) {
  Model->Device.SetClock(Clock, Context);
  // Recorded even while the fault is on. The device then stays Stuck, and tx410_model_set_faults
  // switches it to Clocked once the fault is lifted.
  Model->LiveSignal = VsyncSignal::Clocked;
  Model->Device.SetVsyncSignal(Model->VsyncStuck ? VsyncSignal::Stuck : VsyncSignal::Clocked);
}

void tx410_model_set_faults(Tx410Model *Model, const Tx410ModelFaults *Faults) {
  Model->Device.SetVsyncStatusFlag(Faults->vsync_status_never_sets ? VsyncStatusFlag::NeverSets
                                                                   : VsyncStatusFlag::SetsAfterPoll);
  // Each call replaces both faults, so a record of zeros lifts whatever an earlier call set.
  Model->VsyncStuck = Faults->vsync_signal_stuck != 0;
  Model->Device.SetVsyncSignal(Model->VsyncStuck ? VsyncSignal::Stuck : Model->LiveSignal);
}

void tx410_model_geometry(const Tx410Model *Model, Tx410ModelGeometry *Geometry) {
  const Tx410Device &Device = Model->Device;
  const ScanoutGeometry G = DecodeScanoutGeometry(ScanoutSourceOf(Model->Device));
  // The registers are peeked rather than read through tx410_model_read32, so LastHdmiAccess keeps
  // describing the owner's own latest access.
  const ChannelTiming Timing =
      DecodeChannelTiming(Device.PeekRegister(PLL_CONTROL::Offset), Device.PeekRegister(DC0_HTOTAL::Offset),
                          Device.PeekRegister(DC0_VTOTAL::Offset), Device.PeekRegister(DC0_VSYNC::Offset));
  Geometry->channel_on = G.ChannelOn ? 1 : 0;
  Geometry->width = G.Width;
  Geometry->height = G.Height;
  Geometry->pitch_bytes = G.PitchBytes;
  Geometry->format = (uint32_t)G.Format;
  Geometry->bytes_per_pixel = G.BytesPerPixel;
  Geometry->horizontal_total = Timing.HorizontalTotal;
  Geometry->vertical_total = Timing.VerticalTotal;
  Geometry->pixel_clock_hz = Timing.PixelClockHz;
  Geometry->frame_rate_millihz = FrameRateMilliHz(Timing);
}

void tx410_model_sink_mode(const Tx410Model *Model, Tx410ModelSinkMode *Sink) {
  const SinkMode Mode = DecodeSinkMode(ScanoutSourceOf(Model->Device));
  Sink->valid = Mode.Valid ? 1 : 0;
  Sink->horizontal_active = Mode.HorizontalActive;
  Sink->vertical_active = Mode.VerticalActive;
  Sink->horizontal_total = Mode.HorizontalTotal;
  Sink->vertical_total = Mode.VerticalTotal;
  Sink->pixel_clock_hz = Mode.PixelClockHz;
  Sink->refresh_millihz = Mode.RefreshMilliHz;
}

int tx410_model_modes_agree(const Tx410ModelGeometry *Geometry, const Tx410ModelSinkMode *Sink) {
  if (!Geometry->channel_on) {
    return 1;
  }
  // Pixel clock and refresh rate are left out of the comparison: a sink with equal sizes and
  // totals but another clock still agrees.
  return Sink->valid && Sink->horizontal_active == Geometry->width &&
         Sink->vertical_active == Geometry->height && Sink->horizontal_total == Geometry->horizontal_total &&
         Sink->vertical_total == Geometry->vertical_total;
}

int tx410_model_scan_out(const Tx410Model *Model, const Tx410ModelGeometry *Geometry, uint32_t First,
                         uint32_t Count, uint32_t *Pixels, uint64_t PixelCount) {
  // The layout comes from the caller's record and the source from the model as it is now, so take
  // a fresh geometry after the registers change.
  return ScanOutLines(ScanoutSourceOf(Model->Device), ScanoutGeometryOf(Geometry), First, Count, Pixels,
                      PixelCount)
             ? 1
             : 0;
}

void tx410_model_line_span(const Tx410Model *Model, const Tx410ModelGeometry *Geometry, uint32_t Line,
                           uint64_t *Offset, uint64_t *Length) {
  const FrameBufferSpan Span =
      ScanoutLineSpan(ScanoutSourceOf(Model->Device), ScanoutGeometryOf(Geometry), Line);
  *Offset = Span.Offset;
  *Length = Span.Length;
}

int tx410_model_take_display_change(Tx410Model *Model) {
  // Read and cleared together, so several writes between two calls are reported once, and a second
  // consumer would miss what the first one took.
  const bool Changed = Model->DisplayChanged;
  Model->DisplayChanged = false;
  return Changed ? 1 : 0;
}

}  // extern "C"

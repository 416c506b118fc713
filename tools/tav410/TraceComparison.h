// One trace of BAR 1 accesses against another of the same sequence of mode sets (the card's,
// from the QEMU device, against the host simulation's), access by access, with what only the
// time of each access decides left out.
//
// Time decides three things, all in the vertical-sync status that the driver's wait loop
// polls: DC0_CONTROL bit 11 (VsyncStatus) and VSYNC_STATUS bit 3 (VsyncFlag). Each poll of the
// loop reads DC0_CONTROL, arms VSYNC_STATUS with the poll word, reads VSYNC_STATUS until the
// flag is set, and acknowledges it; the loop polls until bit 11 has risen four times or its
// bound ends the wait. So:
//   - a run of consecutive VSYNC_STATUS reads counts as one read, the last (the one that saw
//     the flag);
//   - a run of consecutive polls that are alike but for bit 11 counts as one poll;
//   - bit 11 is not compared in any DC0_CONTROL value, read or written (the driver writes back
//     what it read, at whatever moment it read it).
// Everything else is compared: each access's kind, offset and value, and the HDMI core access
// it made through HDMI_PORT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceTrace.h"
#include "Tx410Device.h"

namespace tav410tool {

// One side's BAR 1 accesses in order, and what each is called in that side's own terms.
struct ComparedSide {
  std::vector<tx410::Tx410TraceRecord> Accesses;
  std::vector<std::optional<HdmiAccess>> Hdmi;  // the HDMI core access each one made
  std::vector<uint64_t> Numbers;                // its number in that side's listing
};

// Accesses that count as one: a single access, a run of VSYNC_STATUS reads, or a run of polls.
struct ComparedItem {
  size_t First = 0;  // Accesses[First, End)
  size_t End = 0;
  uint64_t Polls = 0;  // the vertical-sync polls it stands for
  // What is compared: kind, offset, value (bit 11 of DC0_CONTROL cleared) and HDMI access of
  // each access it stands for, one of each run, and which access each one is.
  struct Key {
    tx410::TraceKind Kind;
    uint64_t Offset;
    uint64_t Value;
    std::optional<HdmiAccess> Hdmi;
    bool operator==(const Key &Other) const {
      return Kind == Other.Kind && Offset == Other.Offset && Value == Other.Value && Hdmi == Other.Hdmi;
    }
  };
  std::vector<Key> Keys;
  std::vector<size_t> Sources;
};

std::vector<ComparedItem> ComparedItems(const ComparedSide &Side);

struct TraceComparison {
  std::vector<ComparedItem> Host, Device;
  size_t Equal = 0;  // items alike from the start; both sides' items are paired up to here
  bool Differs = false;
  // Where they differ: the first access of each side that differs, or its size where that side
  // ended first.
  size_t HostAccess = 0;
  size_t DeviceAccess = 0;
  // The device's trace is the host's cut short: every access it has is the host's (a run of
  // VSYNC_STATUS reads or a poll cut inside, the HDMI core access of its last one missing),
  // and the host's goes on with HostAccess; its last access stands for the host's LastAlike.
  bool Cut = false;
  size_t LastAlike = 0;
};

TraceComparison CompareTraces(const ComparedSide &Host, const ComparedSide &Device);

}  // namespace tav410tool

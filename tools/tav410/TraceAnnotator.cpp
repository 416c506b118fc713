/*
 * Renders a trace of register and frame buffer accesses as readable lines. AnnotateTrace cuts out
 * the requested stretch and gives it to an Annotator, which counts the records and then walks them
 * with one cursor. At each position the fold methods look for a known sequence; the one that
 * matches moves the cursor past it and leaves a single line, and otherwise the record is printed
 * on its own by AccessText. Names and field values come from lookups in the BAR 1 and HDMI
 * register maps, shared by the folded lines and the plain ones.
 */
#include "TraceAnnotator.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "Protocol/PciIo.h"
#include "Tx410RegisterTable.h"
#include "Tx410Registers.h"
#include "Tx410Scanout.h"

namespace tav410tool {

using namespace tx410;

namespace {

// Digits is a minimum width, so a larger value is never cut: Hex(5, 2) gives 0x05, Hex(0x1234, 2)
// gives 0x1234, and a width of 0 means no padding.
std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

// The fields of Register that Value does not leave at zero, in the order the map lists them:
// a flag by its name, a number as Name=decimal, a bit pattern as Name=0xhex.
std::string FieldsText(const RegisterInfo &Register, uint32_t Value) {
  std::string Text;
  for (size_t I = 0; I < Register.FieldCount; I++) {
    const FieldInfo &F = Register.Fields[I];
    const uint32_t Width = F.High - F.Low + 1u;
    // The mask is built in 64 bits because a field covering the whole register has Width 32, and
    // shifting a 32-bit one that far is undefined. For High 11 and Low 8, Width is 4 and the mask
    // 0xF, so 0x0A00 yields 10.
    const uint32_t Bits = (uint32_t)(((uint64_t)Value >> F.Low) & ((1ull << Width) - 1));
    if (F.Kind == FieldKind::View || Bits == 0) continue;
    Text += Text.empty() ? "" : " ";
    Text += F.Name;
    // Zero was skipped above, so a one-bit field that gets here is set and its name says enough.
    if (Width == 1) continue;
    Text += "=" + (F.Kind == FieldKind::Bits ? Hex(Bits, 0) : std::to_string(Bits));
  }
  return Text;
}

// A synthesizer word also reads as the clock it makes: " -> 25.174 MHz".
std::string ClockText(const RegisterInfo &Register, uint32_t Value) {
  // Looked up once, on the first call. The result is dereferenced at once, so the map must keep a
  // register at this offset.
  static const RegisterInfo &Pll = *FindBar1Register(PLL_CONTROL::Offset);
  // The layout is compared, not the offset, so another register laid out like PLL_CONTROL gets its
  // clock shown too.
  if (!SameLayout(Register, Pll)) return "";
  const uint32_t Hz = tx410::SynthesizerOutputHz(Value);
  char Text[32];
  // Both parts truncate: 25174825 Hz prints as 25.174 MHz.
  std::snprintf(Text, sizeof(Text), " -> %u.%03u MHz", Hz / 1000000, Hz / 1000 % 1000);
  return Text;
}

// "NAME", or "NAME[entry]" inside an array of registers.
std::string EntryName(const RegisterInfo &Register, uint32_t Entry) {
  return Register.Entries == 1 ? Register.Name
                               : std::string(Register.Name) + "[" + std::to_string(Entry) + "]";
}

// "HDMI[0x31 HTOTAL_LOW] <= 0x20", with the register's fields; the index alone for a register
// the map does not know.
std::string HdmiAccessText(uint32_t Index, bool Write, uint32_t Value) {
  const std::string Line = HdmiRegisterText((uint8_t)Index) + (Write ? " <= " : " => ") + Hex(Value, 2);
  const std::string Fields = DecodeHdmiFields((uint8_t)Index, (uint8_t)Value);
  return Fields.empty() ? Line : Line + "  " + Fields;
}

// The IsAccess test comes first so that a delay or phase record cannot match through its Bar and
// Offset fields.
bool IsBar1(const Tx410TraceRecord &E, uint64_t Offset) {
  return E.IsAccess() && E.Bar == 1 && E.Offset == Offset;
}
bool IsWrite(const Tx410TraceRecord &E, uint64_t Offset) {
  return E.Kind == TraceKind::Write && IsBar1(E, Offset);
}
bool IsRead(const Tx410TraceRecord &E, uint64_t Offset) {
  return E.Kind == TraceKind::Read && IsBar1(E, Offset);
}

// Every fold method keeps one contract with Run. On false it has left the cursor I_, Lines_ and
// the counts as they were, so the next method starts from the same record. On true it has moved I_
// forward by at least one record and pushed exactly one line; Run takes only the last line and
// would loop forever if I_ stood still. An object serves a single Run, as the cursor is not
// rewound.
class Annotator {
 public:
  // The events and the counts are held by reference and must outlive the object.
  Annotator(const std::vector<Tx410TraceRecord> &Events, TraceCounts &Counts, uint64_t FirstAccess)
      : E_(Events), C_(Counts), NextAccess_(FirstAccess) {}

  std::vector<TraceLine> Run() {
    // Raw accesses are counted before any folding, so those that end up inside a folded line are
    // included. HDMI accesses and vertical-sync waits are counted by their fold methods instead.
    // The figures are added to what the caller's TraceCounts already holds.
    for (const Tx410TraceRecord &Event : E_) {
      if (Event.Kind == TraceKind::Delay) {
        C_.DelayUnits += Event.Count;
      } else if (!Event.IsAccess()) {
        continue;
      } else if (Event.Bar == 1) {
        (Event.Kind == TraceKind::Read ? C_.Bar1Reads : C_.Bar1Writes)++;
      } else {
        C_.Bar0Calls++;
      }
    }
    std::vector<TraceLine> Out;
    uint8_t Phase = 0;
    while (I_ < E_.size()) {
      // Markers are taken only between steps. None of the folds accepts one inside its sequence,
      // so a line never spans two phases.
      if (E_[I_].Kind == TraceKind::Phase) {
        Phase = (uint8_t)E_[I_++].Value;
        continue;
      }
      const size_t Begin = I_;
      // Evaluation stops at the first method that takes records, so at most one fold acts per
      // step.
      if (!(FoldDelays() || FoldHdmiWrite() || FoldHdmiRead() || FoldVsyncWait() || FoldPalette() ||
            FoldFrameBufferRun())) {
        Plain(E_[I_++]);
      }
      // Each step makes one line from the records it took.
      TraceLine Line{std::move(Lines_.back()), Phase};
      Lines_.clear();
      // Set only when this step folded an HDMI write. It is cleared after use, or the next line
      // would pass for a write as well.
      if (HdmiWrite_) {
        Line.HdmiWrite = true;
        Line.HdmiIndex = (uint8_t)HDMI_PORT::Index::Get(*HdmiWrite_);
        Line.HdmiValue = (uint8_t)HDMI_PORT::Data::Get(*HdmiWrite_);
        HdmiWrite_.reset();
      }
      // Numbers the accesses this step took; delays among them use up no number. With NextAccess_
      // at 7, the records write, delay, write, delay give FirstAccess 7 and LastAccess 8. Zero can
      // mean "not set yet" because numbering starts at 1.
      for (size_t J = Begin; J < I_; J++) {
        if (!E_[J].IsAccess()) continue;
        if (Line.FirstAccess == 0) {
          Line.FirstAccess = NextAccess_;
          Line.Bar = E_[J].Bar;
          Line.Offset = E_[J].Offset;
        }
        Line.LastAccess = NextAccess_++;
      }
      Out.push_back(std::move(Line));
    }
    return Out;
  }

 private:
  const Tx410TraceRecord *At(size_t J) const { return J < E_.size() ? &E_[J] : nullptr; }

  // Skips the one-unit delay that paces each port access, if it is there.
  size_t SkipPortDelay(size_t J) const {
    const Tx410TraceRecord *D = At(J);
    // A longer delay is not pacing: it stays in place, breaks the sequence being matched and gets
    // a line of its own.
    return (D && D->Kind == TraceKind::Delay && D->Count == 1) ? J + 1 : J;
  }

  // Adjacent delays add up: 1, 1 and 500 become "delay 502 units". Pacing delays inside an HDMI
  // access do not reach this method, since the folds below have already skipped them.
  bool FoldDelays() {
    if (E_[I_].Kind != TraceKind::Delay) return false;
    uint64_t Units = 0;
    while (I_ < E_.size() && E_[I_].Kind == TraceKind::Delay) Units += E_[I_++].Count;
    Lines_.push_back("delay " + std::to_string(Units) + (Units == 1 ? " unit" : " units"));
    return true;
  }

  // Strobe up, strobe down: one write of an HDMI core register. A latch pulse on
  // HDMI_CONTROL right after it (value with the strobe pair, then without) joins the line.
  bool FoldHdmiWrite() {
    const Tx410TraceRecord &Up = E_[I_];
    // Outside the index and data fields, the write strobe must be the only bit set; a word with
    // anything more is printed as a plain register write.
    if (!IsWrite(Up, HDMI_PORT::Offset) ||
        (Up.Value & ~(HDMI_PORT::Index::Mask | HDMI_PORT::Data::Mask)) != HDMI_PORT::WriteStrobe::Mask)
      return false;
    size_t J = SkipPortDelay(I_ + 1);
    // The second write must repeat the same index and data with the strobe dropped. Otherwise
    // nothing has been consumed yet and Up is printed alone.
    const Tx410TraceRecord *Down = At(J);
    if (!Down || !IsWrite(*Down, HDMI_PORT::Offset) ||
        Down->Value != (Up.Value & ~HDMI_PORT::WriteStrobe::Mask))
      return false;
    J = SkipPortDelay(J + 1);
    std::string Line = HdmiAccessText(HDMI_PORT::Index::Get(Up.Value), true, HDMI_PORT::Data::Get(Up.Value));
    const Tx410TraceRecord *Pulse = At(J);
    constexpr uint32_t Strobes = HDMI_CONTROL::StrobePair::Mask;
    // Other HDMI_CONTROL bits may have any value in the pulse, but both strobes must be set.
    if (Pulse && IsWrite(*Pulse, HDMI_CONTROL::Offset) && (Pulse->Value & Strobes) == Strobes) {
      const size_t K = SkipPortDelay(J + 1);
      const Tx410TraceRecord *Settle = At(K);
      // The settling write must keep those other bits and clear just the pair. If it does not, J
      // still points at the pulse, which then starts the next step and shows as its own line.
      if (Settle && IsWrite(*Settle, HDMI_CONTROL::Offset) && Settle->Value == (Pulse->Value & ~Strobes)) {
        Line += "  latched (HDMI_CONTROL " + Hex(Pulse->Value, 2) + ", " + Hex(Settle->Value, 2) + ")";
        J = SkipPortDelay(K + 1);
      }
    }
    C_.HdmiWrites++;
    // Hands the word to Run, which copies its index and data into the finished line.
    HdmiWrite_ = Up.Value;
    Lines_.push_back(Line);
    I_ = J;
    return true;
  }

  // Read strobe up, down, then the port read back: one read of an HDMI core register.
  bool FoldHdmiRead() {
    const Tx410TraceRecord &Up = E_[I_];
    // Only the index is masked off here, so unlike in a write the data bits must be zero.
    if (!IsWrite(Up, HDMI_PORT::Offset) ||
        (Up.Value & ~HDMI_PORT::Index::Mask) != HDMI_PORT::ReadStrobe::Mask)
      return false;
    size_t J = SkipPortDelay(I_ + 1);
    const Tx410TraceRecord *Down = At(J);
    if (!Down || !IsWrite(*Down, HDMI_PORT::Offset) ||
        Down->Value != (Up.Value & ~HDMI_PORT::ReadStrobe::Mask))
      return false;
    J = SkipPortDelay(J + 1);
    const Tx410TraceRecord *Back = At(J);
    if (!Back || !IsRead(*Back, HDMI_PORT::Offset)) return false;
    C_.HdmiReads++;
    // The index comes from the strobe word, the data from the read that follows it.
    Lines_.push_back(
        HdmiAccessText(HDMI_PORT::Index::Get(Up.Value), false, HDMI_PORT::Data::Get(Back->Value)));
    I_ = J + 1;
    return true;
  }

  // A read of ENABLE_CONTROL that is not a read-modify-write opens a vertical-sync wait:
  // its precondition reads, then polls of DC0_CONTROL bit 11, each with its VSYNC_STATUS
  // handshake. The whole wait becomes one line.
  bool FoldVsyncWait() {
    const Tx410TraceRecord &Enable = E_[I_];
    if (!IsRead(Enable, ENABLE_CONTROL::Offset)) return false;
    const Tx410TraceRecord *Next = At(I_ + 1);
    // A write straight after the read makes it a read-modify-write; both are then left to be
    // printed as ordinary accesses.
    if (Next && IsWrite(*Next, ENABLE_CONTROL::Offset)) return false;
    // Waits that turn out skipped or abandoned below are counted too.
    C_.VsyncWaits++;
    size_t J = I_ + 1;
    if (!ENABLE_CONTROL::VsyncWaitEnable::Get(Enable.Value)) {
      Lines_.push_back("vsync wait: skipped (ENABLE_CONTROL bit 1 clear)");
      I_ = J;
      return true;
    }
    const Tx410TraceRecord *Control = At(J);
    if (!Control || !IsRead(*Control, DC0_CONTROL::Offset)) {
      Lines_.push_back("vsync wait: abandoned after ENABLE_CONTROL");
      I_ = J;
      return true;
    }
    J++;
    // This read is the precondition, not a poll, so it is missing from the poll count.
    if (!DC0_CONTROL::Bit8::Get(Control->Value)) {
      Lines_.push_back("vsync wait: skipped (DC0_CONTROL bit 8 clear)");
      I_ = J;
      return true;
    }
    uint64_t Polls = 0, StatusAccesses = 0, Frames = 0;
    // -1 means no poll seen yet, so a bit that is already 1 at the first poll is not taken for a
    // rise. Polls reading 1, 0, 1, 1, 0, 1 count as 2 frames.
    int Previous = -1;
    for (; J < E_.size(); J++) {
      const Tx410TraceRecord &P = E_[J];
      if (IsRead(P, DC0_CONTROL::Offset)) {
        const int Bit = (int)DC0_CONTROL::VsyncStatus::Get(P.Value);
        if (Previous == 0 && Bit == 1) Frames++;
        Previous = Bit;
        Polls++;
      } else if (IsBar1(P, VSYNC_STATUS::Offset)) {
        StatusAccesses++;
      } else {
        // Any other record ends the wait, a delay included, and is left for the next step.
        break;
      }
    }
    Lines_.push_back("vsync wait: " + std::to_string(Frames) + " frames, " + std::to_string(Polls) +
                     " polls of DC0_CONTROL, " + std::to_string(StatusAccesses) + " VSYNC_STATUS accesses");
    I_ = J;
    return true;
  }

  bool FoldPalette() {
    const uint64_t Base = DC0_PALETTE::Offset;
    const uint64_t End = Base + BAR1_REGISTER_BYTES * DC0_PALETTE::Entries;
    const Tx410TraceRecord &First = E_[I_];
    if (First.Kind != TraceKind::Write || First.Bar != 1 || First.Offset < Base || First.Offset >= End) {
      return false;
    }
    size_t J = I_ + 1;
    auto EntryOf = [](const Tx410TraceRecord &E) {
      return (E.Offset - DC0_PALETTE::Offset) / BAR1_REGISTER_BYTES;
    };
    // A grey ramp has each entry's index in all three low bytes, for example 0x101010 in entry 16.
    // One entry that differs turns the whole run into a plain count of entries.
    bool Ramp = First.Value == EntryOf(First) * 0x010101;
    // Each write must hit the very next entry; a gap, a repeat or a step backwards ends the run,
    // and a new one may start there.
    while (J < E_.size() && E_[J].Kind == TraceKind::Write && E_[J].Bar == 1 &&
           E_[J].Offset == E_[J - 1].Offset + BAR1_REGISTER_BYTES && E_[J].Offset < End) {
      Ramp = Ramp && E_[J].Value == EntryOf(E_[J]) * 0x010101;
      J++;
    }
    // A single entry is clearer with its decoded fields, which the plain line shows.
    if (J - I_ < 2) return false;
    const uint64_t FirstEntry = EntryOf(First);
    const uint64_t LastEntry = EntryOf(E_[J - 1]);
    Lines_.push_back("DC0_PALETTE[" + std::to_string(FirstEntry) + ".." + std::to_string(LastEntry) +
                     "] <= " + (Ramp ? "grey ramp " : std::to_string(J - I_) + " entries ") +
                     Hex(First.Value, 6) + " .. " + Hex(E_[J - 1].Value, 6));
    I_ = J;
    return true;
  }

  // Blt moves a rectangle one line per call: a run of like calls a fixed step apart is one line.
  bool FoldFrameBufferRun() {
    const Tx410TraceRecord &First = E_[I_];
    if (!First.IsAccess() || First.Bar != 0) return false;
    auto Alike = [&First](const Tx410TraceRecord &E) {
      // The value has to match only for fills, where it is the pattern written. For the other
      // widths, which sort below the fill widths in the enumeration, it is ignored.
      return E.Kind == First.Kind && E.Bar == 0 && E.Width == First.Width && E.Count == First.Count &&
             (E.Value == First.Value || E.Width < EfiPciIoWidthFillUint8);
    };
    size_t J = I_ + 1;
    // Only ascending runs fold. This also keeps the unsigned Step below from wrapping or being
    // zero.
    if (J >= E_.size() || !Alike(E_[J]) || E_[J].Offset <= First.Offset) return false;
    const uint64_t Step = E_[J].Offset - First.Offset;
    while (J < E_.size() && Alike(E_[J]) && E_[J].Offset == E_[J - 1].Offset + Step) J++;
    // Any two calls are some step apart, so it takes a third to show a regular pattern.
    if (J - I_ < 3) return false;
    Plain(First);
    std::string &Line = Lines_.back();
    // AccessText starts a BAR 0 line with the bracketed offset, so the first ']' closes it. Calls
    // at 0x1000, 0x1A00 and 0x2400 become "BAR0[0x001000..0x002400 step 0xA00]", with ", 3 calls"
    // at the end.
    Line.replace(Line.find(']'), 1, ".." + Hex(E_[J - 1].Offset, 6) + " step " + Hex(Step, 0) + "]");
    Line += ", " + std::to_string(J - I_) + " calls";
    I_ = J;
    return true;
  }

  // Phase markers and delays do not get this far: Run takes the former and FoldDelays the latter.
  void Plain(const Tx410TraceRecord &Event) { Lines_.push_back(AccessText(Event)); }

  const std::vector<Tx410TraceRecord> &E_;
  TraceCounts &C_;
  uint64_t NextAccess_;
  size_t I_ = 0;
  std::vector<std::string> Lines_;
  std::optional<uint32_t> HdmiWrite_;  // the HDMI_PORT word of the write the last step folded
};

}  // namespace

std::string AccessText(const Tx410TraceRecord &Event) {
  const bool Write = Event.Kind == TraceKind::Write;
  if (Event.Bar == 0) {
    std::string Line = "BAR0[" + Hex(Event.Offset, 6) + "] ";
    if (Event.Width >= EfiPciIoWidthFillUint8 && Event.Width <= EfiPciIoWidthFillUint64) {
      // The distance from the first fill width is the base-2 logarithm of the element size.
      // EfiPciIoWidthFillUint32 is 2 above it, so a count of 262144 makes 1048576 bytes, shown as
      // 1 MiB. Sizes that are not whole MiB show just the count.
      const uint64_t Bytes = Event.Count << (Event.Width - EfiPciIoWidthFillUint8);
      Line += "fill " + Hex(Event.Value, 8) + " x " + std::to_string(Event.Count);
      if (Bytes % (1024 * 1024) == 0) Line += " (" + std::to_string(Bytes / (1024 * 1024)) + " MiB)";
    } else {
      // The low two bits of a width give the element size: EfiPciIoWidthUint32 is 2, hence 4
      // bytes. The FIFO widths share those bits.
      Line += std::string(Write ? "<= " : "=> ") + std::to_string(Event.Count) + " x " +
              std::to_string(1u << (Event.Width & 3)) + " bytes";
    }
    return Line;
  }
  std::string Name = RegisterName(Event.Offset);
  if (Name.empty()) Name = "BAR1[" + Hex(Event.Offset, 6) + "]";
  std::string Line = Name + (Write ? " <= " : " => ") + Hex(Event.Value, 8);
  const std::string Fields = DecodeFields(Event.Offset, (uint32_t)Event.Value);
  if (!Fields.empty()) Line += "  " + Fields;
  return Line;
}

std::string RegisterName(uint64_t Offset) {
  uint32_t Entry = 0;
  const RegisterInfo *Register = FindBar1Register(Offset, &Entry);
  return Register ? EntryName(*Register, Entry) : "";
}

std::string DecodeFields(uint64_t Offset, uint32_t Value) {
  const RegisterInfo *Register = FindBar1Register(Offset);
  if (!Register) return "";
  const std::string Fields = FieldsText(*Register, Value);
  // A value with no fields to show, such as zero, gets no clock either.
  return Fields.empty() ? Fields : Fields + ClockText(*Register, Value);
}

std::string DecodeHdmiFields(uint8_t Index, uint8_t Value) {
  const RegisterInfo *Register = FindHdmiRegister(Index);
  return Register ? FieldsText(*Register, Value) : "";
}

std::string HdmiRegisterName(uint8_t Index) {
  uint32_t Entry = 0;
  const RegisterInfo *Register = FindHdmiRegister(Index, &Entry);
  return Register ? EntryName(*Register, Entry) : "";
}

std::string HdmiRegisterText(uint8_t Index) {
  const std::string Name = HdmiRegisterName(Index);
  return "HDMI[" + Hex(Index, 2) + (Name.empty() ? "" : " " + Name) + "]";
}

uint64_t AccessNumberAt(const std::vector<Tx410TraceRecord> &Trace, size_t Index) {
  // An index past the end counts the whole trace, giving the number the next access would have.
  Index = std::min(Index, Trace.size());
  return 1 + (uint64_t)std::count_if(Trace.begin(), Trace.begin() + (std::ptrdiff_t)Index,
                                     [](const Tx410TraceRecord &R) { return R.IsAccess(); });
}

std::vector<TraceLine> AnnotateTrace(const std::vector<Tx410TraceRecord> &Trace, TraceCounts *Counts,
                                     size_t From, size_t To) {
  // To is clamped before From, so From never passes To and the copy below always has a valid
  // range. The default SIZE_MAX thus means the end of the trace.
  To = std::min(To, Trace.size());
  From = std::min(From, To);
  TraceCounts Local;
  // The folds see only this copy, so a sequence that From or To cuts through is not recognised as
  // a whole. The copy and Local both last until Run returns, as the Annotator's references need.
  const std::vector<Tx410TraceRecord> Stretch(Trace.begin() + (std::ptrdiff_t)From,
                                              Trace.begin() + (std::ptrdiff_t)To);
  return Annotator(Stretch, Counts ? *Counts : Local, AccessNumberAt(Trace, From)).Run();
}

}  // namespace tav410tool

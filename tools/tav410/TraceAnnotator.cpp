#include "TraceAnnotator.h"

#include <algorithm>
#include <cstdio>

#include "Protocol/PciIo.h"
#include "Tav410Registers.h"
#include "Tx410Scanout.h"

namespace tav410tool {

using namespace tav410;

namespace {

std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

std::string Flags(uint32_t Value, std::initializer_list<std::pair<uint32_t, const char *>> Bits) {
  std::string Text;
  for (const auto &Bit : Bits) {
    if (Value & Bit.first) {
      Text += Text.empty() ? "" : " ";
      Text += Bit.second;
    }
  }
  return Text;
}

std::string PllFields(uint32_t Word) {
  const uint32_t Hz = tx410::SynthesizerOutputHz(Word);
  char Text[96];
  std::snprintf(Text, sizeof(Text), "band=%u n=%u M=%u F=%u -> %u.%03u MHz",
                PLL_CONTROL::MultiplierBand::Get(Word), PLL_CONTROL::PostDivider::Get(Word),
                PLL_CONTROL::Multiplier::Get(Word), PLL_CONTROL::Fraction::Get(Word), Hz / 1000000,
                Hz / 1000 % 1000);
  return Text;
}

std::string ChannelControlFields(uint32_t Value) {
  static const char *const Formats[] = {"8bpp", "16bpp", "32bpp", "reserved"};
  std::string Text = std::string("format=") + Formats[DC_CONTROL_FIELDS::PixelFormat::Get(Value)];
  char Ramp[16];
  std::snprintf(Ramp, sizeof(Ramp), " ramp=0x%X", DC_CONTROL_FIELDS::PowerRamp::Get(Value));
  Text += Ramp;
  const std::string Bits = Flags(Value, {{1u << 2, "bit2"},
                                         {1u << 8, "bit8"},
                                         {1u << 11, "vsync"},
                                         {1u << 12, "hpol"},
                                         {1u << 13, "vpol"},
                                         {1u << 14, "pclkpol"},
                                         {1u << 18, "bit18"},
                                         {3u << 20, "bits20-21"},
                                         {1u << 28, "bit28"},
                                         {1u << 29, "bit29"},
                                         {3u << 30, "off"}});
  return Bits.empty() ? Text : Text + " " + Bits;
}

bool IsBar1(const TraceEvent &E, uint64_t Offset) {
  return E.Type != TraceEvent::Kind::Delay && E.Bar == 1 && E.Offset == Offset;
}
bool IsWrite(const TraceEvent &E, uint64_t Offset) {
  return E.Type == TraceEvent::Kind::Write && IsBar1(E, Offset);
}
bool IsRead(const TraceEvent &E, uint64_t Offset) {
  return E.Type == TraceEvent::Kind::Read && IsBar1(E, Offset);
}

class Annotator {
 public:
  Annotator(const std::vector<TraceEvent> &Events, TraceCounts &Counts) : E_(Events), C_(Counts) {}

  std::vector<std::string> Run() {
    for (const TraceEvent &Event : E_) {
      if (Event.Type == TraceEvent::Kind::Delay) {
        C_.DelayUnits += Event.DelayUnits;
      } else if (Event.Bar == 1) {
        (Event.Type == TraceEvent::Kind::Read ? C_.Bar1Reads : C_.Bar1Writes)++;
      } else {
        C_.Bar0Calls++;
      }
    }
    while (I_ < E_.size()) {
      if (!(FoldDelays() || FoldHdmiWrite() || FoldHdmiRead() || FoldVsyncWait() || FoldPalette() ||
            FoldFrameBufferRun())) {
        Plain(E_[I_++]);
      }
    }
    return std::move(Lines_);
  }

 private:
  const TraceEvent *At(size_t J) const { return J < E_.size() ? &E_[J] : nullptr; }

  // Skips the one-unit delay that paces each port access, if it is there.
  size_t SkipPortDelay(size_t J) const {
    const TraceEvent *D = At(J);
    return (D && D->Type == TraceEvent::Kind::Delay && D->DelayUnits == 1) ? J + 1 : J;
  }

  bool FoldDelays() {
    if (E_[I_].Type != TraceEvent::Kind::Delay) return false;
    uint64_t Units = 0;
    while (I_ < E_.size() && E_[I_].Type == TraceEvent::Kind::Delay) Units += E_[I_++].DelayUnits;
    Lines_.push_back("delay " + std::to_string(Units) + (Units == 1 ? " unit" : " units"));
    return true;
  }

  // Strobe up, strobe down: one write of an HDMI core register. A latch pulse on
  // HDMI_CONTROL right after it (value with the strobe pair, then without) joins the line.
  bool FoldHdmiWrite() {
    const TraceEvent &Up = E_[I_];
    if (!IsWrite(Up, HDMI_PORT::Offset) || Up.Value >> 16 != 1) return false;
    size_t J = SkipPortDelay(I_ + 1);
    const TraceEvent *Down = At(J);
    if (!Down || !IsWrite(*Down, HDMI_PORT::Offset) || Down->Value != (Up.Value & 0xFFFF)) return false;
    J = SkipPortDelay(J + 1);
    std::string Line =
        "HDMI[" + Hex(HDMI_PORT::Index::Get(Up.Value), 2) + "] <= " + Hex(HDMI_PORT::Data::Get(Up.Value), 2);
    const TraceEvent *Pulse = At(J);
    if (Pulse && IsWrite(*Pulse, HDMI_CONTROL::Offset) && (Pulse->Value & 0x0C) == 0x0C) {
      const size_t K = SkipPortDelay(J + 1);
      const TraceEvent *Settle = At(K);
      if (Settle && IsWrite(*Settle, HDMI_CONTROL::Offset) && Settle->Value == (Pulse->Value & ~0x0Cu)) {
        Line += "  latched (HDMI_CONTROL " + Hex(Pulse->Value, 2) + ", " + Hex(Settle->Value, 2) + ")";
        J = SkipPortDelay(K + 1);
      }
    }
    C_.HdmiWrites++;
    Lines_.push_back(Line);
    I_ = J;
    return true;
  }

  // Read strobe up, down, then the port read back: one read of an HDMI core register.
  bool FoldHdmiRead() {
    const TraceEvent &Up = E_[I_];
    if (!IsWrite(Up, HDMI_PORT::Offset) || Up.Value >> 16 != 2) return false;
    size_t J = SkipPortDelay(I_ + 1);
    const TraceEvent *Down = At(J);
    if (!Down || !IsWrite(*Down, HDMI_PORT::Offset) || Down->Value != (Up.Value & 0xFFFF)) return false;
    J = SkipPortDelay(J + 1);
    const TraceEvent *Back = At(J);
    if (!Back || !IsRead(*Back, HDMI_PORT::Offset)) return false;
    C_.HdmiReads++;
    Lines_.push_back("HDMI[" + Hex(HDMI_PORT::Index::Get(Up.Value), 2) + "] => " +
                     Hex(HDMI_PORT::Data::Get(Back->Value), 2));
    I_ = J + 1;
    return true;
  }

  // A read of ENABLE_CONTROL that is not a read-modify-write opens a vertical-sync wait:
  // its precondition reads, then polls of DC0_CONTROL bit 11, each with its VSYNC_STATUS
  // handshake. The whole wait becomes one line.
  bool FoldVsyncWait() {
    const TraceEvent &Enable = E_[I_];
    if (!IsRead(Enable, ENABLE_CONTROL::Offset)) return false;
    const TraceEvent *Next = At(I_ + 1);
    if (Next && IsWrite(*Next, ENABLE_CONTROL::Offset)) return false;
    C_.VsyncWaits++;
    size_t J = I_ + 1;
    if (!ENABLE_CONTROL::VsyncWaitEnable::Get(Enable.Value)) {
      Lines_.push_back("vsync wait: skipped (ENABLE_CONTROL bit 1 clear)");
      I_ = J;
      return true;
    }
    const TraceEvent *Control = At(J);
    if (!Control || !IsRead(*Control, DC0_CONTROL::Offset)) {
      Lines_.push_back("vsync wait: abandoned after ENABLE_CONTROL");
      I_ = J;
      return true;
    }
    J++;
    if (!DC0_CONTROL::Bit8::Get(Control->Value)) {
      Lines_.push_back("vsync wait: skipped (DC0_CONTROL bit 8 clear)");
      I_ = J;
      return true;
    }
    uint64_t Polls = 0, StatusAccesses = 0, Frames = 0;
    int Previous = -1;
    for (; J < E_.size(); J++) {
      const TraceEvent &P = E_[J];
      if (IsRead(P, DC0_CONTROL::Offset)) {
        const int Bit = (int)DC0_CONTROL::VsyncStatus::Get(P.Value);
        if (Previous == 0 && Bit == 1) Frames++;
        Previous = Bit;
        Polls++;
      } else if (IsBar1(P, VSYNC_STATUS::Offset)) {
        StatusAccesses++;
      } else {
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
    const uint64_t End = Base + 4 * DC0_PALETTE::Entries;
    const TraceEvent &First = E_[I_];
    if (First.Type != TraceEvent::Kind::Write || First.Bar != 1 || First.Offset < Base ||
        First.Offset >= End) {
      return false;
    }
    size_t J = I_ + 1;
    bool Ramp = First.Value == (First.Offset - Base) / 4 * 0x010101;
    while (J < E_.size() && E_[J].Type == TraceEvent::Kind::Write && E_[J].Bar == 1 &&
           E_[J].Offset == E_[J - 1].Offset + 4 && E_[J].Offset < End) {
      Ramp = Ramp && E_[J].Value == (E_[J].Offset - Base) / 4 * 0x010101;
      J++;
    }
    if (J - I_ < 2) return false;
    const uint64_t FirstEntry = (First.Offset - Base) / 4;
    const uint64_t LastEntry = (E_[J - 1].Offset - Base) / 4;
    Lines_.push_back("DC0_PALETTE[" + std::to_string(FirstEntry) + ".." + std::to_string(LastEntry) +
                     "] <= " + (Ramp ? "grey ramp " : std::to_string(J - I_) + " entries ") +
                     Hex(First.Value, 6) + " .. " + Hex(E_[J - 1].Value, 6));
    I_ = J;
    return true;
  }

  // Blt moves a rectangle one line per call: a run of like calls a fixed step apart is one line.
  bool FoldFrameBufferRun() {
    const TraceEvent &First = E_[I_];
    if (First.Type == TraceEvent::Kind::Delay || First.Bar != 0) return false;
    auto Alike = [&First](const TraceEvent &E) {
      return E.Type == First.Type && E.Bar == 0 && E.Width == First.Width && E.Count == First.Count &&
             (E.Value == First.Value || E.Width < EfiPciIoWidthFillUint8);
    };
    size_t J = I_ + 1;
    if (J >= E_.size() || !Alike(E_[J]) || E_[J].Offset <= First.Offset) return false;
    const uint64_t Step = E_[J].Offset - First.Offset;
    while (J < E_.size() && Alike(E_[J]) && E_[J].Offset == E_[J - 1].Offset + Step) J++;
    if (J - I_ < 3) return false;
    Plain(First);
    std::string &Line = Lines_.back();
    Line.replace(Line.find(']'), 1, ".." + Hex(E_[J - 1].Offset, 6) + " step " + Hex(Step, 0) + "]");
    Line += ", " + std::to_string(J - I_) + " calls";
    I_ = J;
    return true;
  }

  void Plain(const TraceEvent &Event) {
    const bool Write = Event.Type == TraceEvent::Kind::Write;
    if (Event.Bar == 0) {
      std::string Line = "BAR0[" + Hex(Event.Offset, 6) + "] ";
      if (Event.Width >= EfiPciIoWidthFillUint8 && Event.Width <= EfiPciIoWidthFillUint64) {
        const uint64_t Bytes = Event.Count << (Event.Width - EfiPciIoWidthFillUint8);
        Line += "fill " + Hex(Event.Value, 8) + " x " + std::to_string(Event.Count);
        if (Bytes % (1024 * 1024) == 0) Line += " (" + std::to_string(Bytes / (1024 * 1024)) + " MiB)";
      } else {
        Line += std::string(Write ? "<= " : "=> ") + std::to_string(Event.Count) + " x " +
                std::to_string(1u << (Event.Width & 3)) + " bytes";
      }
      Lines_.push_back(Line);
      return;
    }
    std::string Name = RegisterName(Event.Offset);
    if (Name.empty()) Name = "BAR1[" + Hex(Event.Offset, 6) + "]";
    std::string Line = Name + (Write ? " <= " : " => ") + Hex(Event.Value, 8);
    const std::string Fields = DecodeFields(Event.Offset, Event.Value);
    if (!Fields.empty()) Line += "  " + Fields;
    Lines_.push_back(Line);
  }

  const std::vector<TraceEvent> &E_;
  TraceCounts &C_;
  size_t I_ = 0;
  std::vector<std::string> Lines_;
};

}  // namespace

std::string RegisterName(uint64_t Offset) {
  switch (Offset) {
    case ENABLE_CONTROL::Offset:
      return "ENABLE_CONTROL";
    case 0x00006C:
      return "REG_00006C";
    case 0x000070:
      return "REG_000070";
    case PLL_CONTROL::Offset:
      return "PLL_CONTROL";
    case 0x000088:
      return "REG_000088";
    case VSYNC_STATUS::Offset:
      return "VSYNC_STATUS";
    case DC0_CONTROL::Offset:
      return "DC0_CONTROL";
    case 0x080004:
      return "REG_080004";
    case DC0_STRIDE::Offset:
      return "DC0_STRIDE";
    case DC0_HTOTAL::Offset:
      return "DC0_HTOTAL";
    case DC0_HSYNC::Offset:
      return "DC0_HSYNC";
    case DC0_VTOTAL::Offset:
      return "DC0_VTOTAL";
    case DC0_VSYNC::Offset:
      return "DC0_VSYNC";
    case 0x080030:
      return "REG_080030";
    case 0x080040:
      return "REG_080040";
    case 0x080080:
      return "REG_080080";
    case HDMI_PORT::Offset:
      return "HDMI_PORT";
    case HDMI_CONTROL::Offset:
      return "HDMI_CONTROL";
    case DC1_CONTROL::Offset:
      return "DC1_CONTROL";
    case 0x088030:
      return "REG_088030";
    case 0x088040:
      return "REG_088040";
    case 0x088080:
      return "REG_088080";
    default:
      break;
  }
  if (Offset >= DC0_PALETTE::Offset && Offset < DC0_PALETTE::Offset + 4 * DC0_PALETTE::Entries &&
      Offset % 4 == 0) {
    return "DC0_PALETTE[" + std::to_string((Offset - DC0_PALETTE::Offset) / 4) + "]";
  }
  return "";
}

std::string DecodeFields(uint64_t Offset, uint32_t Value) {
  char Text[128];
  switch (Offset) {
    case ENABLE_CONTROL::Offset:
      return Flags(Value, {{1u << 1, "vsync-wait"}, {1u << 2, "bit2"}, {1u << 13, "bit13"}});
    case 0x00006C:
    case 0x000070:
    case PLL_CONTROL::Offset:
      return PllFields(Value);
    case DC0_CONTROL::Offset:
    case DC1_CONTROL::Offset:
      return ChannelControlFields(Value);
    case DC0_STRIDE::Offset:
      std::snprintf(Text, sizeof(Text), "pitch=%u/%u", DC0_STRIDE::StrideHigh::Get(Value),
                    DC0_STRIDE::StrideLow::Get(Value));
      return Text;
    case DC0_HTOTAL::Offset:
      std::snprintf(Text, sizeof(Text), "total-1=%u active-1=%u", DC0_HTOTAL::TotalMinusOne::Get(Value),
                    DC0_HTOTAL::ActiveMinusOne::Get(Value));
      return Text;
    case DC0_HSYNC::Offset:
      std::snprintf(Text, sizeof(Text), "width=%u start-1=%u", DC0_HSYNC::Width::Get(Value),
                    DC0_HSYNC::StartMinusOne::Get(Value));
      return Text;
    case DC0_VTOTAL::Offset:
      std::snprintf(Text, sizeof(Text), "total-1=%u active-1=%u", DC0_VTOTAL::TotalMinusOne::Get(Value),
                    DC0_VTOTAL::ActiveMinusOne::Get(Value));
      return Text;
    case DC0_VSYNC::Offset:
      std::snprintf(Text, sizeof(Text), "width=%u start-1=%u", DC0_VSYNC::Width::Get(Value),
                    DC0_VSYNC::StartMinusOne::Get(Value));
      return Text;
    case HDMI_PORT::Offset:
      std::snprintf(Text, sizeof(Text), "index=0x%02X data=0x%02X%s%s", HDMI_PORT::Index::Get(Value),
                    HDMI_PORT::Data::Get(Value), HDMI_PORT::WriteStrobe::Get(Value) ? " write-strobe" : "",
                    HDMI_PORT::ReadStrobe::Get(Value) ? " read-strobe" : "");
      return Text;
    case HDMI_CONTROL::Offset:
      std::snprintf(Text, sizeof(Text), "value=0x%02X%s", Value & 0xF3, (Value & 0x0C) ? " strobe" : "");
      return (Value & 0x0C) ? Text : "";
    default:
      return "";
  }
}

std::vector<std::string> AnnotateTrace(const std::vector<TraceEvent> &Events, TraceCounts *Counts) {
  TraceCounts Local;
  return Annotator(Events, Counts ? *Counts : Local).Run();
}

std::vector<std::string> DiffLines(const std::vector<std::string> &A, const std::vector<std::string> &B) {
  const size_t N = A.size(), M = B.size();
  // Lengths of the longest common subsequence of the suffixes A[i..] and B[j..].
  std::vector<uint32_t> Lcs((N + 1) * (M + 1), 0);
  auto L = [&](size_t I, size_t J) -> uint32_t & { return Lcs[I * (M + 1) + J]; };
  for (size_t I = N; I-- > 0;) {
    for (size_t J = M; J-- > 0;) {
      L(I, J) = A[I] == B[J] ? L(I + 1, J + 1) + 1 : std::max(L(I + 1, J), L(I, J + 1));
    }
  }
  std::vector<std::string> Out;
  size_t I = 0, J = 0;
  while (I < N || J < M) {
    if (I < N && J < M && A[I] == B[J]) {
      I++, J++;
    } else if (I < N && (J == M || L(I + 1, J) >= L(I, J + 1))) {
      Out.push_back("- " + A[I++]);
    } else {
      Out.push_back("+ " + B[J++]);
    }
  }
  return Out;
}

}  // namespace tav410tool

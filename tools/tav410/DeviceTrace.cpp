/*
 * Turns the text of a QEMU log into a DeviceTrace and derives the same kind of HDMI core accesses
 * from a trace of Tx410TraceRecord entries. ReadDeviceTrace cuts the text into lines and gives
 * them in order to one Reader, which uses a Cursor to match each event and appends what it read.
 * Order matters, because an HDMI event is attached to the BAR 1 access on the line before it. The
 * first line that does not fit ends the reading with a message.
 */
#include "DeviceTrace.h"

#include <cctype>
#include <cstring>

#include "TraceAnnotator.h"
#include "Tx410Registers.h"

namespace tav410tool {

using namespace tx410;

namespace {

// Reads the device's lines by hand: a log holds hundreds of thousands of them.
class Cursor {
 public:
  // Keeps a reference, so the text must outlive the cursor. A failed read may already have moved
  // the position, so callers chain reads with && and give up at the first false.
  explicit Cursor(const std::string &Text) : T_(Text) {}
  bool Literal(const char *Word) {
    const size_t Length = std::strlen(Word);
    if (T_.compare(At_, Length, Word) != 0) return false;
    At_ += Length;
    return true;
  }
  // From Least to Most digits of a number in Base.
  bool Number(int Base, size_t Least, size_t Most, uint64_t &Value) {
    Value = 0;
    size_t Digits = 0;
    for (; At_ < T_.size() && Digits < Most; At_++, Digits++) {
      const char C = T_[At_];
      const int Digit = C >= '0' && C <= '9'                 ? C - '0'
                        : Base == 16 && C >= 'a' && C <= 'f' ? C - 'a' + 10
                                                             : -1;
      if (Digit < 0) break;
      Value = Value * (uint64_t)Base + (uint64_t)Digit;
    }
    // Rejects a number that runs on: with Most at 8, a ninth hex digit fails instead of being left
    // for the next read. Upper-case hex letters are not taken as digits above but still count
    // here, so "1F" fails rather than reading as 1. The "x" in "640x480" is no hex digit and ends
    // the first number properly.
    return Digits >= Least && (At_ == T_.size() || !std::isxdigit((unsigned char)T_[At_]));
  }
  bool Decimal() {
    uint64_t Ignored;
    return Number(10, 1, 20, Ignored);
  }
  // The rest of the line as one word.
  bool Word(std::string &Word) {
    Word = T_.substr(At_);
    At_ = T_.size();
    return !Word.empty() && Word.find(' ') == std::string::npos;
  }
  bool AtEnd() const { return At_ == T_.size(); }
  size_t At() const { return At_; }

 private:
  const std::string &T_;
  size_t At_ = 0;
};

// "0x<Digits hex digits> => 0x<ValueDigits hex digits> NAME", the arrow "<=" for a write, as
// FirmwareHarness/QemuDevice/trace-events prints an access.
bool ReadAccess(const std::string &Text, size_t LeastPlace, size_t MostPlace, size_t ValueDigits, bool Write,
                uint64_t &Place, uint64_t &Value, std::string &Name) {
  Cursor C(Text);
  return C.Literal("0x") && C.Number(16, LeastPlace, MostPlace, Place) &&
         C.Literal(Write ? " <= 0x" : " => 0x") && C.Number(16, ValueDigits, ValueDigits, Value) &&
         C.Literal(" ") && C.Word(Name);
}

// "channel on 640x480 pitch 2560 format 2"
bool ReadUpdate(const std::string &Text) {
  Cursor C(Text);
  return C.Literal("channel ") && (C.Literal("on ") || C.Literal("off ")) && C.Decimal() && C.Literal("x") &&
         C.Decimal() && C.Literal(" pitch ") && C.Decimal() && C.Literal(" format ") && C.Decimal() &&
         C.AtEnd();
}

// QEMU's "PID@SECONDS.MICROSECONDS:" in front of an event, or nothing.
size_t PrefixLength(const std::string &Text) {
  Cursor C(Text);
  return C.Decimal() && C.Literal("@") && C.Decimal() && C.Literal(".") && C.Decimal() && C.Literal(":")
             ? C.At()
             : 0;
}

// The name the device gives a register must be the map's: "-" where the map has none.
std::string NameProblem(const std::string &Given, const std::string &Map, const std::string &Place) {
  const std::string Expected = Map.empty() ? "-" : Map;
  if (Given == Expected) return "";
  return "the device names " + Place + " '" + Given + "' where the register map says '" + Expected +
         "': a trace of another register map";
}

// Appends to Accesses, Lines and Hdmi together, so that one index means the same access in all
// three.
class Reader {
 public:
  explicit Reader(DeviceTrace &Trace) : T_(Trace) {}

  // One line of the log, without its end; "" when it is fine.
  std::string Line(std::string Text, uint64_t Number) {
    if (!Text.empty() && Text.back() == '\r') Text.pop_back();
    Text.erase(0, PrefixLength(Text));
    if (Text.rfind("tx410_", 0) != 0) {
      // Any other line in between breaks the link between an HDMI_PORT access and its HDMI event,
      // which is then refused.
      LastWasAccess_ = false;
      return "";  // another line of QEMU's log
    }
    Events++;
    const size_t Space = Text.find(' ');
    const std::string Event = Text.substr(0, Space);
    const std::string Rest = Space == std::string::npos ? "" : Text.substr(Space + 1);
    std::string Problem;
    if (Event == "tx410_bar1_read" || Event == "tx410_bar1_write") {
      Problem = Bar1(Event == "tx410_bar1_write", Rest, Number);
    } else if (Event == "tx410_hdmi_read" || Event == "tx410_hdmi_write") {
      Problem = Hdmi(Event == "tx410_hdmi_write", Rest);
    } else if (Event == "tx410_display_update") {
      if (!ReadUpdate(Rest)) Problem = "not a display update as the device writes one";
      // Stores how many accesses came before, which places the update in front of the access with
      // that index.
      T_.Updates.push_back({T_.Accesses.size(), Rest});
      LastWasAccess_ = false;
    } else {
      Problem = "'" + Event + "' is no event of the TX410 device";
    }
    return Problem.empty() ? "" : Problem + ": '" + Text + "'";
  }

  uint64_t Events = 0;

 private:
  std::string Bar1(bool Write, const std::string &Rest, uint64_t Number) {
    uint64_t Offset = 0, Value = 0;
    std::string Name;
    if (!ReadAccess(Rest, 6, 8, 8, Write, Offset, Value, Name))
      return "not a BAR 1 access as the device writes one";
    const std::string Problem =
        NameProblem(Name, RegisterName(Offset), "BAR 1 offset " + Rest.substr(0, Rest.find(' ')));
    if (!Problem.empty()) return Problem;
    // Reached only after the line and its register name passed, so a refused line adds to none of
    // the three lists.
    T_.Accesses.emplace_back(Write ? TraceKind::Write : TraceKind::Read, Offset, Value);
    T_.Lines.push_back(Number);
    T_.Hdmi.emplace_back();
    LastWasAccess_ = true;
    return "";
  }

  // An HDMI access comes right after the HDMI_PORT access that made it, and says what its word
  // says.
  std::string Hdmi(bool Write, const std::string &Rest) {
    uint64_t Index = 0, Value = 0;
    std::string Name;
    if (!ReadAccess(Rest, 2, 2, 2, Write, Index, Value, Name))
      return "not an HDMI core access as the device writes one";
    const std::string Problem = NameProblem(Name, HdmiRegisterName((uint8_t)Index),
                                            "HDMI core index " + Rest.substr(0, Rest.find(' ')));
    if (!Problem.empty()) return Problem;
    // LastWasAccess_ comes first because it guarantees that the lists are not empty before back()
    // is used. A filled Hdmi entry means this access already has its event, so a second one is
    // refused.
    if (!LastWasAccess_ || T_.Hdmi.back() || T_.Accesses.back().Offset != HDMI_PORT::Offset ||
        (T_.Accesses.back().Kind == TraceKind::Write) != Write)
      return std::string("an HDMI core ") + (Write ? "write" : "read") +
             " that does not follow an HDMI_PORT " + (Write ? "write" : "read");
    const uint32_t Word = (uint32_t)T_.Accesses.back().Value;
    if (HDMI_PORT::Index::Get(Word) != Index || HDMI_PORT::Data::Get(Word) != Value)
      return "an HDMI core access that is not the one its HDMI_PORT word makes";
    T_.Hdmi.back() = HdmiAccess{Write, (uint8_t)Index, (uint8_t)Value};
    return "";
  }

  DeviceTrace &T_;
  bool LastWasAccess_ = false;  // the line before was a BAR 1 access
};

}  // namespace

// Starts from an empty Trace, but after an error it still holds what was read before the bad line,
// so callers must check the message first. Line numbers count from 1 and include lines of other
// origin.
std::string ReadDeviceTrace(const std::string &Text, DeviceTrace &Trace) {
  Trace = {};
  Reader Lines(Trace);
  uint64_t Number = 0;
  for (size_t At = 0; At < Text.size();) {
    Number++;
    const size_t End = Text.find('\n', At);
    if (End == std::string::npos)
      return "line " + std::to_string(Number) + ": the last line is cut off (no end of line): '" +
             Text.substr(At) + "'";
    const std::string Problem = Lines.Line(Text.substr(At, End - At), Number);
    if (!Problem.empty()) return "line " + std::to_string(Number) + ": " + Problem;
    At = End + 1;
  }
  // Without this check a log with no device events would pass as a valid, empty trace.
  if (Lines.Events == 0)
    return "none of its " + std::to_string(Number) +
           " lines is an event of the TX410 device: not a device trace (QEMU writes them with -trace "
           "'tx410_*')";
  return "";
}

// The result has one entry per record, so indexes match the input; records that complete no HDMI
// access stay empty. A write with WriteStrobe counts at once. A write with ReadStrobe only
// announces a read, whose data arrives with the next HDMI_PORT read: for such a write at 0 and a
// read at 1, entry 0 is empty and entry 1 is filled.
std::vector<std::optional<HdmiAccess>> HdmiAccessesOf(const std::vector<Tx410TraceRecord> &Trace) {
  std::vector<std::optional<HdmiAccess>> Made(Trace.size());
  bool ReadPending = false;
  for (size_t I = 0; I < Trace.size(); I++) {
    const Tx410TraceRecord &R = Trace[I];
    if (!R.IsAccess() || R.Bar != 1 || R.Offset != HDMI_PORT::Offset) continue;
    const uint32_t Word = (uint32_t)R.Value;
    const HdmiAccess Access{R.Kind == TraceKind::Write, (uint8_t)HDMI_PORT::Index::Get(Word),
                            (uint8_t)HDMI_PORT::Data::Get(Word)};
    if (R.Kind == TraceKind::Write) {
      if (HDMI_PORT::WriteStrobe::Get(Word)) Made[I] = Access;
      ReadPending = ReadPending || HDMI_PORT::ReadStrobe::Get(Word);
    } else if (ReadPending) {
      Made[I] = Access;
      // One strobe pays for one read; further HDMI_PORT reads stay empty until the next strobe.
      ReadPending = false;
    }
  }
  return Made;
}

}  // namespace tav410tool

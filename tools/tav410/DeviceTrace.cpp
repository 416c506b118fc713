#include "DeviceTrace.h"

#include <regex>

#include "TraceAnnotator.h"
#include "Tx410Registers.h"

namespace tav410tool {

using namespace tx410;

namespace {

// What the device's events print after their names (FirmwareHarness/QemuDevice/trace-events).
const std::regex kPrefix(R"(^\d+@\d+\.\d+:)");
const std::regex kBar1(R"(^0x([0-9a-f]{6,8}) (=>|<=) 0x([0-9a-f]{8}) (\S+)$)");
const std::regex kHdmi(R"(^0x([0-9a-f]{2}) (=>|<=) 0x([0-9a-f]{2}) (\S+)$)");
const std::regex kUpdate(R"(^channel (on|off) \d+x\d+ pitch \d+ format \d+$)");

uint32_t Hex(const std::string &Digits) {
  return (uint32_t)std::stoul(Digits, nullptr, 16);
}

// The name the device gives a register must be the map's: "-" where the map has none.
std::string NameProblem(const std::string &Given, const std::string &Map, const std::string &Place) {
  const std::string Expected = Map.empty() ? "-" : Map;
  if (Given == Expected) return "";
  return "the device names " + Place + " '" + Given + "' where the register map says '" + Expected +
         "': a trace of another register map";
}

class Reader {
 public:
  explicit Reader(DeviceTrace &Trace) : T_(Trace) {}

  // One line of the log, without its end; "" when it is fine.
  std::string Line(std::string Text, uint64_t Number) {
    if (!Text.empty() && Text.back() == '\r') Text.pop_back();
    std::smatch Match;
    if (std::regex_search(Text, Match, kPrefix)) Text = Text.substr((size_t)Match.length(0));
    if (Text.rfind("tx410_", 0) != 0) {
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
      if (!std::regex_match(Rest, kUpdate)) Problem = "not a display update as the device writes one";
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
    std::smatch Match;
    if (!std::regex_match(Rest, Match, kBar1) || (Match[2] == "<=") != Write)
      return "not a BAR 1 access as the device writes one";
    const uint32_t Offset = Hex(Match[1]);
    const std::string Problem =
        NameProblem(Match[4], RegisterName(Offset), "BAR 1 offset 0x" + Match[1].str());
    if (!Problem.empty()) return Problem;
    T_.Accesses.emplace_back(Write ? TraceKind::Write : TraceKind::Read, Offset, Hex(Match[3]));
    T_.Lines.push_back(Number);
    T_.Hdmi.emplace_back();
    LastWasAccess_ = true;
    return "";
  }

  // An HDMI access comes right after the HDMI_PORT access that made it, and says what its word
  // says.
  std::string Hdmi(bool Write, const std::string &Rest) {
    std::smatch Match;
    if (!std::regex_match(Rest, Match, kHdmi) || (Match[2] == "<=") != Write)
      return "not an HDMI core access as the device writes one";
    const uint8_t Index = (uint8_t)Hex(Match[1]), Value = (uint8_t)Hex(Match[3]);
    const std::string Problem =
        NameProblem(Match[4], HdmiRegisterName(Index), "HDMI core index 0x" + Match[1].str());
    if (!Problem.empty()) return Problem;
    if (!LastWasAccess_ || T_.Hdmi.back() || T_.Accesses.back().Offset != HDMI_PORT::Offset ||
        (T_.Accesses.back().Kind == TraceKind::Write) != Write)
      return std::string("an HDMI core ") + (Write ? "write" : "read") +
             " that does not follow an HDMI_PORT " + (Write ? "write" : "read");
    const uint32_t Word = (uint32_t)T_.Accesses.back().Value;
    if (HDMI_PORT::Index::Get(Word) != Index || HDMI_PORT::Data::Get(Word) != Value)
      return "an HDMI core access that is not the one its HDMI_PORT word makes";
    T_.Hdmi.back() = HdmiAccess{Write, Index, Value};
    return "";
  }

  DeviceTrace &T_;
  bool LastWasAccess_ = false;  // the line before was a BAR 1 access
};

}  // namespace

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
  if (Lines.Events == 0)
    return "none of its " + std::to_string(Number) +
           " lines is an event of the TX410 device: not a device trace (QEMU writes them with -trace "
           "'tx410_*')";
  return "";
}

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
      ReadPending = false;
    }
  }
  return Made;
}

}  // namespace tav410tool

/*
 * Lists a QEMU device trace, or holds it against what the driver does in the host simulation. Both
 * commands first read and parse the log through ReadTraceFile, and a failure there returns before
 * anything is written to the output. The comparison then runs the same mode sets in a
 * DriverSession, reduces the events to BAR 1 accesses, and hands both sides to CompareTraces. Its
 * result indexes into the two sides, so the per-access vectors of a side must stay parallel. A cut
 * or differing trace is written out with its place in the host's sequence and returned as a
 * failure; an equal one ends in a table of counts.
 */
#include "DeviceTraceCommand.h"

#include <cstdio>
#include <iterator>
#include <sstream>

#include "DriverSession.h"
#include "FileBytes.h"
#include "Progress.h"
#include "Tav410Host.h"
#include "TraceComparison.h"
#include "TraceCsv.h"
#include "TraceListing.h"

namespace tav410tool {

namespace {

// The file's text, or standard input's for "-". Empty on success, else what failed.
std::string ReadInput(const Invocation &Call, const std::string &File, std::string &Text) {
  // Standard input reports no failure here: an empty stream gives an empty Text, which
  // ReadDeviceTrace then rejects as a log without any event of the device.
  if (File == "-") {
    Text.assign(std::istreambuf_iterator<char>(Call.In), std::istreambuf_iterator<char>());
    return "";
  }
  std::vector<uint8_t> Bytes;
  const std::string Problem = ReadFileBytes(File, Bytes);
  Text.assign(Bytes.begin(), Bytes.end());
  return Problem;
}

std::string ReadTraceFile(const Invocation &Call, const std::string &File, DeviceTrace &Trace) {
  std::string Text;
  const std::string Problem = ReadInput(Call, File, Text);
  if (!Problem.empty()) return Problem;
  const std::string Bad = ReadDeviceTrace(Text, Trace);
  return Bad.empty() ? "" : (File == "-" ? "standard input" : File) + ", " + Bad;
}

// The modes the compared sequence sets after Start's own mode 0: each other mode, then 0 again.
std::vector<uint32_t> ComparedModes() {
  // With a TAV410_MODE_COUNT of 4 this gives 1, 2, 3, 0. The closing 0 sets mode 0 from another
  // mode, which Start's own mode set does not do.
  std::vector<uint32_t> Modes;
  for (uint32_t Mode = 1; Mode < TAV410_MODE_COUNT; Mode++) Modes.push_back(Mode);
  Modes.push_back(0);
  return Modes;
}

// The host simulation's side: Start, then ComparedModes(); each BAR 1 access numbered as the
// host's listing numbers it, with the stretch and phase of the driver it falls in.
struct HostSide {
  // BAR 1 accesses only. Section and Phase have one entry for each of them, at the same index.
  ComparedSide Side;
  std::vector<size_t> Section;  // of each access, into Sections
  std::vector<std::string> Phase;
  std::vector<std::string> Sections;
};

// Runs the whole sequence first and notes where each stretch ends, then walks the events once to
// sort the accesses into stretches and phases.
std::string TraceHostSequence(HostSide &Host) {
  DriverSession Session;
  std::string Problem = Session.LoadAndStart();
  if (!Problem.empty()) return Problem;
  const size_t StartEnd = Session.Mark();
  // Ends[K] is the event index just past stretch K, parallel to Sections. The bring-up's end is
  // sought now, while the events hold Start alone. If nothing follows the bring-up, both ends are
  // equal and the mode set's stretch is empty.
  std::vector<size_t> Ends = {EndOfBringUp(Session.Events()), StartEnd};
  Host.Sections = {"Start: bring-up", "Start: mode set of mode 0"};
  for (uint32_t Mode : ComparedModes()) {
    if (EFI_ERROR(Session.SetMode(Mode))) return "SetMode(" + std::to_string(Mode) + ") failed";
    Ends.push_back(Session.Mark());
    Host.Sections.push_back("SetMode(" + std::to_string(Mode) + ")");
  }
  const std::vector<tx410::Tx410TraceRecord> Events = Session.Events();
  uint64_t Number = 0;
  uint8_t Phase = 0;
  size_t Section = 0;
  // An end is exclusive: with Ends {40, 90}, event 39 is in stretch 0 and event 40 in stretch 1.
  // The inner loop is a while so that an empty stretch is stepped over at once; the last stretch
  // is never left.
  for (size_t I = 0; I < Events.size(); I++) {
    while (Section + 1 < Ends.size() && I >= Ends[Section]) Section++;
    const tx410::Tx410TraceRecord &R = Events[I];
    // A phase marker is an event of its own and holds for the accesses after it until the next
    // marker.
    if (R.Kind == tx410::TraceKind::Phase) Phase = (uint8_t)R.Value;
    if (!R.IsAccess()) continue;
    // Counted before the BAR is looked at, so a frame-buffer access uses up a number too and the
    // BAR 1 numbers may have gaps.
    Number++;
    if (R.Bar != 1) continue;  // the device traces no frame-buffer access
    Host.Side.Accesses.push_back(R);
    Host.Side.Numbers.push_back(Number);
    Host.Section.push_back(Section);
    Host.Phase.push_back(PhaseName(Phase));
  }
  Host.Side.Hdmi = HdmiAccessesOf(Host.Side.Accesses);
  return "";
}

// The device's trace holds BAR 1 accesses alone, so its numbers run from 1 without gaps.
ComparedSide DeviceSide(const DeviceTrace &Trace) {
  ComparedSide Side{Trace.Accesses, Trace.Hdmi, {}};
  for (uint64_t I = 1; I <= Trace.Accesses.size(); I++) Side.Numbers.push_back(I);
  return Side;
}

// Digits is the least width, filled with zeros: Hex(5, 2) gives "0x05".
std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

// Access I of a side as a listing line, with the HDMI core access it made.
std::string SideAccessLine(const ComparedSide &S, size_t I) {
  if (I >= S.Accesses.size()) return "(no more accesses: its trace ends here)";
  TraceLine Line{AccessText(S.Accesses[I])};
  Line.Offset = S.Accesses[I].Offset;
  Line.FirstAccess = Line.LastAccess = S.Numbers[I];
  if (const std::optional<HdmiAccess> &H = S.Hdmi[I])
    Line.Text += "  (" + HdmiRegisterText(H->Index) + (H->Write ? " <= " : " => ") + Hex(H->Value, 2) + ")";
  return ListingLine(Line);
}

// Gives the stretch, then the phase if it has a name. An index past the end is placed after the
// last stretch instead of being looked up.
std::string PlaceOnHost(const HostSide &Host, size_t I) {
  if (I >= Host.Side.Accesses.size())
    return "after " + Host.Sections.back() + ", where the host's trace ends";
  const std::string &Phase = Host.Phase[I];
  return Host.Sections[Host.Section[I]] + (Phase.empty() ? "" : ", " + Phase);
}

// C.Equal counts paired items, and an item may cover a run of accesses; C.HostAccess and
// C.DeviceAccess are indexes of single accesses.
void WriteDifference(std::ostream &Out, const HostSide &Host, const ComparedSide &Device,
                     const DeviceTrace &Trace, const TraceComparison &C) {
  const size_t Context = 3;
  if (C.Equal > 0) {
    Out << "## the last accesses alike on both sides, as the host has them\n";
    // The test keeps the unsigned subtraction from wrapping: 10 alike items show 7 to 9, and 2
    // show 0 and 1.
    for (size_t I = C.Equal > Context ? C.Equal - Context : 0; I < C.Equal; I++) {
      const ComparedItem &Item = C.Host[I];
      Out << "  host    " << SideAccessLine(Host.Side, Item.First);
      if (Item.Polls != 0)
        Out << "  [a vertical-sync poll; " << Item.Polls << " here, " << C.Device[I].Polls
            << " on the device]";
      Out << "\n";
    }
  }
  // A poll's access says so, with how many alike polls the run it opens has on that side.
  auto InPolls = [&C](const std::vector<ComparedItem> &Items) -> std::string {
    // C.Equal is also the index of the first item not paired, which a side that has ended does not
    // have.
    if (C.Equal >= Items.size() || Items[C.Equal].Polls == 0) return "";
    return "  [in a run of " + std::to_string(Items[C.Equal].Polls) + " vertical-sync polls]";
  };
  Out << "## the first access that differs: " << PlaceOnHost(Host, C.HostAccess) << "\n";
  Out << "  host    " << SideAccessLine(Host.Side, C.HostAccess) << InPolls(C.Host) << "\n";
  Out << "  device  " << SideAccessLine(Device, C.DeviceAccess) << InPolls(C.Device);
  if (C.DeviceAccess < Trace.Lines.size()) Out << "  [line " << Trace.Lines[C.DeviceAccess] << "]";
  Out << "\n";
}

// Accesses and polls of each stretch of the sequence on either side, from the paired items.
void WriteSummary(std::ostream &Out, const HostSide &Host, const TraceComparison &C) {
  struct Counts {
    uint64_t HostAccesses = 0, DeviceAccesses = 0, HostPolls = 0, DevicePolls = 0;
  };
  std::vector<Counts> Rows(Host.Sections.size());
  for (size_t I = 0; I < C.Equal; I++) {
    // The device's log has no stretches, so its counts go to the stretch in which the paired host
    // item begins.
    Counts &Row = Rows[Host.Section[C.Host[I].First]];
    // End is exclusive: an item from 10 to 14 counts 4 accesses.
    Row.HostAccesses += C.Host[I].End - C.Host[I].First;
    Row.DeviceAccesses += C.Device[I].End - C.Device[I].First;
    Row.HostPolls += C.Host[I].Polls;
    Row.DevicePolls += C.Device[I].Polls;
  }
  char Line[160];
  std::snprintf(Line, sizeof(Line), "%-26s %14s %14s %11s %11s\n", "BAR 1 accesses", "host", "device",
                "host polls", "device polls");
  Out << Line;
  for (size_t S = 0; S < Rows.size(); S++) {
    std::snprintf(Line, sizeof(Line), "%-26s %14llu %14llu %11llu %11llu\n", Host.Sections[S].c_str(),
                  (unsigned long long)Rows[S].HostAccesses, (unsigned long long)Rows[S].DeviceAccesses,
                  (unsigned long long)Rows[S].HostPolls, (unsigned long long)Rows[S].DevicePolls);
    Out << Line;
  }
}

}  // namespace

int ListDeviceTrace(const Invocation &Call, const std::string &File, bool Csv) {
  DeviceTrace Trace;
  const std::string Problem = ReadTraceFile(Call, File, Trace);
  if (!Problem.empty()) return Call.Failure(Problem);
  if (Csv) {
    Call.Out << kTraceCsvHeader << "\n";
    // The CSV gets the accesses only; display updates appear in the listing alone.
    WriteTraceCsv(Call.Out, Trace.Accesses, 0, Trace.Accesses.size());
    return kExitOk;
  }
  // Each display update stands before the first line of the accesses that came after it.
  std::vector<TraceLine> Lines;
  size_t Update = 0;
  // Update is a cursor kept between calls, so each display update is listed once, in the order of
  // the trace.
  auto UpdatesUpTo = [&](uint64_t Accesses) {
    for (; Update < Trace.Updates.size() && Trace.Updates[Update].AccessesBefore <= Accesses; Update++)
      Lines.push_back({"display update: " + Trace.Updates[Update].Text});
  };
  for (TraceLine &Line : AnnotateTrace(Trace.Accesses)) {
    // An update with 5 accesses before it goes in front of the line that starts at access 6. If
    // one line covers accesses 4 to 9, the update waits for the line after it.
    UpdatesUpTo(Line.FirstAccess - 1);
    Lines.push_back(std::move(Line));
  }
  // Updates after the start of the last line are still pending here.
  UpdatesUpTo(UINT64_MAX);
  uint64_t Hdmi = 0;
  for (const std::optional<HdmiAccess> &H : Trace.Hdmi) Hdmi += H ? 1 : 0;
  std::ostringstream Title;
  Title << "the device's trace " << File << ": " << Trace.Accesses.size() << " BAR 1 accesses";
  if (!Trace.Lines.empty()) Title << " (lines " << Trace.Lines.front() << "-" << Trace.Lines.back() << ")";
  Title << ", " << Hdmi << " HDMI core accesses, " << Trace.Updates.size() << " display updates";
  WriteListing(Call.Out, Title.str(), Lines);
  return kExitOk;
}

int CompareDeviceTrace(const Invocation &Call, const std::string &File) {
  DeviceTrace Trace;
  std::string Problem = ReadTraceFile(Call, File, Trace);
  if (!Problem.empty()) return Call.Failure(Problem);
  Progress Steps(Call.Err, Call.Interactive, 1);
  Steps.Step("tracing the same mode sets in the host simulation");
  HostSide Host;
  Problem = TraceHostSequence(Host);
  // Ends the progress step before the result is looked at, so a failed simulation ends it too.
  Steps.Done();
  if (!Problem.empty()) return Call.Failure(Problem);
  const ComparedSide Device = DeviceSide(Trace);
  const TraceComparison C = CompareTraces(Host.Side, Device);
  Call.Out << "# the device's trace " << File << " against the host simulation's: Start";
  for (uint32_t Mode : ComparedModes()) Call.Out << ", SetMode(" << Mode << ")";
  Call.Out << "\n";
  // Cut is handled before Differs because the message is another one: all the device has is alike,
  // and only the rest is absent.
  if (C.Cut) {
    // Nothing differs: the trace stops where the host's goes on.
    const std::string Ends =
        "the device's trace ends after access " + std::to_string(Trace.Accesses.size()) +
        (Trace.Lines.empty() ? "" : " (line " + std::to_string(Trace.Lines.back()) + ")") + ", in " +
        PlaceOnHost(Host, C.LastAlike);
    Call.Out << "## " << Ends << "; the host's goes on with\n";
    Call.Out << "  host    " << SideAccessLine(Host.Side, C.HostAccess) << "\n";
    return Call.Failure(Ends + ", alike up to there; the host's goes on with its access " +
                        std::to_string(Host.Side.Numbers[C.HostAccess]) + " in " +
                        PlaceOnHost(Host, C.HostAccess) + ": the trace is cut short");
  }
  if (C.Differs) {
    WriteDifference(Call.Out, Host, Device, Trace, C);
    // C.DeviceAccess counts from 0 and the listing from 1, so index 41 is reported as device
    // access 42. An index past the trace has no log line to name.
    const std::string Where = C.DeviceAccess < Trace.Lines.size()
                                  ? "device access " + std::to_string(C.DeviceAccess + 1) + " (line " +
                                        std::to_string(Trace.Lines[C.DeviceAccess]) + ")"
                                  : "the end of the device's trace";
    return Call.Failure("the device's trace differs from the host simulation's in " +
                        PlaceOnHost(Host, C.HostAccess) + ", at " + Where);
  }
  WriteSummary(Call.Out, Host, C);
  Call.Out << "equal, access by access: runs of VSYNC_STATUS reads and of alike vertical-sync polls "
              "counted as one, DC0_CONTROL bit 11 not compared\n";
  return kExitOk;
}

}  // namespace tav410tool

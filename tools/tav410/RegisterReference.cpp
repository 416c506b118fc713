/*
 * Replays each mode set in the host simulation, sorts the register writes it finds, and prints
 * them as a Markdown reference. CollectWrites fills one WriteMap for BAR 1 and one for the HDMI
 * core, keyed by register, then by phase and entry, then by run. WriteSpace walks a register table
 * and looks each register up in its map, so registers that were not written appear too. The maps
 * must be complete before printing starts, because WriteRegister compares the modes with each
 * other.
 */
#include "RegisterReference.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "ModeSetTrace.h"
#include "Tav410Host.h"
#include "TraceAnnotator.h"
#include "TraceListing.h"
#include "Tx410RegisterTable.h"
#include "Tx410Registers.h"

namespace tav410tool {

using namespace tx410;

namespace {

// More values than this are counted, not listed.
constexpr size_t kMostValuesListed = 16;
// An array register with more entries than this is summed up, not listed entry by entry.
constexpr uint32_t kMostEntriesListed = 32;

// Where the driver's writes are sorted: the bring-up, and each mode's mode set.
constexpr size_t kBringUp = TAV410_MODE_COUNT;
// The modes take the slots from 0 and the bring-up the one after them: with modes 0 to 3, kBringUp
// is 4 and a row has 5 slots.
constexpr size_t kRuns = TAV410_MODE_COUNT + 1;

// Digits is a minimum width filled with zeros, so Hex(0x1F, 6) gives 0x00001F; a longer value is
// not cut.
std::string Hex(uint64_t Value, int Digits) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

// One register (one entry of an array register) in one phase.
struct Row {
  uint8_t Phase;
  uint32_t Entry;
  // Phase is compared first, so a map of rows runs phase by phase with entries ascending.
  // ArrayText depends on this order to find the first and last entry.
  bool operator<(const Row &Other) const {
    return std::tie(Phase, Entry) < std::tie(Other.Phase, Other.Entry);
  }
};

// The values written, in the order each was first written, and how often.
struct Values {
  std::vector<std::pair<uint32_t, uint64_t>> Written;
  // A repeated value raises its count and keeps its place: writing 5, 7, 5 leaves {5, 2}, {7, 1}.
  void Add(uint32_t Value) {
    for (auto &V : Written) {
      if (V.first == Value) {
        V.second++;
        return;
      }
    }
    Written.push_back({Value, 1});
  }
  bool operator==(const Values &Other) const { return Written == Other.Written; }
};

// Per register, per row, per run (mode 0..3, the bring-up) what was written.
using WriteMap = std::map<const RegisterInfo *, std::map<Row, std::vector<Values>>>;

// Writes to a place the register table does not know arrive with a null Register and are dropped.
void Record(WriteMap &Writes, const RegisterInfo *Register, uint8_t Phase, uint32_t Entry, size_t Run,
            uint32_t Value) {
  if (Register == nullptr) return;
  std::vector<Values> &Runs = Writes[Register][Row{Phase, Entry}];
  // Gives each new row a slot for every run, so readers can index any run; an empty Written means
  // that run did not write the row.
  Runs.resize(kRuns);
  Runs[Run].Add(Value);
}

// The BAR 1 writes of Events[From, To) as the device received them, and the HDMI core writes
// the annotator folds out of HDMI_PORT.
void CollectWrites(const std::vector<Tx410TraceRecord> &Events, size_t From, size_t To, size_t Run,
                   WriteMap &Bar1, WriteMap &Hdmi) {
  // Phase stays 0 until a phase record inside the range changes it; marks before From are not
  // seen.
  uint8_t Phase = 0;
  for (size_t I = From; I < To; I++) {
    const Tx410TraceRecord &R = Events[I];
    if (R.Kind == TraceKind::Phase) Phase = (uint8_t)R.Value;
    if (R.Kind != TraceKind::Write || R.Bar != 1) continue;
    uint32_t Entry = 0;
    const RegisterInfo *Register = FindBar1Register(R.Offset, &Entry);
    Record(Bar1, Register, Phase, Entry, Run, (uint32_t)R.Value);
  }
  // The annotator gets the whole trace together with the range, and its lines carry their own
  // phase, so this loop tracks none.
  for (const TraceLine &Line : AnnotateTrace(Events, nullptr, From, To)) {
    if (!Line.HdmiWrite) continue;
    uint32_t Entry = 0;
    const RegisterInfo *Register = FindHdmiRegister(Line.HdmiIndex, &Entry);
    Record(Hdmi, Register, Line.Phase, Entry, Run, Line.HdmiValue);
  }
}

// The address space a register belongs to. It decides the width of printed numbers, the distance
// between array entries and which field decoder is used.
struct Space {
  bool Hdmi;
  int Digits;  // of a value
};

// Gives the value in code quotes, then any name the table has for that exact word, then the
// decoded fields if there are any.
std::string ValueText(const RegisterInfo &Register, Space S, uint32_t Entry, uint32_t Value) {
  std::string Text = "`" + Hex(Value, S.Digits) + "`";
  for (size_t I = 0; I < Register.ValueCount; I++) {
    if (Register.Values[I].Word == Value) Text += std::string(" ") + Register.Values[I].Name;
  }
  // BAR 1 entries lie 4 bytes apart, HDMI core entries one index apart: entry 3 of a BAR 1
  // register at 0x100 is decoded at 0x10C.
  const std::string Fields = S.Hdmi ? DecodeHdmiFields((uint8_t)(Register.Place + Entry), (uint8_t)Value)
                                    : DecodeFields(Register.Place + Entry * 4ull, Value);
  return Fields.empty() ? Text : Text + " " + Fields;
}

// The values as list items; one item that counts them where they are too many to list.
std::vector<std::string> ValueItems(const RegisterInfo &Register, Space S, uint32_t Entry, const Values &V) {
  // The list returned is never empty, so a run without writes still prints a word after its label.
  if (V.Written.empty()) return {"nothing"};
  uint64_t Writes = 0;
  for (const auto &W : V.Written) Writes += W.second;
  // The limit applies to distinct values, not writes: 16 values written 100 times are listed, 17
  // become a single counting item.
  if (V.Written.size() > kMostValuesListed)
    return {std::to_string(Writes) + " writes of " + std::to_string(V.Written.size()) + " values"};
  std::vector<std::string> Items;
  for (const auto &W : V.Written) {
    Items.push_back(ValueText(Register, S, Entry, W.first));
    if (W.second > 1) Items.back() += " (" + std::to_string(W.second) + " times)";
  }
  return Items;
}

// "- Label: item; item", or the items below the label where there are more than two.
void WriteItems(std::ostream &Out, const std::string &Indent, const std::string &Label,
                const std::vector<std::string> &Items) {
  Out << Indent << "- " << Label << ":";
  if (Items.size() <= 2) {
    for (size_t I = 0; I < Items.size(); I++) Out << (I == 0 ? " " : "; ") << Items[I];
    Out << "\n";
    return;
  }
  Out << "\n";
  for (const std::string &Item : Items) Out << Indent << "  - " << Item << "\n";
}

// An array too long to list entry by entry, in one phase of one run: the entries written,
// with the first and the last value.
std::string ArrayText(const RegisterInfo &Register, Space S, const std::map<Row, std::vector<Values>> &Rows,
                      uint8_t Phase, size_t Run) {
  const Row *First = nullptr, *Last = nullptr;
  uint64_t Entries = 0;
  for (const auto &[Key, Runs] : Rows) {
    // Another run may have created this row, so a row without writes in this run neither counts
    // nor marks an end of the range.
    if (Key.Phase != Phase || Runs[Run].Written.empty()) continue;
    if (First == nullptr) First = &Key;
    Last = &Key;
    Entries++;
  }
  if (First == nullptr) return "nothing";
  const Values &Low = Rows.at(*First)[Run], &High = Rows.at(*Last)[Run];
  return std::to_string(Entries) + " entries, " +
         ValueText(Register, S, First->Entry, Low.Written.front().first) + " in entry " +
         std::to_string(First->Entry) + " to " +
         ValueText(Register, S, Last->Entry, High.Written.back().first) + " in entry " +
         std::to_string(Last->Entry);
}

// Mode indexes the driver's mode table, so kBringUp must not be passed. Mode 1 gives "mode 1 (800
// x 600)".
std::string ModeName(size_t Mode) {
  const TAV410_VIDEO_MODE &M = mTav410VideoModes[Mode];
  return "mode " + std::to_string(Mode) + " (" + std::to_string(M.HorizontalResolution) + " x " +
         std::to_string(M.VerticalResolution) + ")";
}

std::string PlaceText(const RegisterInfo &Register, Space S) {
  // The end of the range is the place of the last entry: 4 entries from BAR 1 offset 0x100 end at
  // 0x100 + 3 * 4, printed as 0x000100-0x00010C (4 entries).
  const uint64_t Stride = S.Hdmi ? 1 : 4;
  std::string Text = Hex(Register.Place, S.Hdmi ? 2 : 6);
  if (Register.Entries > 1)
    Text += "-" + Hex(Register.Place + (Register.Entries - 1) * Stride, S.Hdmi ? 2 : 6) + " (" +
            std::to_string(Register.Entries) + " entries)";
  return Text;
}

// Null stands for a register without writes. The set drops the repeats that come from several
// entries and sorts the phases by number.
std::string PhasesText(const std::map<Row, std::vector<Values>> *Rows) {
  if (Rows == nullptr) return "-";
  std::set<uint8_t> Phases;
  for (const auto &R : *Rows) Phases.insert(R.first.Phase);
  std::string Text;
  for (uint8_t Phase : Phases) Text += (Text.empty() ? "" : ", ") + PhaseName(Phase);
  return Text;
}

// Only a Number of one bit is called a flag; a Bits field keeps its name at any width.
const char *KindText(const FieldInfo &F) {
  switch (F.Kind) {
    case FieldKind::Number:
      return F.High == F.Low ? "flag" : "number";
    case FieldKind::Bits:
      return "bit pattern";
    default:
      return "view of the bits above";
  }
}

// Prints one register's section: place, fields, named words, then its writes. Each row of writes
// takes one of three forms: bring-up, the same in every mode, or mode by mode.
void WriteRegister(std::ostream &Out, const RegisterInfo &Register, Space S, const WriteMap &Writes) {
  Out << "### " << Register.Name << "\n\n";
  Out << (S.Hdmi ? "HDMI core index " : "BAR 1 offset ") << PlaceText(Register, S);
  if (Register.FieldCount == 0 && Register.ValueCount == 0) Out << "; no fields named";
  Out << "\n\n";
  if (Register.FieldCount != 0) {
    Out << "| Bits | Field | Kind |\n|---|---|---|\n";
    for (size_t I = 0; I < Register.FieldCount; I++) {
      const FieldInfo &F = Register.Fields[I];
      Out << "| "
          << (F.High == F.Low ? std::to_string(F.High) : std::to_string(F.High) + ":" + std::to_string(F.Low))
          << " | " << F.Name << " | " << KindText(F) << " |\n";
    }
    Out << "\n";
  }
  for (size_t I = 0; I < Register.ValueCount; I++) {
    Out << (I == 0 ? "Words with a name: " : ", ") << "`" << Hex(Register.Values[I].Word, S.Digits) << "` "
        << Register.Values[I].Name;
  }
  if (Register.ValueCount != 0) Out << "\n\n";

  // The map is keyed by address, so Register must be the table's own element; a copy would look
  // like a register nobody writes.
  const auto Found = Writes.find(&Register);
  if (Found == Writes.end()) {
    Out << "Neither the bring-up nor a mode set writes it.\n\n";
    return;
  }
  Out << "Written:\n\n";
  const std::map<Row, std::vector<Values>> &Rows = Found->second;
  const bool Summarised = Register.Entries > kMostEntriesListed;
  std::set<uint8_t> PhasesDone;
  for (const auto &RowRuns : Rows) {
    const Row &Key = RowRuns.first;
    const std::vector<Values> &Runs = RowRuns.second;
    // ArrayText covers all entries of a phase at once, so only the first row of each phase prints.
    // A 256-entry array written in one phase has up to 256 rows but gets one item.
    if (Summarised && !PhasesDone.insert(Key.Phase).second) continue;
    std::string Where = PhaseName(Key.Phase);
    if (Register.Entries > 1 && !Summarised) Where += ", entry " + std::to_string(Key.Entry);
    // The items of one run: its values, or for a long array its range of entries.
    auto Items = [&](size_t Run) {
      return Summarised ? std::vector<std::string>{ArrayText(Register, S, Rows, Key.Phase, Run)}
                        : ValueItems(Register, S, Key.Entry, Runs[Run]);
    };
    // A row the bring-up wrote is printed from that run alone, without going through the modes.
    if (!Runs[kBringUp].Written.empty()) {
      WriteItems(Out, "", Where + " (once, in Start)", Items(kBringUp));
      continue;
    }
    bool Same = true;
    // Modes are alike when their printed items match mode 0's. For a long array that means the
    // number of entries and both ends with their values; a mode that writes nothing shows
    // "nothing" and so differs from one that writes.
    for (size_t Mode = 1; Mode < TAV410_MODE_COUNT; Mode++) Same = Same && Items(Mode) == Items(0);
    if (Same) {
      WriteItems(Out, "", Where + ", every mode", Items(0));
      continue;
    }
    Out << "- " << Where << ":\n";
    for (size_t Mode = 0; Mode < TAV410_MODE_COUNT; Mode++)
      WriteItems(Out, "  ", ModeName(Mode), Items(Mode));
  }
  Out << "\n";
}

// Prints the summary table first, then the sections its links lead to, both in table order.
void WriteSpace(std::ostream &Out, const char *Title, RegisterTable Table, Space S, const WriteMap &Writes) {
  Out << "## " << Title << "\n\n";
  Out << "| " << (S.Hdmi ? "Index" : "Offset") << " | Register | Written in |\n|---|---|---|\n";
  for (const RegisterInfo &Register : Table) {
    const auto Found = Writes.find(&Register);
    std::string Anchor = Register.Name;
    // Markdown renderers commonly put heading anchors in lower case, so the link has to match the
    // "###" heading that way. The cast is needed because tolower is undefined for negative char
    // values.
    for (char &C : Anchor) C = (char)std::tolower((unsigned char)C);
    Out << "| " << PlaceText(Register, S) << " | [" << Register.Name << "](#" << Anchor << ") | "
        << PhasesText(Found == Writes.end() ? nullptr : &Found->second) << " |\n";
  }
  Out << "\n";
  for (const RegisterInfo &Register : Table) WriteRegister(Out, Register, S, Writes);
}

}  // namespace

std::string WriteRegisterReference(std::ostream &Out) {
  WriteMap Bar1, Hdmi;
  for (uint32_t Mode = 0; Mode < TAV410_MODE_COUNT; Mode++) {
    ModeSetTrace Trace;
    const std::string Problem = TraceModeSet(Mode, Trace);
    // Nothing has gone to Out yet, so a failed trace leaves no partial reference behind.
    if (!Problem.empty()) return Problem;
    // Every trace begins with a fresh Start, so the bring-up is taken from one of them only;
    // taking it each time would multiply the write counts.
    if (Mode == 0) CollectWrites(Trace.Events, 0, Trace.BringUpEnd, kBringUp, Bar1, Hdmi);
    // For mode 0 this range begins right after the bring-up. For the others it begins after Start,
    // so the mode set Start does itself is not credited to them.
    CollectWrites(Trace.Events, Trace.ModeSetBegin, Trace.Events.size(), Mode, Bar1, Hdmi);
  }
  Out << "# TX410 register reference\n\n"
         "Generated from `Hardware/Tx410/Tx410RegisterList.h` and the driver's register traces in the\n"
         "host simulation by `tav410 registers`; the build writes it, and a test fails when this copy\n"
         "is stale (refresh it with `tav410 registers --out docs/registers.md`).\n\n"
         "For every BAR 1 register and every HDMI core register of the map: its place, its fields\n"
         "(bits high:low) and the words it is known by, then what the driver writes into it in each\n"
         "phase its trace marks: the bring-up, once in Start before the first mode set, and the phases\n"
         "of a mode set (power-down, HDMI transmitter, pixel clock and display channel 0, frame-buffer\n"
         "clear, power-up) in each GOP mode: mode 0 as Start sets it, modes 1 to 3 set after Start.\n"
         "A value is shown with the fields it does not leave at zero; several are listed in the order\n"
         "each was first written, with how often where more than once. HDMI core registers are written\n"
         "through HDMI_PORT and HDMI_CONTROL. `tav410 trace --bring-up --mode N` shows every access in\n"
         "its order.\n\n";
  WriteSpace(Out, "BAR 1 registers", Bar1Registers(), Space{false, 8}, Bar1);
  WriteSpace(Out, "HDMI core registers", HdmiRegisters(), Space{true, 2}, Hdmi);
  return "";
}

}  // namespace tav410tool

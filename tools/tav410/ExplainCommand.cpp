// tav410 explain LINE... | explain - | explain --log FILE: from the driver's serial lines to
// their diagnostic sites and meaning.
#include <algorithm>
#include <istream>
#include <regex>
#include <sstream>

#include "Cli.h"
#include "FileBytes.h"
#include "Library/PrintLib.h"
#include "Tav410.h"
#include "Tav410DiagnosticTable.h"

namespace tav410tool {

namespace {

// One diagnostic of the driver as the serial port shows it.
struct Report {
  Tav410SiteKind Kind;
  std::string File;
  uint32_t Number;
  std::string Status;      // as printed; empty when none was
  std::string Expression;  // an assertion's text
  uint64_t LogLine;        // where a log has it; 0 for an argument
  std::string Text;        // the diagnostic as it stands in the log
  uint64_t StatusLogLine;  // where a log has the ASSERT_EFI_ERROR line that gave Status; 0 if none
  std::string StatusText;  // that line
};

std::string Trimmed(const std::string &Text) {
  const size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

// Collects the driver's reports line by line. An ASSERT_EFI_ERROR line lends its status to
// the assertion on the next line, whether the two come in one argument or in two.
class ReportReader {
 public:
  // Whole: the line must be one diagnostic (an argument); otherwise the diagnostic may stand
  // anywhere in it, as in a serial log where the version text and the terminal's codes run
  // into it. False when the line holds none.
  bool Read(const std::string &Raw, bool Whole, uint64_t LogLine) {
    static const std::regex StartLine(R"(line:(\d{1,9}),Status:(.*))");
    static const std::regex StatusLine(R"(ASSERT_EFI_ERROR \(Status = (.*)\))");
    static const std::regex AssertLine(R"(ASSERT (\w+)\((\d{1,9})\): (.*))");
    const std::string Line = Trimmed(Whole ? Raw : WithoutTerminalCodes(Raw));
    auto Find = [&](const std::regex &Pattern, std::smatch &Match) {
      return Whole ? std::regex_match(Line, Match, Pattern) : std::regex_search(Line, Match, Pattern);
    };
    std::smatch Match;
    const Report Pending = Pending_;
    Pending_ = {};
    if (Find(StatusLine, Match)) {
      Pending_.Status = Match[1];
      Pending_.StatusLogLine = LogLine;
      Pending_.StatusText = Match[0];
      return true;
    }
    if (Find(StartLine, Match)) {
      Reports.push_back({Tav410SiteKind::Line, TAV410_SOURCE_NAME, (uint32_t)std::stoul(Match[1]),
                         Trimmed(Match[2]), "", LogLine, Match[0], 0, ""});
    } else if (Find(AssertLine, Match)) {
      Reports.push_back({Tav410SiteKind::Assertion, Match[1], (uint32_t)std::stoul(Match[2]), Pending.Status,
                         Trimmed(Match[3]), LogLine, Match[0], Pending.StatusLogLine, Pending.StatusText});
    } else {
      return false;
    }
    return true;
  }

  std::vector<Report> Reports;

 private:
  static std::string WithoutTerminalCodes(const std::string &Line) {
    static const std::regex Code("\x1b\\[[0-9;=?]*[A-Za-z]");
    return std::regex_replace(Line, Code, "");
  }

  Report Pending_{};  // the status an ASSERT_EFI_ERROR line left for the next line
};

// Whether the driver's %r could have printed Text: a status's name, or the number of a code
// that has none ("0x0", "0x8000000000000064").
bool IsStatusText(const std::string &Text) {
  static const std::regex Number("0x[0-9A-Fa-f]{1,16}");
  if (std::regex_match(Text, Number)) return true;
  // Codes 0 to 63 as warnings and as errors reach past every code that has a name.
  for (uint64_t Code = 0; Code < 64; Code++) {
    for (const EFI_STATUS Status : {ENCODE_WARNING(Code), ENCODE_ERROR(Code)}) {
      const CHAR8 *Name = EfiStatusText(Status);
      if (Name != nullptr && Text == reinterpret_cast<const char *>(Name)) return true;
    }
  }
  return false;
}

void Explain(std::ostream &Out, const Report &R, const TAV410_DIAGNOSTIC_SITE &Site) {
  if (R.StatusLogLine != 0) Out << "log line " << R.StatusLogLine << ": " << R.StatusText << "\n";
  if (R.LogLine != 0) Out << "log line " << R.LogLine << ": " << R.Text << "\n";
  Out << "site:    " << Site.File << " " << (R.Kind == Tav410SiteKind::Line ? "line:" : "line ")
      << Site.Number << " (" << Site.Name << ")\n";
  Out << "meaning: " << Site.Meaning << "\n";
  if (!R.Expression.empty()) Out << "assert:  " << R.Expression << "\n";
  if (!R.Status.empty()) {
    Out << "status:  " << R.Status;
    if (*Site.Status != 0) Out << " (" << Site.Status << ")";
    Out << "\n";
  }
}

int ExplainReports(const Invocation &Call, const std::vector<Report> &Reports) {
  for (size_t I = 0; I < Reports.size(); I++) {
    const Report &R = Reports[I];
    const TAV410_DIAGNOSTIC_SITE *Site = Tav410FindDiagnosticSite(R.File, R.Number);
    if (Site == nullptr || Site->Kind != R.Kind) {
      return Call.Failure((R.LogLine != 0 ? "log line " + std::to_string(R.LogLine) + ": " : std::string()) +
                          "the driver has no " +
                          (R.Kind == Tav410SiteKind::Line
                               ? "line:" + std::to_string(R.Number) + " report"
                               : "assertion " + R.File + "(" + std::to_string(R.Number) + ")"));
    }
    if (!R.Status.empty() && !IsStatusText(R.Status)) {
      return Call.Failure((R.LogLine != 0 ? "log line " + std::to_string(R.LogLine) + ": " : std::string()) +
                          "'" + R.Status + "' is not a status the driver prints: it prints a status's name " +
                          "(Unsupported, Device Error, ...) or a number (0x0)");
    }
    if (I != 0) Call.Out << "\n";
    Explain(Call.Out, R, *Site);
  }
  return kExitOk;
}

// A whole firmware log: the lines that are not the driver's are passed over.
int ExplainLog(const Invocation &Call, std::istream &Log, const std::string &Name) {
  ReportReader Reader;
  uint64_t Number = 0, VersionLines = 0;
  for (std::string Line; std::getline(Log, Line);) {
    Number++;
    if (Line.find(TAV410_VERSION_TEXT) != std::string::npos) VersionLines++;
    Reader.Read(Line, /*Whole=*/false, Number);
  }
  if (Log.bad()) return Call.Failure("cannot read " + Name);
  if (!Reader.Reports.empty()) return ExplainReports(Call, Reader.Reports);
  if (VersionLines == 0) return Call.Failure("no line of the driver in " + Name);
  Call.Out << Name << ": no diagnostic; the driver printed only its version text " << TAV410_VERSION_TEXT
           << " (" << VersionLines << (VersionLines == 1 ? " line" : " lines") << ")\n";
  return kExitOk;
}

}  // namespace

int ExplainCommand(const Invocation &Call) {
  const std::vector<std::string> &Lines = Call.Args.Positional;
  const bool FromStdin = std::find(Lines.begin(), Lines.end(), "-") != Lines.end();
  if (Call.Args.Has("log") || FromStdin) {
    if (Call.Args.Has("log") && !Lines.empty())
      return Call.UsageError("--log reads its lines from the file; give no lines beside it");
    if (Lines.size() > 1)
      return Call.UsageError("'-' reads a log from standard input; give no lines beside it");
    if (FromStdin) return ExplainLog(Call, Call.In, "standard input");
    const std::string Path = Call.Args.Value("log");
    std::vector<uint8_t> Bytes;
    const std::string Problem = ReadFileBytes(Path, Bytes);
    if (!Problem.empty()) return Call.Failure(Problem);
    std::istringstream Log(std::string(Bytes.begin(), Bytes.end()));
    return ExplainLog(Call, Log, Path);
  }
  if (Lines.empty()) return Call.UsageError("no serial line given");
  ReportReader Reader;
  for (const std::string &Argument : Lines) {
    std::istringstream In(Argument);
    for (std::string Line; std::getline(In, Line);) {
      if (Trimmed(Line).empty()) continue;
      if (!Reader.Read(Line, /*Whole=*/true, 0))
        return Call.UsageError("not a diagnostic line of the driver: '" + Trimmed(Line) + "'");
    }
  }
  if (Reader.Reports.empty()) return Call.UsageError("no serial line given");
  return ExplainReports(Call, Reader.Reports);
}

}  // namespace tav410tool

// tav410 explain LINE... | explain - | explain --log FILE: from the driver's serial lines to
// their diagnostic sites and meaning.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <regex>
#include <sstream>

#include "Cli.h"
#include "ExceptionDump.h"
#include "FileBytes.h"
#include "Library/PrintLib.h"
#include "Tav410DiagnosticSources.h"
#include "Tav410Host.h"

namespace tav410tool {

namespace {

// One diagnostic of the driver as the serial port shows it.
struct Report {
  Tav410SiteKind Kind;
  std::string File;
  uint32_t Number;
  std::string Status;       // as printed; empty when none was
  std::string Expression;   // an assertion's text
  uint64_t LogLine;         // where a log has it; 0 for an argument
  std::string Text;         // the diagnostic as it stands in the log
  uint64_t StatusLogLine;   // where a log has the ASSERT_EFI_ERROR line that gave Status; 0 if none
  std::string StatusText;   // that line
  bool StatusOnly = false;  // an ASSERT_EFI_ERROR line given alone: only its status is known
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
    // A status line given alone (not followed by its assertion) is read as the status it
    // names; in a log it may be the firmware's own, so only the driver's assertion takes it.
    if (Whole && !Pending.StatusText.empty() && !Find(AssertLine, Match)) AddStatusOnly(Pending);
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

  // The end of the lines given: a status line still waiting stands alone.
  void Finish(bool Whole) {
    if (Whole && !Pending_.StatusText.empty()) AddStatusOnly(Pending_);
    Pending_ = {};
  }

  std::vector<Report> Reports;

 private:
  void AddStatusOnly(const Report &Pending) {
    Report R = Pending;
    R.Kind = Tav410SiteKind::Assertion;
    R.StatusOnly = true;
    R.Text = Pending.StatusText;
    R.StatusLogLine = 0;
    R.LogLine = Pending.StatusLogLine;
    Reports.push_back(R);
  }

  static std::string WithoutTerminalCodes(const std::string &Line) {
    static const std::regex Code("\x1b\\[[0-9;=?]*[A-Za-z]");
    return std::regex_replace(Line, Code, "");
  }

  Report Pending_{};  // the status an ASSERT_EFI_ERROR line left for the next line
};

// What each standard status means, in the words of the UEFI specification's list of codes.
struct StatusMeaning {
  EFI_STATUS Status;
  const char *Macro;
  const char *Meaning;
};
constexpr StatusMeaning kStatusMeanings[] = {
    {EFI_SUCCESS, "EFI_SUCCESS", "the operation completed successfully"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR", "the image failed to load"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER", "a parameter was incorrect"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED", "the operation is not supported"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE", "the buffer was not the proper size for the request"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL",
     "the buffer is not large enough to hold the requested data"},
    {EFI_NOT_READY, "EFI_NOT_READY", "there is no data pending upon return"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR",
     "the physical device reported an error while attempting the operation"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED", "the device cannot be written to"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES", "a resource has run out (memory, most often)"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED", "an inconsistency was detected on the file system"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL", "there is no more space on the file system"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA", "the device does not contain any medium to perform the operation"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED", "the medium in the device has changed since the last access"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND", "the item was not found"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED", "access was denied"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE", "the server was not found or did not respond to the request"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING", "a mapping to a device does not exist"},
    {EFI_TIMEOUT, "EFI_TIMEOUT", "the timeout time expired"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED", "the protocol has not been started"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED", "the protocol has already been started"},
    {EFI_ABORTED, "EFI_ABORTED", "the operation was aborted"},
    {EFI_ICMP_ERROR, "EFI_ICMP_ERROR", "an ICMP error occurred during the network operation"},
    {EFI_TFTP_ERROR, "EFI_TFTP_ERROR", "a TFTP error occurred during the network operation"},
    {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR", "a protocol error occurred during the network operation"},
    {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION",
     "the function encountered an internal version that was "
     "incompatible with a version requested by the caller"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION",
     "the function was not performed due to a security violation"},
    {EFI_CRC_ERROR, "EFI_CRC_ERROR", "a CRC error was detected"},
    {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA", "the beginning or end of media was reached"},
    {EFI_END_OF_FILE, "EFI_END_OF_FILE", "the end of the file was reached"},
    {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE", "the language specified was invalid"},
    {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA",
     "the security status of the data is unknown or compromised"},
    {EFI_IP_ADDRESS_CONFLICT, "EFI_IP_ADDRESS_CONFLICT",
     "there is an address conflict in address allocation"},
    {EFI_HTTP_ERROR, "EFI_HTTP_ERROR", "an HTTP error occurred during the network operation"},
    {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH",
     "the string contained characters that could not be rendered"},
    {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE",
     "the handle was closed, but the file was not deleted"},
    {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE",
     "the handle was closed, but the data to the file was not "
     "flushed properly"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL",
     "the resulting buffer was too small, and the data "
     "was truncated"},
    {EFI_WARN_STALE_DATA, "EFI_WARN_STALE_DATA",
     "the data has not been updated within the timeframe set by local "
     "policy"},
    {EFI_WARN_FILE_SYSTEM, "EFI_WARN_FILE_SYSTEM", "the resulting buffer contains a file system"},
    {EFI_WARN_RESET_REQUIRED, "EFI_WARN_RESET_REQUIRED",
     "the operation will be processed across a system reset"},
};

// A status as the driver printed it: a name of %r, or a number (%r's for a code without a
// name, 0x%x's of a status cut to 32 bits).
struct StatusReading {
  bool Ok = false;
  EFI_STATUS Status = 0;
  std::string Form;  // for a number: "" (64 bits) or ", the 32-bit form" (the error bit is bit 31)
};

StatusReading ReadStatus(const std::string &Text) {
  static const std::regex Number("0x([0-9A-Fa-f]{1,16})");
  std::smatch Match;
  if (std::regex_match(Text, Match, Number)) {
    const uint64_t Value = std::stoull(Match[1], nullptr, 16);
    // Eight digits or fewer and bit 31 set: a 32-bit status, whose error bit is its top bit.
    if (Match[1].length() <= 8 && (Value & 0x80000000u) != 0)
      return {true, ENCODE_ERROR(Value & 0x7FFFFFFFu), ", the 32-bit form"};
    return {true, (EFI_STATUS)Value, ""};
  }
  // Codes 0 to 63 as warnings and as errors reach past every code that has a name.
  for (uint64_t Code = 0; Code < 64; Code++) {
    for (const EFI_STATUS Status : {ENCODE_WARNING(Code), ENCODE_ERROR(Code)}) {
      const CHAR8 *Name = EfiStatusText(Status);
      if (Name != nullptr && Text == reinterpret_cast<const char *>(Name)) return {true, Status, ""};
    }
  }
  return {};
}

const StatusMeaning *MeaningOf(EFI_STATUS Status) {
  for (const StatusMeaning &M : kStatusMeanings) {
    if (M.Status == Status) return &M;
  }
  return nullptr;
}

// "Unsupported", or for a number the status it is: "0x8000000000000003 = Unsupported".
std::string StatusName(const std::string &Printed, const StatusReading &Reading) {
  if (Printed.rfind("0x", 0) != 0) return Printed;
  const CHAR8 *Name = EfiStatusText(Reading.Status);
  const bool Error = (Reading.Status & MAX_BIT) != 0;
  const std::string Text = Name != nullptr
                               ? reinterpret_cast<const char *>(Name)
                               : std::string(Error ? "error " : "warning ") +
                                     std::to_string(Reading.Status & ~MAX_BIT) + ", a code without a name";
  return Printed + " = " + Text + Reading.Form;
}

// Where the site's print stands in the driver's sources, and that its number is a code.
std::string PrintedAt(const TAV410_DIAGNOSTIC_SITE &Site) {
  const std::string Enumerator =
      std::string(std::strcmp(Site.File, TAV410_GOP_SOURCE_NAME) == 0 ? "Tav410GopLine" : "Tav410Line") +
      Site.Name;
  for (const TAV410_DIAGNOSTIC_SOURCE &Source : mTav410DiagnosticSources) {
    if (Enumerator == Source.Enumerator)
      return std::string(Source.File) + ":" + std::to_string(Source.Line) + "; " +
             std::to_string(Site.Number) + " is the driver's fixed code for this site, not a source line";
  }
  return std::to_string(Site.Number) + " is the driver's fixed code for this site, not a source line";
}

// An ASSERT_EFI_ERROR line on its own: what the driver asserted, the status, and the sites
// that assert so (the ASSERT line after it names which).
void ExplainStatusOnly(std::ostream &Out, const Report &R, const StatusReading &Reading) {
  if (R.LogLine != 0) Out << "log line " << R.LogLine << ": " << R.Text << "\n";
  Out << "assert:  ASSERT_EFI_ERROR: a status the driver held not to be an error was "
      << StatusName(R.Status, Reading) << "; the ASSERT line after it names the site\n";
  const StatusMeaning *Meaning = MeaningOf(Reading.Status);
  Out << "status:  " << StatusName(R.Status, Reading);
  if (Meaning != nullptr) {
    char Value[24];
    std::snprintf(Value, sizeof(Value), "0x%llX", (unsigned long long)Reading.Status);
    Out << " (" << Meaning->Macro << ", " << Value << "): " << Meaning->Meaning;
  }
  Out << "\n";
  std::string Sites;
  for (const TAV410_DIAGNOSTIC_SITE &Site : mTav410DiagnosticSites) {
    if (Site.Kind != Tav410SiteKind::Assertion || *Site.Status == 0) continue;
    Sites += std::string(Sites.empty() ? "" : ", ") + Site.File + "(" + std::to_string(Site.Number) + ") " +
             Site.Name;
  }
  Out << "sites:   " << Sites << "\n";
}

void Explain(std::ostream &Out, const Report &R, const TAV410_DIAGNOSTIC_SITE &Site,
             const StatusReading &Reading) {
  if (R.StatusLogLine != 0) Out << "log line " << R.StatusLogLine << ": " << R.StatusText << "\n";
  if (R.LogLine != 0) Out << "log line " << R.LogLine << ": " << R.Text << "\n";
  Out << "site:    " << Site.File << " " << (R.Kind == Tav410SiteKind::Line ? "line:" : "line ")
      << Site.Number << " (" << Site.Name << ")\n";
  Out << "printed: " << PrintedAt(Site) << "\n";
  Out << "meaning: " << Site.Meaning << "\n";
  if (!R.Expression.empty()) Out << "assert:  " << R.Expression << "\n";
  if (!R.Status.empty()) {
    Out << "status:  " << StatusName(R.Status, Reading);
    if (*Site.Status != 0) Out << " (" << Site.Status << ")";
    Out << "\n";
  }
}

int ExplainReports(const Invocation &Call, const std::vector<Report> &Reports) {
  for (size_t I = 0; I < Reports.size(); I++) {
    const Report &R = Reports[I];
    const TAV410_DIAGNOSTIC_SITE *Site = R.StatusOnly ? nullptr : Tav410FindDiagnosticSite(R.File, R.Number);
    if (!R.StatusOnly && (Site == nullptr || Site->Kind != R.Kind)) {
      return Call.Failure((R.LogLine != 0 ? "log line " + std::to_string(R.LogLine) + ": " : std::string()) +
                          "the driver has no " +
                          (R.Kind == Tav410SiteKind::Line
                               ? "line:" + std::to_string(R.Number) + " report"
                               : "assertion " + R.File + "(" + std::to_string(R.Number) + ")"));
    }
    const StatusReading Reading = ReadStatus(R.Status);
    if (!R.Status.empty() && !Reading.Ok) {
      return Call.Failure((R.LogLine != 0 ? "log line " + std::to_string(R.LogLine) + ": " : std::string()) +
                          "'" + R.Status + "' is not a status the driver prints: it prints a status's name " +
                          "(Unsupported, Device Error, ...) or a number (0x0)");
    }
    if (I != 0) Call.Out << "\n";
    if (R.StatusOnly)
      ExplainStatusOnly(Call.Out, R, Reading);
    else
      Explain(Call.Out, R, *Site, Reading);
  }
  return kExitOk;
}

// A whole firmware log: the lines that are not the driver's are passed over.
// The firmware's exception dumps in it are placed in the build's images after them.
int ExplainLog(const Invocation &Call, std::istream &Log, const std::string &Name) {
  ReportReader Reader;
  uint64_t Number = 0, VersionLines = 0;
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(Log, Line);) {
    Number++;
    if (Line.find(TAV410_VERSION_TEXT) != std::string::npos) VersionLines++;
    Reader.Read(Line, /*Whole=*/false, Number);
    Lines.push_back(Line);
  }
  Reader.Finish(/*Whole=*/false);
  if (Log.bad()) return Call.Failure("cannot read " + Name);
  if (!Reader.Reports.empty()) {
    const int Status = ExplainReports(Call, Reader.Reports);
    if (Status != kExitOk) return Status;
  }
  std::ostringstream Dumps;
  bool AnyDump = false;
  const std::string Problem =
      ExplainExceptionDumps(Dumps, Lines,
                            Call.Args.Has("image") ? std::vector<std::string>{Call.Args.Value("image")}
                                                   : std::vector<std::string>{},
                            AnyDump);
  if (AnyDump) {
    if (!Reader.Reports.empty()) Call.Out << "\n";
    Call.Out << Dumps.str();
    return Problem.empty() ? kExitOk : Call.Failure(Problem);
  }
  if (!Reader.Reports.empty()) return kExitOk;
  if (VersionLines == 0) return Call.Failure("no line of the driver in " + Name);
  Call.Out << Name << ": no diagnostic; the driver printed only its version text " << TAV410_VERSION_TEXT
           << " (" << VersionLines << (VersionLines == 1 ? " line" : " lines") << ")\n";
  return kExitOk;
}

}  // namespace

int ExplainCommand(const Invocation &Call) {
  const std::vector<std::string> &Lines = Call.Args.Positional;
  const bool FromStdin = std::find(Lines.begin(), Lines.end(), "-") != Lines.end();
  if (Call.Args.Has("image") && !Call.Args.Has("log") && !FromStdin)
    return Call.UsageError("--image places a log's exception dumps: give it with --log FILE or -");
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
  Reader.Finish(/*Whole=*/true);
  if (Reader.Reports.empty()) return Call.UsageError("no serial line given");
  return ExplainReports(Call, Reader.Reports);
}

}  // namespace tav410tool

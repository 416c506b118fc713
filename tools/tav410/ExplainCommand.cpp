// tav410 explain LINE...: from a serial line of the driver to its diagnostic site and meaning.
#include <regex>
#include <sstream>

#include "Cli.h"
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
};

std::string Trimmed(const std::string &Text) {
  const size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

// Reads the reports out of Text, line by line; an ASSERT_EFI_ERROR line lends its status to
// the assertion that follows it. Empty on success, else the first line that is none of them.
std::string ReadReports(const std::string &Text, std::vector<Report> &Reports) {
  static const std::regex StartLine(R"(line:(\d{1,9}),Status:(.*))");
  static const std::regex StatusLine(R"(ASSERT_EFI_ERROR \(Status = (.*)\))");
  static const std::regex AssertLine(R"(ASSERT (\w+)\((\d{1,9})\): (.*))");
  std::istringstream In(Text);
  std::string PendingStatus;
  for (std::string Raw; std::getline(In, Raw);) {
    const std::string Line = Trimmed(Raw);
    std::smatch Match;
    if (Line.empty()) continue;
    if (std::regex_match(Line, Match, StartLine)) {
      Reports.push_back(
          {Tav410SiteKind::Line, TAV410_SOURCE_NAME, (uint32_t)std::stoul(Match[1]), Match[2], ""});
    } else if (std::regex_match(Line, Match, StatusLine)) {
      PendingStatus = Match[1];
      continue;
    } else if (std::regex_match(Line, Match, AssertLine)) {
      Reports.push_back(
          {Tav410SiteKind::Assertion, Match[1], (uint32_t)std::stoul(Match[2]), PendingStatus, Match[3]});
    } else {
      return Line;
    }
    PendingStatus.clear();
  }
  return "";
}

void Explain(std::ostream &Out, const Report &R, const TAV410_DIAGNOSTIC_SITE &Site) {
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

}  // namespace

int ExplainCommand(const Invocation &Call) {
  if (Call.Args.Positional.empty()) return Call.UsageError("no serial line given");
  std::vector<Report> Reports;
  for (const std::string &Argument : Call.Args.Positional) {
    const std::string Unread = ReadReports(Argument, Reports);
    if (!Unread.empty()) return Call.UsageError("not a diagnostic line of the driver: '" + Unread + "'");
  }
  if (Reports.empty()) return Call.UsageError("no serial line given");
  for (size_t I = 0; I < Reports.size(); I++) {
    const Report &R = Reports[I];
    const TAV410_DIAGNOSTIC_SITE *Site = Tav410FindDiagnosticSite(R.File, R.Number);
    if (Site == nullptr || Site->Kind != R.Kind) {
      return Call.Failure("the driver has no " +
                          (R.Kind == Tav410SiteKind::Line
                               ? "line:" + std::to_string(R.Number) + " report"
                               : "assertion " + R.File + "(" + std::to_string(R.Number) + ")"));
    }
    if (I != 0) Call.Out << "\n";
    Explain(Call.Out, R, *Site);
  }
  return kExitOk;
}

}  // namespace tav410tool

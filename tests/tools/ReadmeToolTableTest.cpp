// README.md's table of the tool's subcommands, held to each subcommand's --help: every usage
// that --help gives is shown, exactly, in the first cell of a row, and no row shows a usage
// that --help does not give, so the table cannot fall behind the tool.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "ToolRunner.h"

namespace {

const char *const kTableHeader = "| Subcommand | What it does |";

// The code spans of a table row's first cell, "\|" read as "|".
std::vector<std::string> FirstCellSpans(const std::string &Row) {
  std::vector<std::string> Spans;
  std::string Span;
  bool InCode = false;
  for (size_t I = 1; I < Row.size(); I++) {
    const char C = Row[I];
    if (C == '\\' && I + 1 < Row.size() && Row[I + 1] == '|') {
      if (InCode) Span += '|';
      I++;
    } else if (C == '`') {
      if (InCode) Spans.push_back(Span);
      Span.clear();
      InCode = !InCode;
    } else if (C == '|' && !InCode) {
      break;
    } else if (InCode) {
      Span += C;
    }
  }
  return Spans;
}

// The usages the table's rows show, one per code span that starts with "tav410 ".
std::vector<std::string> TableUsages(const std::string &ReadmePath) {
  std::ifstream Readme(ReadmePath);
  std::vector<std::string> Usages;
  bool InTable = false;
  for (std::string Line; std::getline(Readme, Line);) {
    if (Line == kTableHeader) {
      InTable = true;
      continue;
    }
    if (!InTable) continue;
    if (Line.rfind("|", 0) != 0) break;
    for (const std::string &Span : FirstCellSpans(Line)) {
      if (Span.rfind("tav410 ", 0) == 0) Usages.push_back(Span);
    }
  }
  return Usages;
}

// The usages of one subcommand, as the first line of its --help gives them: "tav410 rom
// [EFI...] [--out ROM] | rom --inspect ROM" is "tav410 rom [EFI...] [--out ROM]" and "tav410
// rom --inspect ROM".
std::set<std::string> HelpUsages(const std::string &Name) {
  const tooltest::ToolResult Help = tooltest::RunTool({Name, "--help"});
  const std::string Prefix = "usage: tav410 ";
  const std::string First = tooltest::SplitLines(Help.Out).at(0);
  EXPECT_EQ(First.rfind(Prefix, 0), 0u) << First;
  const std::string Usage = First.substr(Prefix.size());
  const std::string Between = " | " + Name + " ";
  std::set<std::string> Usages;
  size_t Begin = 0;
  for (size_t At; (At = Usage.find(Between, Begin)) != std::string::npos; Begin = At + Between.size()) {
    Usages.insert("tav410 " + (Begin == 0 ? "" : Name + " ") + Usage.substr(Begin, At - Begin));
  }
  Usages.insert("tav410 " + (Begin == 0 ? "" : Name + " ") + Usage.substr(Begin));
  return Usages;
}

TEST(ReadmeToolTable, ShowsEveryUsageOfEachSubcommandsHelpAndNoOther) {
  const std::vector<std::string> Shown = TableUsages(TAV410_README);
  ASSERT_FALSE(Shown.empty()) << "no row under '" << kTableHeader << "' in " << TAV410_README;
  std::map<std::string, std::set<std::string>> ShownBy;
  for (const std::string &Usage : Shown) {
    const size_t End = Usage.find(' ', 7);
    ShownBy[Usage.substr(7, End == std::string::npos ? std::string::npos : End - 7)].insert(Usage);
  }
  for (const tav410tool::Subcommand &C : tav410tool::Subcommands()) {
    EXPECT_EQ(ShownBy[C.Name], HelpUsages(C.Name))
        << TAV410_README << ": the rows of 'tav410 " << C.Name << "' against its --help";
    ShownBy.erase(C.Name);
  }
  for (const auto &[Name, Usages] : ShownBy)
    ADD_FAILURE() << TAV410_README << " shows '" << *Usages.begin() << "', and the tool has no command '"
                  << Name << "'";
}

}  // namespace

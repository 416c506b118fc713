// The driver's diagnostic sites as a table, for host tools and tests: each site's file name as
// the serial line gives it, its number, its name and what it means, made from the lists of
// Tav410Diagnostics.h. Keyed by file and number (274 is a line of Start in Tav410 and Blt's
// assertion in Tav410GraphicsOutput). The shipped image never includes it.
#pragma once

#if !defined(TAV410_HOST_BUILD)
#error "the table of diagnostic sites is for the host build only"
#endif

#include <cstdint>
#include <cstring>
#include <string>

#include "Tav410Diagnostics.h"

enum class Tav410SiteKind : uint8_t {
  Line,       // "line:%d,Status:%r" from Start
  Assertion,  // "ASSERT %a(%d): %a"
};

struct TAV410_DIAGNOSTIC_SITE {
  Tav410SiteKind Kind;
  const char *Name;
  const char *File;
  uint32_t Number;
  const char *Meaning;
  const char *Status;  // what a status printed with it is there; "" where none is printed
};

#define TAV410_SITE_ROW(Kind, Name, Number, Meaning, Status) \
  {Tav410SiteKind::Kind, #Name, TAV410_SOURCE_NAME, Number, Meaning, Status},
#define TAV410_GOP_SITE_ROW(Kind, Name, Number, Meaning, Status) \
  {Tav410SiteKind::Kind, #Name, TAV410_GOP_SOURCE_NAME, Number, Meaning, Status},
inline constexpr TAV410_DIAGNOSTIC_SITE mTav410DiagnosticSites[] = {
    TAV410_DIAGNOSTIC_SITES(TAV410_SITE_ROW) TAV410_GOP_DIAGNOSTIC_SITES(TAV410_GOP_SITE_ROW)};
#undef TAV410_GOP_SITE_ROW
#undef TAV410_SITE_ROW

// The site at File's Number, or nullptr.
inline const TAV410_DIAGNOSTIC_SITE *Tav410FindDiagnosticSite(const std::string &File, uint32_t Number) {
  for (const TAV410_DIAGNOSTIC_SITE &Site : mTav410DiagnosticSites) {
    if (File == Site.File && Number == Site.Number) {
      return &Site;
    }
  }
  return nullptr;
}

// What the driver prints at a site, for tests to expect: "Tav410(736)" as an assertion names
// its place, an assertion's line, the two lines of a failed ASSERT_EFI_ERROR, and Start's
// "line:274,Status:Device Error\n".
inline std::string Tav410SiteTag(TAV410_LINE Line) {
  return std::string(TAV410_SOURCE_NAME) + "(" + std::to_string((int)Line) + ")";
}
inline std::string Tav410SiteTag(TAV410_GOP_LINE Line) {
  return std::string(TAV410_GOP_SOURCE_NAME) + "(" + std::to_string((int)Line) + ")";
}
inline std::string Tav410StartLine(TAV410_LINE Line, const std::string &StatusText) {
  return "line:" + std::to_string((int)Line) + ",Status:" + StatusText + "\n";
}
template <typename SiteLine>
std::string Tav410AssertLine(SiteLine Line, const std::string &Expression) {
  return "ASSERT " + Tav410SiteTag(Line) + ": " + Expression + "\n";
}
inline std::string Tav410AssertEfiErrorLines(TAV410_LINE Line, const std::string &StatusText) {
  return "\nASSERT_EFI_ERROR (Status = " + StatusText + ")\n" + Tav410AssertLine(Line, "!EFI_ERROR (Status)");
}

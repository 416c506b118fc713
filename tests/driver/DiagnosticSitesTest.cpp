// The numbers of the driver's diagnostic sites, as board logs know them: the one place the
// tests write them down. Every other test names a site by its enumerator.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "Tav410DiagnosticTable.h"

namespace {

// Two tests pin the driver's site table from both sides. The first walks a fixed list, looks each
// row up by file name and number, and compares name and kind, then checks that three enumerators
// format to the same numbers. The second walks the table itself and shows that no pair of file and
// number occurs twice. Together with the size check, this means the table holds exactly the 19
// sites listed here.
TEST(DiagnosticSites, EachSiteHasItsNumberInItsFile) {
  const struct {
    const char *File;
    uint32_t Number;
    const char *Name;
    Tav410SiteKind Kind;
  } Expected[] = {
      {"Tav410", 202, "StartAllocateContext", Tav410SiteKind::Line},
      {"Tav410", 224, "StartOpenPciIo", Tav410SiteKind::Line},
      {"Tav410", 238, "StartSupportedAttributes", Tav410SiteKind::Line},
      {"Tav410", 244, "StartVgaDecodeStatus", Tav410SiteKind::Line},
      {"Tav410", 246, "StartVgaDecodeUnsupported", Tav410SiteKind::Line},
      {"Tav410", 261, "StartSaveAttributes", Tav410SiteKind::Line},
      {"Tav410", 274, "StartEnableAttributes", Tav410SiteKind::Line},
      {"Tav410", 287, "StartParentDevicePath", Tav410SiteKind::Line},
      {"Tav410", 360, "StartGraphicsOutput", Tav410SiteKind::Assertion},
      {"Tav410", 477, "StopSignature", Tav410SiteKind::Assertion},
      {"Tav410", 736, "RegisterRead", Tav410SiteKind::Assertion},
      {"Tav410", 759, "RegisterWrite", Tav410SiteKind::Assertion},
      {"Tav410", 1235, "EntryDriverBinding", Tav410SiteKind::Assertion},
      {"Tav410", 1248, "EntrySupportedVersion", Tav410SiteKind::Assertion},
      {"Tav410GraphicsOutput", 113, "QueryModeSignature", Tav410SiteKind::Assertion},
      {"Tav410GraphicsOutput", 169, "SetModeSignature", Tav410SiteKind::Assertion},
      {"Tav410GraphicsOutput", 274, "BltSignature", Tav410SiteKind::Assertion},
      {"Tav410GraphicsOutput", 584, "BltOperation", Tav410SiteKind::Assertion},
      {"Tav410GraphicsOutput", 661, "ConstructorMode", Tav410SiteKind::Assertion},
  };
  // The loop below walks the expected rows, so an extra entry in the table would pass unnoticed
  // without this comparison of sizes.
  ASSERT_EQ(std::size(mTav410DiagnosticSites), std::size(Expected));
  for (const auto &Site : Expected) {
    const TAV410_DIAGNOSTIC_SITE *Found = Tav410FindDiagnosticSite(Site.File, Site.Number);
    ASSERT_NE(Found, nullptr) << Site.File << " " << Site.Number;
    EXPECT_STREQ(Found->Name, Site.Name);
    EXPECT_EQ(Found->Kind, Site.Kind) << Site.Name;
    // Compares the first character with the terminator, so an empty meaning fails.
    EXPECT_NE(*Found->Meaning, 0) << Site.Name;
  }
  // The enumerators the driver prints are the same numbers.
  EXPECT_EQ(Tav410SiteTag(Tav410LineRegisterRead), "Tav410(736)");
  // 274 occurs in both files, as StartEnableAttributes in one and BltSignature in the other, so
  // the tag has to carry the file name too.
  EXPECT_EQ(Tav410SiteTag(Tav410GopLineBltSignature), "Tav410GraphicsOutput(274)");
  EXPECT_EQ(Tav410StartLine(Tav410LineStartEnableAttributes, "Unsupported"), "line:274,Status:Unsupported\n");
}

TEST(DiagnosticSites, FileAndNumberNameOneSite) {
  std::set<std::pair<std::string, uint32_t>> Keys;
  for (const TAV410_DIAGNOSTIC_SITE &Site : mTav410DiagnosticSites) {
    EXPECT_TRUE(Keys.insert({Site.File, Site.Number}).second) << Site.File << " " << Site.Number;
  }
  // Both halves of the key must match. 275 is the neighbour of a listed number, and the second
  // lookup pairs a listed number with a file name that merely begins with a listed one.
  EXPECT_EQ(Tav410FindDiagnosticSite("Tav410", 275), nullptr);
  EXPECT_EQ(Tav410FindDiagnosticSite("Tav410Hdmi", 274), nullptr);
}

}  // namespace

// LookupUnicodeString2: which languages a component-name interface accepts, and which
// table entry answers them.
#include <gtest/gtest.h>

#include "Library/UefiLib.h"

namespace {

const CHAR16 kName[] = u"Tavrel TX410 GOP Driver";
const EFI_UNICODE_STRING_TABLE kTable[] = {{"eng;en", kName}, {nullptr, nullptr}};

CHAR16 kUntouched[] = u"untouched";

struct LookupCase {
  const char *Language;
  const char *Supported;
  BOOLEAN Iso639;
  EFI_STATUS Expected;
};

const LookupCase kCases[] = {
    // ISO 639-2: the first three characters must equal one offered code.
    {"eng", "eng", TRUE, EFI_SUCCESS},
    {"engx", "eng", TRUE, EFI_SUCCESS},
    {"en", "eng", TRUE, EFI_UNSUPPORTED},
    {"en-US", "eng", TRUE, EFI_UNSUPPORTED},
    {"", "eng", TRUE, EFI_UNSUPPORTED},
    {"fra", "eng", TRUE, EFI_UNSUPPORTED},
    {"eng", "fraeng", TRUE, EFI_SUCCESS},      // codes follow each other without separator
    {"ra", "fraeng", TRUE, EFI_UNSUPPORTED},   // only whole codes, at multiples of three
    {"rae", "fraeng", TRUE, EFI_UNSUPPORTED},  // three letters that straddle two codes
    // RFC 4646: Language must be one whole tag of the list.
    {"en", "en", FALSE, EFI_SUCCESS},
    {"en-US", "en", FALSE, EFI_UNSUPPORTED},
    {"eng", "en", FALSE, EFI_UNSUPPORTED},
    {"engx", "en", FALSE, EFI_UNSUPPORTED},
    {"", "en", FALSE, EFI_UNSUPPORTED},
    {"e", "en", FALSE, EFI_UNSUPPORTED},
    {"en", "fr;en", FALSE, EFI_SUCCESS},
    {"en", "en;fr", FALSE, EFI_SUCCESS},
    {"en", ";;fr;;;en;", FALSE, EFI_SUCCESS},  // runs of ';' are one separator
    {"", ";;", FALSE, EFI_UNSUPPORTED},
    {"fr", "en;fr", FALSE, EFI_UNSUPPORTED},  // offered, but no table entry names it
    {"en;fr", "en;fr", FALSE, EFI_UNSUPPORTED},
    // Missing arguments.
    {nullptr, "eng", TRUE, EFI_INVALID_PARAMETER},
    {nullptr, "en", FALSE, EFI_INVALID_PARAMETER},
};

TEST(LookupUnicodeString2, AcceptsExactlyTheOfferedLanguages) {
  for (const LookupCase &Case : kCases) {
    CHAR16 *Found = kUntouched;
    EFI_STATUS Status = LookupUnicodeString2(Case.Language, Case.Supported, kTable, &Found, Case.Iso639);
    std::string Label = std::string(Case.Language ? Case.Language : "(null)") + " in " + Case.Supported +
                        (Case.Iso639 ? " (ISO 639-2)" : " (RFC 4646)");
    EXPECT_EQ(Status, Case.Expected) << Label;
    EXPECT_EQ(Found, Case.Expected == EFI_SUCCESS ? kName : kUntouched) << Label;
  }
}

TEST(LookupUnicodeString2, ANullOutPointerIsAnInvalidParameter) {
  EXPECT_EQ(LookupUnicodeString2("eng", "eng", kTable, nullptr, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupUnicodeString2("en", "en", kTable, nullptr, FALSE), EFI_INVALID_PARAMETER);
}

TEST(LookupUnicodeString2, TheFirstEntryWithAMatchingCodeAnswers) {
  const CHAR16 French[] = u"fr";
  const CHAR16 English[] = u"en";
  const CHAR16 Late[] = u"late";
  const EFI_UNICODE_STRING_TABLE Table[] = {
      {"fra;fr", French}, {";;en;", English}, {"en", Late}, {nullptr, nullptr}};
  CHAR16 *Found = nullptr;
  ASSERT_EQ(LookupUnicodeString2("en", "fr;en", Table, &Found, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Found, English);
  ASSERT_EQ(LookupUnicodeString2("fra", "engfra", Table, &Found, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Found, French);
  // An entry's code matches as many leading characters of Language as it has.
  ASSERT_EQ(LookupUnicodeString2("engx", "eng", Table, &Found, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Found, English);
}

}  // namespace

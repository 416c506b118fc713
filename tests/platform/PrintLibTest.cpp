// The texts and formats that the firmware's diagnostics print.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Library/PrintLib.h"

namespace {

// Prints through AsciiVSPrint into a stack buffer and returns a copy, so callers can compare texts
// by value. Each call also checks that the returned length is the number of characters before the
// terminator. An expected text must fit in 255 characters, because the print cuts anything longer.
std::string Format(const char *FormatString, ...) {
  char Buffer[256];
  va_list Marker;
  va_start(Marker, FormatString);
  UINTN Length = AsciiVSPrint(Buffer, sizeof(Buffer), FormatString, Marker);
  va_end(Marker);
  EXPECT_EQ(Length, std::string(Buffer).size());
  return Buffer;
}

struct StatusTextCase {
  EFI_STATUS Status;
  const char *Text;
};

// The texts are compared exactly, so their uneven capitals matter: "No Media" but "Media changed",
// "No Response" but "No mapping".
const StatusTextCase kStatusTexts[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {EFI_END_OF_FILE, "End of File"},
    {EFI_INVALID_LANGUAGE, "Invalid Language"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
    {EFI_IP_ADDRESS_CONFLICT, "IP Address Conflict"},
    {EFI_HTTP_ERROR, "HTTP Error"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "Warning Stale Data"},
    {EFI_WARN_FILE_SYSTEM, "Warning File System"},
    {EFI_WARN_RESET_REQUIRED, "Warning Reset Required"},
};

TEST(PrintLibStatus, PercentRPrintsTheTextOfEveryStandardCode) {
  for (const StatusTextCase &Case : kStatusTexts) {
    // The code goes into the failure message in hex, where an error's top bit is easy to tell from
    // a warning's small number.
    EXPECT_EQ(Format("%r", Case.Status), Case.Text) << std::hex << Case.Status;
  }
}

TEST(PrintLibStatus, PercentRPrintsACodeWithoutTextInHex) {
  // ENCODE_ERROR sets the top bit of the 64-bit status, so 29 (0x1D) prints as 0x800000000000001D.
  // A warning has no such bit and prints without leading zeros.
  EXPECT_EQ(Format("%r", ENCODE_ERROR(29)), "0x800000000000001D");
  EXPECT_EQ(Format("%r", ENCODE_ERROR(100)), "0x8000000000000064");
  EXPECT_EQ(Format("%r", ENCODE_WARNING(8)), "0x8");
  // The lookup answers null for a code it has no text for, so a caller must check the result
  // before using it as a string.
  EXPECT_EQ(EfiStatusText(ENCODE_ERROR(30)), nullptr);
  // Codes whose low byte matches a standard code's are not that code.
  EXPECT_EQ(Format("%r", ENCODE_ERROR(0x103)), "0x8000000000000103");
  // 0x81 differs from the warning 1, which has a text, only in bit 7.
  EXPECT_EQ(Format("%r", ENCODE_WARNING(0x81)), "0x81");
  // The error bit alone is not EFI_SUCCESS, though its code part is 0.
  EXPECT_EQ(Format("%r", ENCODE_ERROR(0)), "0x8000000000000000");
}

TEST(PrintLibFormat, ConversionsAndFlags) {
  const CHAR16 Wide[] = u"TX410";
  const CHAR16 NonAscii[] = u"a\u00e9b";
  // Got is filled while the array is built, so all rows are formatted before the first comparison.
  // Among the edge cases, a negative '*' width aligns left (-3 with 1 gives "1  "), a width
  // smaller than the text cuts nothing, a wide character outside ASCII becomes '?', an unknown
  // conversion is printed as it stands, and a lone '%' at the end is dropped.
  struct Case {
    std::string Got;
    const char *Expected;
  } Cases[] = {
      // The driver's own lines.
      {Format("line:%d,Status:%r\n", 202, EFI_OUT_OF_RESOURCES), "line:202,Status:Out of Resources\n"},
      {Format("line:%d,Status:0x%x\n", 244, (unsigned)EFI_SUCCESS), "line:244,Status:0x0\n"},
      {Format("\nASSERT_EFI_ERROR (Status = %r)\n", EFI_UNSUPPORTED),
       "\nASSERT_EFI_ERROR (Status = Unsupported)\n"},
      {Format("ASSERT %a(%d): %a\n", "Tav410", 360, "!EFI_ERROR (Status)"),
       "ASSERT Tav410(360): !EFI_ERROR (Status)\n"},
      // Numbers: 32 bits unless 'l' or 'L'.
      {Format("%d %d %u", -7, 0, 4000000000u), "-7 0 4000000000"},
      {Format("%x %X %x", 0xBEEFu, 0xBEEFu, 0xFFFFFFFFu), "beef BEEF ffffffff"},
      {Format("%lx %LX %ld", 0x123456789ABCull, 0x123456789ABCull, (INT64)-5000000000ll),
       "123456789abc 123456789ABC -5000000000"},
      {Format("%lu", 18446744073709551615ull), "18446744073709551615"},
      {Format("%ld", (INT64)INT64_MIN), "-9223372036854775808"},
      // Width, '0', '-', '*'.
      {Format("[%5d][%-5d][%05d][%08X]", 42, 42, -42, 0xABCu), "[   42][42   ][-0042][00000ABC]"},
      {Format("[%*d][%-*x][%*d]", 4, 7, 3, 0xAu, -3, 1), "[   7][a  ][1  ]"},
      {Format("[%2d]", 12345), "[12345]"},
      // Strings and characters.
      {Format("%a|%-6a|%6a", "abc", "ab", "ab"), "abc|ab    |    ab"},
      {Format("%s|%s", Wide, NonAscii), "TX410|a?b"},
      {Format("%a %s", (const char *)nullptr, (const CHAR16 *)nullptr), "<null string> <null string>"},
      {Format("%c%c%3c", 'O', 'K', '!'), "OK  !"},
      {Format("%p", (void *)0x7F8A1234), "000000007F8A1234"},
      {Format("100%% %q"), "100% %q"},
      {Format("ends with %"), "ends with "},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Got, C.Expected);
  }
}

TEST(PrintLibFormat, OutputIsCutToTheBufferAndAlwaysTerminated) {
  char Buffer[8];
  // The fill leaves no zero byte in the buffer, so the terminator found below must come from the
  // print itself.
  std::memset(Buffer, 'X', sizeof(Buffer));
  // The whole text would be "abcdef12345", 11 characters. Eight bytes hold seven and the
  // terminator, so the cut falls inside the number, and the result counts what was stored, not
  // what was wanted.
  EXPECT_EQ(AsciiSPrint(Buffer, sizeof(Buffer), "%a%d", "abcdef", 12345), 7u);
  EXPECT_STREQ(Buffer, "abcdef1");

  // A buffer of one byte has room for the terminator only.
  char One[1] = {'X'};
  EXPECT_EQ(AsciiSPrint(One, sizeof(One), "abc"), 0u);
  EXPECT_EQ(One[0], 0);
  // With size 0 not even the terminator fits, and the result is still 0.
  EXPECT_EQ(AsciiSPrint(One, 0, "abc"), 0u);
}

}  // namespace

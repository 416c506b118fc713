// The text that %r prints for each standard status code.
#include "Library/PrintLib.h"

namespace {

// Only the compiler reads this table: the image keeps the packed form below, which needs no
// pointer (and no relocation) per entry.
struct StatusName {
  EFI_STATUS Status;
  const CHAR8 *Text;
};

constexpr StatusName kStatusNames[] = {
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

constexpr bool HasDistinctCodes() {
  for (const StatusName &A : kStatusNames) {
    int Seen = 0;
    for (const StatusName &B : kStatusNames) {
      Seen += A.Status == B.Status ? 1 : 0;
    }
    if (Seen != 1) {
      return false;
    }
  }
  return true;
}
static_assert(HasDistinctCodes(), "one text per status code");

// A status's key byte: its code, with bit 7 set for an error; 0 for a code too large for one.
constexpr UINT8 KeyOf(EFI_STATUS Status) {
  const EFI_STATUS Code = Status & ~MAX_BIT;
  if (Code == 0 || Code >= 0x80) {
    return Status == EFI_SUCCESS ? 0x80 : 0;
  }
  return static_cast<UINT8>(Code | ((Status & MAX_BIT) != 0 ? 0x80 : 0));
}

constexpr UINTN TextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    ++Length;
  }
  return Length;
}

constexpr UINTN PackedSize() {
  UINTN Size = 1;
  for (const StatusName &Name : kStatusNames) {
    Size += 1 + TextLength(Name.Text) + 1;
  }
  return Size;
}

// Each entry: its key byte, then its text and a NUL; a 0 key ends them. Success's key is 0x80,
// the key no error has (error 0 does not exist).
struct PackedNames {
  CHAR8 Bytes[PackedSize()];
};

constexpr PackedNames Pack() {
  PackedNames Packed = {};
  UINTN At = 0;
  for (const StatusName &Name : kStatusNames) {
    Packed.Bytes[At++] = static_cast<CHAR8>(KeyOf(Name.Status));
    for (const CHAR8 *Text = Name.Text; *Text != '\0'; ++Text) {
      Packed.Bytes[At++] = *Text;
    }
    Packed.Bytes[At++] = '\0';
  }
  Packed.Bytes[At] = 0;
  return Packed;
}

constexpr bool EveryCodeHasAKey() {
  for (const StatusName &Name : kStatusNames) {
    if (KeyOf(Name.Status) == 0) {
      return false;
    }
  }
  return true;
}
static_assert(EveryCodeHasAKey(), "every standard code fits a key byte");

constexpr PackedNames kPackedNames = Pack();

}  // namespace

const CHAR8 *EfiStatusText(EFI_STATUS Status) {
  const UINT8 Key = KeyOf(Status);
  if (Key == 0) {
    return NULL;
  }
  for (const CHAR8 *Entry = kPackedNames.Bytes; *Entry != 0;) {
    const CHAR8 *Text = Entry + 1;
    if (static_cast<UINT8>(*Entry) == Key) {
      return Text;
    }
    Entry = Text + TextLength(Text) + 1;
  }
  return NULL;
}

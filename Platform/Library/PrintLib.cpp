// Formatted printing into ASCII buffers: the subset of conversions and flags that the
// firmware's diagnostics use. Without 'l' or 'L', %d, %u, %x and %X take 32-bit arguments.
#include "Library/PrintLib.h"

namespace {

// Collects characters up to the buffer's capacity; the rest is dropped.
struct Output {
  // Owned by the caller, with room for Capacity + 1 characters.
  CHAR8 *Buffer;
  UINTN Capacity;  // characters, the terminating NUL excluded
  // Characters stored so far; it never exceeds Capacity, so Buffer[Length] is always free for the
  // NUL.
  UINTN Length;

  void Put(CHAR8 Character) {
    if (Length < Capacity) {
      Buffer[Length++] = Character;
    }
  }
  void Repeat(CHAR8 Character, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Put(Character);
    }
  }
};

// What stands between a '%' and its conversion letter. Width is a minimum: it pads short text and
// never cuts long text. LeftJustify overrides ZeroPad.
struct FieldFormat {
  bool LeftJustify;
  bool ZeroPad;
  bool Long;
  UINTN Width;
};

constexpr CHAR8 kLowerDigits[] = "0123456789abcdef";
constexpr CHAR8 kUpperDigits[] = "0123456789ABCDEF";
constexpr CHAR8 kNullString[] = "<null string>";

void PutNumber(Output &Out, UINT64 Magnitude, bool Negative, UINT32 Radix, bool Upper,
               const FieldFormat &Field) {
  // The longest case is a 64-bit value in decimal, 20 digits. They are stored lowest first and
  // printed backwards.
  CHAR8 Digits[24];
  UINTN DigitCount = 0;
  const CHAR8 *DigitSet = Upper ? kUpperDigits : kLowerDigits;
  // The body runs once even for 0, which prints as "0".
  do {
    Digits[DigitCount++] = DigitSet[Magnitude % Radix];
    Magnitude /= Radix;
  } while (Magnitude != 0);

  UINTN Total = DigitCount + (Negative ? 1 : 0);
  UINTN Padding = Field.Width > Total ? Field.Width - Total : 0;
  // Spaces go before the sign and zeros after it: -42 in width 6 prints as "   -42", or as
  // "-00042" with ZeroPad, or as "-42   " when left-justified.
  if (!Field.LeftJustify && !Field.ZeroPad) {
    Out.Repeat(' ', Padding);
  }
  if (Negative) {
    Out.Put('-');
  }
  if (!Field.LeftJustify && Field.ZeroPad) {
    Out.Repeat('0', Padding);
  }
  while (DigitCount > 0) {
    Out.Put(Digits[--DigitCount]);
  }
  if (Field.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
}

// Strings are padded with spaces only; ZeroPad has no effect here.
template <typename CharType>
void PutString(Output &Out, const CharType *Text, const FieldFormat &Field) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  UINTN Padding = Field.Width > Length ? Field.Width - Length : 0;
  if (!Field.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // UCS-2 characters outside ASCII have no byte of their own.
    UINT32 Character = (UINT32)Text[Index];
    Out.Put(Character < 0x80 ? (CHAR8)Character : '?');
  }
  if (Field.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
}

}  // namespace

// Returns the number of characters stored, not the length the full text would have had, so callers
// can send exactly that many.
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker) {
  if (Buffer == NULL || BufferSize == 0) {
    return 0;
  }
  Output Out = {Buffer, BufferSize - 1, 0};
  va_list Arguments;
  // Reading from a copy leaves the caller's Marker where it was.
  va_copy(Arguments, Marker);

  for (const CHAR8 *Cursor = Format; *Cursor != 0; Cursor++) {
    if (*Cursor != '%') {
      Out.Put(*Cursor);
      continue;
    }
    FieldFormat Field = {false, false, false, 0};
    Cursor++;
    // Flags and width are accepted in any order until a character that is neither, which is the
    // conversion.
    for (;; Cursor++) {
      if (*Cursor == '-') {
        Field.LeftJustify = true;
      } else if (*Cursor == '0') {
        // Only a zero outside a width gets here: "%08x" sets ZeroPad and then width 8, while the
        // zero in "%10d" is consumed with the 1.
        Field.ZeroPad = true;
      } else if (*Cursor == 'l' || *Cursor == 'L') {
        Field.Long = true;
      } else if (*Cursor == '*') {
        int Width = va_arg(Arguments, int);
        if (Width < 0) {
          Field.LeftJustify = true;
          Width = -Width;
        }
        Field.Width = (UINTN)Width;
      } else if (*Cursor >= '1' && *Cursor <= '9') {
        Field.Width = 0;
        while (*Cursor >= '0' && *Cursor <= '9') {
          Field.Width = Field.Width * 10 + (UINTN)(*Cursor - '0');
          Cursor++;
        }
        // The digit loop stops one past the width, and the enclosing loop steps forward again.
        Cursor--;
      } else {
        break;
      }
    }

    switch (*Cursor) {
      // Without the step back, the outer loop's increment would pass over the NUL and read beyond
      // the format.
      case 0:
        // A '%' that ends the format prints nothing; stop at the NUL.
        Cursor--;
        break;
      case '%':
        Out.Put('%');
        break;
      // Made into a one-character string to share the padding code; a NUL character prints only
      // its padding.
      case 'c': {
        CHAR8 Character[2] = {(CHAR8)va_arg(Arguments, int), 0};
        PutString(Out, Character, Field);
        break;
      }
      case 'a': {
        const CHAR8 *Text = va_arg(Arguments, const CHAR8 *);
        PutString(Out, Text != NULL ? Text : kNullString, Field);
        break;
      }
      case 's': {
        const CHAR16 *Text = va_arg(Arguments, const CHAR16 *);
        if (Text != NULL) {
          PutString(Out, Text, Field);
        } else {
          PutString(Out, kNullString, Field);
        }
        break;
      }
      case 'd': {
        INT64 Value = Field.Long ? va_arg(Arguments, INT64) : (INT64)va_arg(Arguments, int);
        // Subtracting as unsigned also works for the lowest INT64, whose magnitude, 2^63, does not
        // fit in an INT64.
        UINT64 Magnitude = Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
        PutNumber(Out, Magnitude, Value < 0, 10, false, Field);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        // A 32-bit argument is widened without its sign, so -1 under "%x" prints as ffffffff.
        UINT64 Value = Field.Long ? va_arg(Arguments, UINT64) : (UINT64)va_arg(Arguments, unsigned int);
        PutNumber(Out, Value, false, *Cursor == 'u' ? 10 : 16, *Cursor == 'X', Field);
        break;
      }
      case 'p': {
        // Addresses print as all 16 hexadecimal digits, so that columns of them line up.
        UINT64 Value = (UINT64)(UINTN)va_arg(Arguments, VOID *);
        // Of the flags given, only LeftJustify is passed on; the width is fixed at 16.
        FieldFormat PointerField = {Field.LeftJustify, true, true, 16};
        PutNumber(Out, Value, false, 16, true, PointerField);
        break;
      }
      case 'r': {
        EFI_STATUS Status = va_arg(Arguments, EFI_STATUS);
        const CHAR8 *Text = EfiStatusText(Status);
        if (Text != NULL) {
          PutString(Out, Text, Field);
        } else {
          // A code without a text: its value, as "0x8000000000000064".
          Out.Put('0');
          Out.Put('x');
          // The width and flags from the format apply to a status text but not to this number.
          FieldFormat HexField = {false, false, true, 0};
          PutNumber(Out, Status, false, 16, true, HexField);
        }
        break;
      }
      // Flags and width already read are dropped: "%5q" prints as "%q".
      default:
        // An unknown conversion prints as written.
        Out.Put('%');
        Out.Put(*Cursor);
        break;
    }
  }

  va_end(Arguments);
  Buffer[Out.Length] = 0;
  return Out.Length;
}

UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  UINTN Length = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Length;
}

// Asks both component-name interfaces for the driver's and the controllers' names with any
// language bytes and any handles: NULL, a controller the driver runs, one it does not, one
// another driver holds, one that is gone, the driver's own image and child handles, and
// arbitrary values. Every language string lies in an allocation of exactly its bytes and its
// terminator, so that AddressSanitizer sees a read past the end.
//
// Each answer is checked against the rules the name interfaces follow: the ISO 639-2
// interface takes any language whose first three characters are "eng", the RFC 4646 one
// only "en" itself; a child handle, a controller the driver does not run and a language not
// offered give EFI_UNSUPPORTED, NULL arguments EFI_INVALID_PARAMETER; a refused call leaves
// the out pointer alone; and no call leaves an open or a pool block behind.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DriverHarness.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"

namespace {

const CHAR16 kDriverName[] = u"Tavrel TX410 GOP Driver";
const CHAR16 kControllerName[] = u"Tavrel TX410 PCI Adapter";

// Languages near the offered ones, for the fuzzer to start from.
const char *const kNearLanguages[] = {"eng", "en",   "engl", "en-US", "eng;", "e",    "",     "EN",
                                      "ENG", "en;",  ";en",  "fra",   "eng ", "en\t", "enga", "eNg",
                                      "en-", "eng-", "enG",  "n",     "ng",   "e n",  "eeng", "en;eng"};

bool SameName(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

class Harness {
 public:
  Harness() : Firmware_(Environment_.Firmware()) {
    CHECK(Environment_.EntryStatus() == EFI_SUCCESS);
    sim::Tx410Controller &Managed = Environment_.AddController();
    CHECK(Environment_.Start(Managed) == EFI_SUCCESS);
    sim::Tx410Controller &Unmanaged = Environment_.AddController();
    sim::Tx410Controller &HeldByOther = Environment_.AddController();
    sim::Tx410Controller &Stopped = Environment_.AddController();
    CHECK(Environment_.Start(Stopped) == EFI_SUCCESS);
    CHECK(Environment_.Stop(Stopped) == EFI_SUCCESS);

    // Another driver holds this one's PCI I/O.
    OtherDriver_ = Firmware_.CreateImageHandle();
    VOID *Interface = NULL;
    CHECK(Firmware_.BootServices()->OpenProtocol(HeldByOther.Handle(), &gEfiPciIoProtocolGuid, &Interface,
                                                 OtherDriver_, HeldByOther.Handle(),
                                                 EFI_OPEN_PROTOCOL_BY_DRIVER) == EFI_SUCCESS);

    // A handle that existed once: the simulation never hands out a removed handle again.
    sim::Tx410ControllerOptions Gone;
    Gone.PciDevice = 0x1F;
    {
      sim::Tx410Controller Temporary(Gone);
      Stale_ = Temporary.Handle();
    }
    CHECK(!Firmware_.HandleExists(Stale_));

    Child_ = sim::DriverEnvironment::PrivateOf(Environment_.GraphicsOutputOf(Managed))->Handle;
    CHECK(Child_ != NULL);
    Managed_ = Managed.Handle();
    Handles_ = {NULL,
                Managed_,
                Unmanaged.Handle(),
                HeldByOther.Handle(),
                Stopped.Handle(),
                Stale_,
                Environment_.ImageHandle(),
                Child_,
                OtherDriver_};

    EFI_BOOT_SERVICES *Bs = Firmware_.BootServices();
    CHECK(Bs->HandleProtocol(Environment_.ImageHandle(), &gEfiComponentNameProtocolGuid, (VOID **)&Name_) ==
          EFI_SUCCESS);
    CHECK(Bs->HandleProtocol(Environment_.ImageHandle(), &gEfiComponentName2ProtocolGuid, (VOID **)&Name2_) ==
          EFI_SUCCESS);
    Opens_ = Firmware_.OpenRecordCount();
    PoolBlocks_ = Firmware_.OutstandingPoolBlocks();
  }

  void Run(FuzzInput &Input) {
    for (unsigned Step = 0; Step < 32 && !Input.Empty(); Step++) {
      const UINT8 Call = Input.Byte();
      const bool Iso639 = (Call & 1) != 0;
      EFI_COMPONENT_NAME_PROTOCOL *This = Iso639 ? Name_ : (EFI_COMPONENT_NAME_PROTOCOL *)Name2_;
      std::unique_ptr<CHAR8[]> Language = DecodeLanguage(Input);
      const bool PassOut = (Call & 2) == 0;
      CHAR16 *Sentinel = (CHAR16 *)u"untouched";
      CHAR16 *Out = Sentinel;
      CHAR16 **OutPointer = PassOut ? &Out : NULL;

      EFI_STATUS Status, Expected;
      const CHAR16 *ExpectedName;
      if ((Call & 4) == 0) {
        Status = This->GetDriverName(This, Language.get(), OutPointer);
        Expected = LanguageStatus(Language.get(), PassOut, Iso639);
        ExpectedName = kDriverName;
      } else {
        EFI_HANDLE Controller = DecodeHandle(Input);
        EFI_HANDLE Child = (Call & 8) ? DecodeHandle(Input) : NULL;
        Status = This->GetControllerName(This, Controller, Child, Language.get(), OutPointer);
        Expected = Child != NULL            ? EFI_UNSUPPORTED
                   : Controller == NULL     ? EFI_INVALID_PARAMETER
                   : Controller != Managed_ ? EFI_UNSUPPORTED
                                            : LanguageStatus(Language.get(), PassOut, Iso639);
        ExpectedName = kControllerName;
      }
      CHECK(Status == Expected);
      if (Status == EFI_SUCCESS) {
        CHECK(SameName(Out, ExpectedName));
      } else {
        CHECK(Out == Sentinel);
      }
      CHECK(Firmware_.OpenRecordCount() == Opens_);
      CHECK(Firmware_.OutstandingPoolBlocks() == PoolBlocks_);
    }
    Firmware_.ClearBootServiceCallLog();
  }

 private:
  // What the language rules give for Language through one interface.
  static EFI_STATUS LanguageStatus(const CHAR8 *Language, bool PassOut, bool Iso639) {
    if (Language == NULL || !PassOut) return EFI_INVALID_PARAMETER;
    const bool Offered = Iso639 ? std::strncmp(Language, "eng", 3) == 0 : std::strcmp(Language, "en") == 0;
    return Offered ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  // NULL, a language near the offered ones (perhaps changed), or any bytes; always in an
  // allocation of exactly the string and its terminator.
  static std::unique_ptr<CHAR8[]> DecodeLanguage(FuzzInput &Input) {
    const UINT8 Kind = Input.Byte();
    std::string Text;
    switch (Kind % 4) {
      case 0:
        return nullptr;
      case 1:
        Text = kNearLanguages[(Kind >> 2) % (sizeof(kNearLanguages) / sizeof(kNearLanguages[0]))];
        break;
      case 2: {
        Text = kNearLanguages[(Kind >> 2) % (sizeof(kNearLanguages) / sizeof(kNearLanguages[0]))];
        const UINT8 Change = Input.Byte();
        const char Byte = (char)Input.Byte();
        if (!Text.empty() && (Change & 1)) {
          Text[Change % Text.size()] = Byte;  // perhaps a NUL, which ends the string early
        } else {
          Text.insert(Text.begin() + (Text.empty() ? 0 : Change % (Text.size() + 1)), Byte);
        }
        break;
      }
      default:
        for (UINT8 Count = Input.Byte(); Count != 0 && !Input.Empty(); Count--)
          Text.push_back((char)Input.Byte());
        break;
    }
    const size_t Length = std::strlen(Text.c_str());  // up to its first NUL
    std::unique_ptr<CHAR8[]> Exact(new CHAR8[Length + 1]);
    std::memcpy(Exact.get(), Text.c_str(), Length + 1);
    return Exact;
  }

  EFI_HANDLE DecodeHandle(FuzzInput &Input) {
    const UINT8 Kind = Input.Byte();
    if (Kind < 0xF0) return Handles_[Kind % Handles_.size()];
    // Any value at all, near a real handle or not.
    const UINT64 Value = (Kind & 1) ? (UINT64)(UINTN)Managed_ + (INT8)Input.Byte() : Input.U64();
    return (EFI_HANDLE)(UINTN)Value;
  }

  sim::DriverEnvironment Environment_;
  sim::Firmware &Firmware_;
  EFI_COMPONENT_NAME_PROTOCOL *Name_ = NULL;
  EFI_COMPONENT_NAME2_PROTOCOL *Name2_ = NULL;
  EFI_HANDLE OtherDriver_ = NULL, Stale_ = NULL, Child_ = NULL, Managed_ = NULL;
  std::vector<EFI_HANDLE> Handles_;
  size_t Opens_ = 0, PoolBlocks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return RunOnHarness<Harness>(Data, Size);
}

// The driver's and the controllers' names through both component-name interfaces.
#include <string>

#include "DriverFixture.h"
#include "Tav410ComponentName.h"

namespace drivertest {
namespace {

// Held as std::u16string so that EXPECT_EQ compares the characters and not two CHAR16 pointers.
const std::u16string kDriverName = u"Tavrel TX410 GOP Driver";
const std::u16string kControllerName = u"Tavrel TX410 PCI Adapter";

// The protocol takes a non-const CHAR8 pointer. The text is mostly a string literal, so the callee
// must only read it. A null pointer passes through unchanged, which the refusal cases rely on.
CHAR8 *Lang(const char *Text) {
  return const_cast<CHAR8 *>(Text);
}

// Both tables have the same type, so a test can select one by pointer and run the same calls on
// either, passing the selected table as This.
class ComponentNameTest : public DriverTest {
 protected:
  EFI_COMPONENT_NAME_PROTOCOL *Iso639() { return &gTav410ComponentName; }
  EFI_COMPONENT_NAME_PROTOCOL *Rfc4646() { return &gTav410ComponentName2; }
};

// Interface is "eng" for the ISO 639-2 table; any other text selects the RFC 4646 one.
struct LanguageCase {
  const char *Interface;
  const char *Language;
  bool Accepted;
};
// ISO 639-2 matches on the first three letters; RFC 4646 only whole tags.
const LanguageCase kLanguageCases[] = {
    {"eng", "eng", true},  {"eng", "engl", true}, {"eng", "en", false}, {"eng", "", false},
    {"eng", "fra", false}, {"en", "en", true},    {"en", "eng", false}, {"en", "en-US", false},
    {"en", "", false},     {"en", "fr", false},
};

TEST_F(ComponentNameTest, DriverNameByLanguage) {
  for (const LanguageCase &Case : kLanguageCases) {
    SCOPED_TRACE(std::string(Case.Interface) + " / \"" + Case.Language + "\"");
    // The std::string makes this a comparison of text; two const char pointers would compare by
    // address.
    EFI_COMPONENT_NAME_PROTOCOL *This = std::string(Case.Interface) == "eng" ? Iso639() : Rfc4646();
    CHAR16 *Name = nullptr;
    EXPECT_EQ(This->GetDriverName(This, Lang(Case.Language), &Name),
              Case.Accepted ? EFI_SUCCESS : EFI_UNSUPPORTED);
    // A refused call must leave Name null, which shows here as an empty string. The null test is
    // also needed because a std::u16string cannot be built from a null pointer.
    EXPECT_EQ(Name == nullptr ? u"" : std::u16string(Name), Case.Accepted ? kDriverName : u"");
  }
}

TEST_F(ComponentNameTest, NullArgumentsAreInvalid) {
  CHAR16 *Name = nullptr;
  for (EFI_COMPONENT_NAME_PROTOCOL *This : {Iso639(), Rfc4646()}) {
    EXPECT_EQ(This->GetDriverName(This, nullptr, &Name), EFI_INVALID_PARAMETER);
    // The table's own SupportedLanguages is passed as the language, so the missing out pointer is
    // the only thing wrong with the call.
    EXPECT_EQ(This->GetDriverName(This, This->SupportedLanguages, nullptr), EFI_INVALID_PARAMETER);
  }
}

TEST_F(ComponentNameTest, ControllerNameForEveryControllerStartClaimed) {
  sim::Tx410Controller &Publishing = AddController();
  sim::Tx410ControllerOptions Second;
  Second.PciDevice = 3;
  sim::Tx410Controller &ClaimedOnly = AddController(Second);
  ASSERT_EQ(Start(Publishing), EFI_SUCCESS);
  // A device path that is only an end node (4 bytes long) tells Start to manage the controller
  // without creating a child, so this one is claimed but publishes no output.
  EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  ASSERT_EQ(Start(ClaimedOnly, &End), EFI_SUCCESS);

  for (sim::Tx410Controller *Controller : {&Publishing, &ClaimedOnly}) {
    for (const LanguageCase &Case : kLanguageCases) {
      SCOPED_TRACE(std::string(Case.Interface) + " / \"" + Case.Language + "\"");
      EFI_COMPONENT_NAME_PROTOCOL *This = std::string(Case.Interface) == "eng" ? Iso639() : Rfc4646();
      CHAR16 *Name = nullptr;
      // The null child handle asks for the name of the controller itself, which must be available
      // whether or not a child exists.
      EXPECT_EQ(This->GetControllerName(This, Controller->Handle(), nullptr, Lang(Case.Language), &Name),
                Case.Accepted ? EFI_SUCCESS : EFI_UNSUPPORTED);
      EXPECT_EQ(Name == nullptr ? u"" : std::u16string(Name), Case.Accepted ? kControllerName : u"");
    }
    // The driver's BY_DRIVER open is still the only one.
    EXPECT_EQ(Firmware().OpenRecords(Controller->Handle(), gEfiPciIoProtocolGuid).size(), 1u);
  }
}

TEST_F(ComponentNameTest, ControllerNameRefusals) {
  sim::Tx410Controller &Managed = AddController();
  sim::Tx410ControllerOptions Second;
  Second.PciDevice = 3;
  sim::Tx410Controller &Unmanaged = AddController(Second);
  ASSERT_EQ(Start(Managed), EFI_SUCCESS);
  EFI_HANDLE Child = PrivateOf(GraphicsOutputOf(Managed))->Handle;
  ASSERT_NE(Child, nullptr);
  // The address of a local object: not null, but never handed out as a handle by the firmware.
  EFI_HANDLE NotAHandle = reinterpret_cast<EFI_HANDLE>(&Second);

  // The rows fix the order of the checks. A child handle is refused first, even with a NULL
  // controller; then comes the NULL controller, then whether the driver manages it, and last the
  // language and out pointer. That is why a NULL language gives EFI_UNSUPPORTED on the unmanaged
  // controller but EFI_INVALID_PARAMETER on the managed one.
  const struct {
    const char *Name;
    EFI_HANDLE Controller;
    EFI_HANDLE ChildHandle;
    const char *Language;
    bool NullOut;
    EFI_STATUS Expected;
  } Cases[] = {
      {"the child Start created", Managed.Handle(), Child, "eng", false, EFI_UNSUPPORTED},
      {"a child before a NULL controller", nullptr, Child, "eng", false, EFI_UNSUPPORTED},
      {"NULL controller", nullptr, nullptr, "eng", false, EFI_INVALID_PARAMETER},
      {"unmanaged TX410", Unmanaged.Handle(), nullptr, "eng", false, EFI_UNSUPPORTED},
      {"unmanaged, NULL language", Unmanaged.Handle(), nullptr, nullptr, false, EFI_UNSUPPORTED},
      {"unmanaged, NULL out pointer", Unmanaged.Handle(), nullptr, "eng", true, EFI_UNSUPPORTED},
      {"invalid handle", NotAHandle, nullptr, "eng", false, EFI_UNSUPPORTED},
      {"the image handle (no PCI I/O)", ImageHandle(), nullptr, "eng", false, EFI_UNSUPPORTED},
      {"managed, NULL language", Managed.Handle(), nullptr, nullptr, false, EFI_INVALID_PARAMETER},
      {"managed, NULL out pointer", Managed.Handle(), nullptr, "eng", true, EFI_INVALID_PARAMETER},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CHAR16 *Name = nullptr;
    EXPECT_EQ(Iso639()->GetControllerName(Iso639(), Case.Controller, Case.ChildHandle, Lang(Case.Language),
                                          Case.NullOut ? nullptr : &Name),
              Case.Expected);
    // No refusal may store a name. In the NullOut rows the driver never sees this variable, so
    // there the status is the real check.
    EXPECT_EQ(Name, nullptr);
  }
  // Asking about an unmanaged controller must leave no open behind, and the driver must still be
  // able to support it afterwards.
  EXPECT_TRUE(Firmware().OpenRecords(Unmanaged.Handle(), gEfiPciIoProtocolGuid).empty());
  EXPECT_EQ(Supported(Unmanaged), EFI_SUCCESS);
}

}  // namespace
}  // namespace drivertest

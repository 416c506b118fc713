// Drives the driver binding the way firmware and a misbehaving PCI function could: Supported,
// Start and Stop on one simulated TX410 whose configuration header, supported attributes and
// BAR descriptors come from the input, with a RemainingDevicePath of input bytes in an
// allocation of exactly their size, and with one PCI I/O call, boot-service call or pool
// allocation failing anywhere. AddressSanitizer sees any read past what was handed over.
//
// After every input Stop must have left nothing held: no pool, no open of PCI I/O, no
// interface on the controller or anywhere else, the attributes as they were, and Supported
// accepts the controller again. Assertions continue instead of halting, so that the paths
// behind them run too; without an injected failure none may fire.
#include <cstring>
#include <memory>
#include <vector>

#include "DriverHarness.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "IndustryStandard/Acpi.h"
#include "Tav410Registers.h"

namespace {

constexpr UINTN kNodeHeaderBytes = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINT8 kDescriptorHeaderBytes = 3;  // a large resource: its tag and 16-bit length
constexpr UINT16 kQwordDescriptorLength = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - kDescriptorHeaderBytes;

// Is Name one of the boot services that count for failure injection (the call log also holds
// the TPL calls and memory helpers, which cannot fail)?
bool CanFail(const std::string &Name) {
  return Name != "RaiseTPL" && Name != "RestoreTPL" && Name != "CopyMem" && Name != "SetMem";
}

// How a failure is injected into one input.
enum class Injection { None, PciIoCall, BootServiceCall, PoolAllocation };

// A RemainingDevicePath handed over in an allocation of exactly its bytes; NULL stands for
// none. Whether the first node lies inside the buffer decides whether firmware could call
// Start with it without asking Supported: a path's nodes are the caller's to size, but the
// nodes after the first one are never the driver's to read.
struct RemainingPath {
  std::unique_ptr<UINT8[]> Bytes;
  UINTN Size = 0;
  bool Accepted = false;  // what Supported must answer for a TX410
  EFI_DEVICE_PATH_PROTOCOL *Path() const { return (EFI_DEVICE_PATH_PROTOCOL *)Bytes.get(); }
  bool FirstNodeInside() const {
    if (Bytes == nullptr) return true;
    const UINTN Length = (UINTN)Bytes[2] | ((UINTN)Bytes[3] << 8);
    const bool End = Bytes[0] == END_DEVICE_PATH_TYPE && Bytes[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    return End || Length <= Size;
  }
};

class Harness {
 public:
  Harness() : Firmware_(Environment_.Firmware()), Controller_(&Environment_.AddController(DeferredFills())) {
    CHECK(Environment_.EntryStatus() == EFI_SUCCESS);
    RunSimulationFast(Firmware_);
    Pristine_.reset(new tx410::Tx410Device());
    Pristine_->CopyChipStateFrom(Controller_->Device());
    InitialShadow_ = mHdmiControlShadow;
    PoolBlocks_ = Firmware_.OutstandingPoolBlocks();
    PoolBytes_ = Firmware_.OutstandingPoolBytes();
    Handles_ = Firmware_.HandleCount();
    ControllerProtocols_ = Firmware_.ProtocolsOn(Controller_->Handle()).size();
  }

  void Run(FuzzInput &Input) {
    Reset();
    const UINT8 Flags = Input.Byte();
    const bool Tx410 = DecodeHeader(Input, Flags);
    DecodeAttributes(Input, Flags);
    DecodeDescriptors(Input, (Flags >> 5) & 7);
    RemainingPath Path = DecodePath(Input);
    const UINT8 Plan = Input.Byte();
    Arm(Input, (Injection)(Plan % 4));

    EFI_STATUS Supported = Environment_.Supported(*Controller_, Path.Path());
    CHECK(Supported != EFI_ALREADY_STARTED);
    if (!Fired()) CHECK((Supported == EFI_SUCCESS) == (Tx410 && Path.Accepted));
    CheckNothingHeld();

    // Firmware starts what Supported accepted; it may also start a controller directly.
    const bool StartAnyway = (Plan & 0x10) != 0;
    if ((Supported == EFI_SUCCESS || StartAnyway) && Path.FirstNodeInside() && !Leaked_) {
      const EFI_STATUS Started = Environment_.Start(*Controller_, Path.Path());
      if (EFI_ERROR(Started)) {
        CheckNothingHeld();
      } else {
        CHECK(Environment_.Supported(*Controller_, Path.Path()) == EFI_ALREADY_STARTED || Fired());
        // A Stop that fails (its injected failure) leaves the controller started; the next one,
        // with nothing injected, must tear it down.
        if (EFI_ERROR(Environment_.Stop(*Controller_))) {
          Disarm();
          CHECK(Environment_.Stop(*Controller_) == EFI_SUCCESS);
        }
        CheckNothingHeld();
      }
    }
    Disarm();
    if (!Leaked_) {
      // A controller given back is one Supported takes again.
      CHECK((Environment_.Supported(*Controller_, nullptr) == EFI_SUCCESS) == Tx410);
    }
    CHECK(Environment_.Stop(*Controller_) == EFI_UNSUPPORTED);
    if (Injected_ == Injection::None) CHECK(sim::HaltCount() == HaltsBefore_);
  }

  // An injected failure of a release left something held for good; the next input needs a
  // firmware of its own.
  bool Leaked() const { return Leaked_; }

  ~Harness() {
    // Give back the open that a failed CloseProtocol kept, so that the controller can go.
    if (OpenLeaked_) {
      Firmware_.BootServices()->CloseProtocol(Controller_->Handle(), &gEfiPciIoProtocolGuid,
                                              gTav410DriverBinding.DriverBindingHandle,
                                              Controller_->Handle());
    }
  }

 private:
  // The controller as it came, before each input; what a leaking input left behind is
  // counted from there on.
  void Reset() {
    tx410::Tx410PciIo &PciIo = Controller_->PciIoModel();
    PciIo.CancelFailures();
    Controller_->Device().CopyChipStateFrom(*Pristine_);
    PciIo.SetSupportedAttributes(tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES);
    PciIo.SetResourceDescriptors(NULL, 0);
    CHECK(Controller_->PciIo()->Attributes(Controller_->PciIo(), EfiPciIoAttributeOperationSet, 0, NULL) ==
          EFI_SUCCESS);
    mHdmiControlShadow = InitialShadow_;
    Firmware_.ClearBootServiceCallLog();
    Firmware_.ClearSerialOutput();
    Firmware_.ClearPortAccesses();
    Injected_ = Injection::None;
    HaltsBefore_ = sim::HaltCount();
  }

  // The identity and any other header bytes. True when the header names a TX410.
  bool DecodeHeader(FuzzInput &Input, UINT8 Flags) {
    tx410::Tx410Device &Device = Controller_->Device();
    UINT16 Vendor = tx410::TX410_VENDOR_ID, DeviceId = tx410::TX410_DEVICE_ID;
    switch (Flags & 3) {
      case 1:
        Vendor = Input.U16();
        break;
      case 2:
        DeviceId = Input.U16();
        break;
      case 3:
        Vendor = Input.U16();
        DeviceId = Input.U16();
        break;
      default:
        break;
    }
    Device.PokeConfig(0, (UINT8)Vendor);
    Device.PokeConfig(1, (UINT8)(Vendor >> 8));
    Device.PokeConfig(2, (UINT8)DeviceId);
    Device.PokeConfig(3, (UINT8)(DeviceId >> 8));
    if (Flags & 4) {
      // Class code, revision, header type, BARs, subsystem: anything past the identity.
      for (UINT8 Count = Input.Byte() % 16; Count != 0; Count--) {
        const UINT8 Offset = Input.Byte();
        Device.PokeConfig(Offset < 4 ? (UINT32)Offset + 4 : Offset, Input.Byte());
      }
    }
    return Vendor == tx410::TX410_VENDOR_ID && DeviceId == tx410::TX410_DEVICE_ID;
  }

  void DecodeAttributes(FuzzInput &Input, UINT8 Flags) {
    tx410::Tx410PciIo &PciIo = Controller_->PciIoModel();
    const UINT64 Default = tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES;
    switch ((Flags >> 3) & 3) {
      case 1:
        PciIo.SetSupportedAttributes(Default | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16);  // both decodes
        break;
      case 2:
        PciIo.SetSupportedAttributes(Default &
                                     ~EFI_PCI_IO_ATTRIBUTE_VGA_IO);  // neither: the VGA enable is refused
        break;
      case 3:
        PciIo.SetSupportedAttributes(Input.U64());
        break;
      default:
        break;
    }
  }

  // What GetBarAttributes hands out: the real descriptors, or bytes that describe BAR 0
  // wrongly. Every buffer holds exactly what its descriptor's length says it holds (and an
  // end tag after it, or not), so that reading past the descriptor shows.
  void DecodeDescriptors(FuzzInput &Input, UINT8 Kind) {
    Descriptors_.clear();
    switch (Kind) {
      case 0:
      case 1:
        return;  // the real ones
      case 2: {  // arbitrary bytes
        for (UINT8 Count = 1 + Input.Byte() % 64; Count != 0; Count--) Descriptors_.push_back(Input.Byte());
        // Bytes that begin an address-space descriptor still hold all that its length says:
        // no PCI I/O hands out less, and the driver cannot know a buffer's size.
        if (Descriptors_[0] == ACPI_ADDRESS_SPACE_DESCRIPTOR) {
          while (Descriptors_.size() < kDescriptorHeaderBytes) Descriptors_.push_back(Input.Byte());
          const UINTN Length = (UINTN)Descriptors_[1] | ((UINTN)Descriptors_[2] << 8);
          while (Descriptors_.size() < kDescriptorHeaderBytes + Length) Descriptors_.push_back(Input.Byte());
        }
        break;
      }
      case 3:
      case 4: {  // a QWORD address-space descriptor of some length
        UINT16 Length;
        switch (Input.Byte() % 6) {
          case 0:
            Length = kQwordDescriptorLength;
            break;
          case 1:
            Length = Input.Byte() % kQwordDescriptorLength;  // short
            break;
          case 2:
            Length = kQwordDescriptorLength + 1 + Input.Byte();  // over-long
            break;
          case 3:
            Length = 0xFFFF;
            break;
          default:
            Length = Input.U16();
            break;
        }
        Descriptors_.push_back(ACPI_ADDRESS_SPACE_DESCRIPTOR);
        Descriptors_.push_back((UINT8)Length);
        Descriptors_.push_back((UINT8)(Length >> 8));
        Descriptors_.push_back(Input.Byte());  // resource type
        const UINT64 Base = Kind == 3 ? Controller_->Device().BarAddress(0) : Input.U64();
        for (UINTN Index = 1; Index < Length; Index++) {
          const UINTN At = kDescriptorHeaderBytes + Index;  // bytes 14..21 are AddrRangeMin
          Descriptors_.push_back(At >= 14 && At < 22 ? (UINT8)(Base >> (8 * (At - 14))) : Input.Byte());
        }
        if (Descriptors_.size() > kDescriptorHeaderBytes + (UINTN)Length)
          Descriptors_.pop_back();  // Length 0
        break;
      }
      case 5: {  // another descriptor first
        Descriptors_.push_back(Input.Byte() | 0x80);
        if (Descriptors_[0] == ACPI_ADDRESS_SPACE_DESCRIPTOR) Descriptors_[0] = 0x87;  // DWORD
        const UINT16 Length = Input.Byte();
        Descriptors_.push_back((UINT8)Length);
        Descriptors_.push_back(0);
        for (UINTN Index = 0; Index < Length; Index++) Descriptors_.push_back(Input.Byte());
        break;
      }
      case 6:  // nothing but the end tag
        break;
      default: {  // a small resource item
        const UINT8 Tag = Input.Byte() & 0x7F;
        Descriptors_.push_back(Tag);
        for (UINT8 Count = Tag & 7; Count != 0; Count--) Descriptors_.push_back(Input.Byte());
        break;
      }
    }
    if (Kind == 6 || (Input.Byte() & 1)) {
      Descriptors_.push_back(ACPI_END_TAG_DESCRIPTOR);
      Descriptors_.push_back(0);
    }
    Controller_->PciIoModel().SetResourceDescriptors(Descriptors_.data(), Descriptors_.size());
  }

  // NULL, an end node, ACPI ADR nodes of every length, or raw bytes: node lengths 0 to 3,
  // nodes that run past the end, no end node at all.
  RemainingPath DecodePath(FuzzInput &Input) {
    RemainingPath Path;
    std::vector<UINT8> Bytes;
    const UINT8 Kind = Input.Byte();
    auto Node = [&Bytes](UINT8 Type, UINT8 SubType, UINT16 Length) {
      Bytes.push_back(Type);
      Bytes.push_back(SubType);
      Bytes.push_back((UINT8)Length);
      Bytes.push_back((UINT8)(Length >> 8));
    };
    switch (Kind % 5) {
      case 0:
        Path.Accepted = true;
        return Path;  // NULL
      case 1:
        Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, (UINT16)(Kind >> 3));  // any length
        Path.Accepted = true;
        break;
      case 2:
      case 3: {
        static constexpr UINT16 kLengths[] = {8, 0, 1, 2, 3, 4, 7, 9, 12, 16, 255, 0xFFFF};
        const UINT16 Length = kLengths[(Kind >> 3) % (sizeof(kLengths) / sizeof(kLengths[0]))];
        Node(ACPI_DEVICE_PATH, ACPI_ADR_DP, Length);
        // The node's bytes as far as the buffer goes; sometimes fewer than its length says.
        const UINTN Body = Kind % 5 == 2 ? (Length > 4 && Length < 64 ? Length - 4u : 0u) : Input.Byte() % 16;
        for (UINTN Index = 0; Index < Body; Index++) Bytes.push_back(Input.Byte());
        if (Input.Byte() & 1) Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4);
        Path.Accepted = Length == sizeof(ACPI_ADR_DEVICE_PATH);
        break;
      }
      default: {
        const UINTN Size = kNodeHeaderBytes + Input.Byte() % 61;
        for (UINTN Index = 0; Index < Size; Index++) Bytes.push_back(Input.Byte());
        const UINTN Length = (UINTN)Bytes[2] | ((UINTN)Bytes[3] << 8);
        Path.Accepted = (Bytes[0] == END_DEVICE_PATH_TYPE && Bytes[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) ||
                        (Bytes[0] == ACPI_DEVICE_PATH && Bytes[1] == ACPI_ADR_DP &&
                         Length == sizeof(ACPI_ADR_DEVICE_PATH));
        break;
      }
    }
    Path.Size = Bytes.size();
    Path.Bytes.reset(new UINT8[Path.Size]);
    std::memcpy(Path.Bytes.get(), Bytes.data(), Path.Size);
    return Path;
  }

  void Arm(FuzzInput &Input, Injection Kind) {
    static constexpr EFI_STATUS kStatuses[] = {EFI_DEVICE_ERROR,  EFI_UNSUPPORTED,       EFI_OUT_OF_RESOURCES,
                                               EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER, EFI_NOT_FOUND};
    const EFI_STATUS Status = kStatuses[Input.Byte() % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
    Injected_ = Kind;
    switch (Kind) {
      case Injection::PciIoCall:
        // Start makes about 1300 PCI I/O calls; most of them are register accesses.
        PciIoFailuresBefore_ = Controller_->PciIoModel().InjectedFailureCount();
        Controller_->PciIoModel().FailNthCall(1 + Input.U16() % 1400, Status);
        break;
      case Injection::BootServiceCall:
        ArmedCallCount_ = Firmware_.BootServiceCallCount();
        ArmedNth_ = 1 + Input.Byte() % 24;
        Firmware_.FailBootServiceCall(ArmedNth_, Status);
        break;
      case Injection::PoolAllocation:
        ArmedPoolCount_ = Firmware_.PoolAllocationCount();
        ArmedNth_ = 1 + Input.Byte() % 8;
        Firmware_.FailPoolAllocation(ArmedNth_);
        break;
      default:
        break;
    }
  }

  void Disarm() {
    Controller_->PciIoModel().CancelFailures();
    Firmware_.FailBootServiceCall(0, EFI_SUCCESS);
    Firmware_.FailPoolAllocation(0);
  }

  // Has the armed failure happened yet?
  bool Fired() const {
    switch (Injected_) {
      case Injection::PciIoCall:
        return Controller_->PciIoModel().InjectedFailureCount() != PciIoFailuresBefore_;
      case Injection::BootServiceCall:
        return Firmware_.BootServiceCallCount() - ArmedCallCount_ >= ArmedNth_;
      case Injection::PoolAllocation:
        return Firmware_.PoolAllocationCount() - ArmedPoolCount_ >= ArmedNth_;
      default:
        return false;
    }
  }

  // The boot service that the injected failure hit, or "" for none.
  std::string FailedBootService() const {
    if (Injected_ != Injection::BootServiceCall || !Fired()) return "";
    const std::vector<std::string> &Log = Firmware_.BootServiceCallLog();
    uint64_t Counted = 0;
    for (const std::string &Name : Log) {
      if (CanFail(Name) && ++Counted == ArmedNth_) return Name;
    }
    return "";
  }

  void CheckNothingHeld() {
    // A failed release is the one thing the driver cannot undo: it does not examine
    // FreePool's or CloseProtocol's status, so what they kept stays kept.
    const std::string Failed = FailedBootService();
    const bool PoolMayLeak = Failed == "FreePool";
    const bool OpenMayLeak = Failed == "CloseProtocol";
    if (!PoolMayLeak) {
      CHECK(Firmware_.OutstandingPoolBlocks() == PoolBlocks_);
      CHECK(Firmware_.OutstandingPoolBytes() == PoolBytes_);
    }
    if (!OpenMayLeak) CHECK(Firmware_.OpenRecords(Controller_->Handle(), gEfiPciIoProtocolGuid).empty());
    // The only other open is the firmware's own, of the controller's device path for
    // HandleProtocol; it is never closed.
    for (const sim::OpenRecord &Open :
         Firmware_.OpenRecords(Controller_->Handle(), gEfiDevicePathProtocolGuid)) {
      CHECK(Open.AgentHandle == Firmware_.FirmwareImageHandle());
    }
    CHECK(Firmware_.HandleCount() == Handles_);
    CHECK(Firmware_.ProtocolsOn(Controller_->Handle()).size() == ControllerProtocols_);
    CHECK(Firmware_.CurrentTpl() == TPL_APPLICATION);
    // The attributes go back unless the restoring call itself was made to fail.
    if (Injected_ != Injection::PciIoCall || !Fired())
      CHECK(Controller_->PciIoModel().CurrentAttributes() == 0);
    OpenLeaked_ =
        OpenLeaked_ ||
        (OpenMayLeak && !Firmware_.OpenRecords(Controller_->Handle(), gEfiPciIoProtocolGuid).empty());
    Leaked_ = Leaked_ || OpenLeaked_ || (PoolMayLeak && Firmware_.OutstandingPoolBlocks() != PoolBlocks_);
  }

  sim::DriverEnvironment Environment_;
  sim::AssertionsContinue Continue_;
  sim::Firmware &Firmware_;
  sim::Tx410Controller *Controller_;
  std::unique_ptr<tx410::Tx410Device> Pristine_;
  UINT8 InitialShadow_ = 0;
  std::vector<UINT8> Descriptors_;

  size_t PoolBlocks_ = 0, PoolBytes_ = 0, Handles_ = 0, ControllerProtocols_ = 0;
  bool Leaked_ = false, OpenLeaked_ = false;
  uint64_t HaltsBefore_ = 0;

  Injection Injected_ = Injection::None;
  UINT64 PciIoFailuresBefore_ = 0;
  uint64_t ArmedCallCount_ = 0, ArmedPoolCount_ = 0, ArmedNth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Harness *TheHarness = nullptr;
  if (TheHarness == nullptr || TheHarness->Leaked()) {
    delete TheHarness;
    TheHarness = new Harness();
  }
  FuzzInput Input(Data, Size);
  TheHarness->Run(Input);
  return 0;
}

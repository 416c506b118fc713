// The numbers the driver's diagnostics carry, one list per source file that the serial lines
// name: the "line:%d,Status:%r" lines of Start's failing steps (one check prints
// "line:%d,Status:0x%x") and the lines assertions report in "ASSERT %a(%d): %a". Board logs are
// matched against these numbers, so they stay as they are. The driver takes the numbers as
// enumerators; the host-only Tav410DiagnosticTable.h turns a number back into its site and
// meaning from the same lists.
#pragma once

// Source names that assertions report.
#define TAV410_SOURCE_NAME "Tav410"
#define TAV410_GOP_SOURCE_NAME "Tav410GraphicsOutput"

// SITE(Kind, Name, Number, Meaning, Status): Kind is Line (a "line:" line of Start) or
// Assertion; Meaning says what went wrong and what follows; Status what the status printed
// with it is there ("" where none is printed).
#define TAV410_DIAGNOSTIC_SITES(SITE)                                                                    \
  SITE(Line, StartAllocateContext, 202, "Start could not allocate the device context and returns",       \
       "always Out of Resources")                                                                        \
  SITE(Line, StartOpenPciIo, 224,                                                                        \
       "Start could not open the controller's PCI I/O BY_DRIVER and returns the status",                 \
       "what OpenProtocol returned: Access Denied or Already Started while another driver holds it")     \
  SITE(Line, StartSupportedAttributes, 238,                                                              \
       "Start could not ask PCI I/O which attributes the controller supports; it gives the controller "  \
       "back and returns the status",                                                                    \
       "what Attributes(Supported) returned")                                                            \
  SITE(Line, StartVgaDecodeStatus, 244,                                                                  \
       "the controller supports neither or both of the two VGA I/O decodes (line 246 follows); Start "   \
       "goes on, the controller works through its BARs",                                                 \
       "the status of the supported-attributes query as a number: 0x0, as it succeeded")                 \
  SITE(Line, StartVgaDecodeUnsupported, 246,                                                             \
       "the second line of the VGA I/O decode report after line 244; Start goes on",                     \
       "always Unsupported; reported, not returned")                                                     \
  SITE(Line, StartSaveAttributes, 261,                                                                   \
       "Start could not read the controller's PCI attributes (kept to restore at Stop); it gives the "   \
       "controller back and returns the status",                                                         \
       "what Attributes(Get) returned")                                                                  \
  SITE(Line, StartEnableAttributes, 274,                                                                 \
       "Start could not enable the I/O, memory and bus-master decodes; it restores the saved "           \
       "attributes, gives the controller back and returns the status",                                   \
       "what Attributes(Enable) returned")                                                               \
  SITE(Line, StartParentDevicePath, 287,                                                                 \
       "Start found no device path on the controller handle; it restores the attributes, gives the "     \
       "controller back and returns the status",                                                         \
       "what HandleProtocol returned")                                                                   \
  SITE(Assertion, StartGraphicsOutput, 360,                                                              \
       "Start could not build the GOP interface (its mode records or mode 0's scratch buffer); where "   \
       "the assertion does not halt, Start undoes everything and returns the status",                    \
       "the constructor's status: Out of Resources when the pool is exhausted")                          \
  SITE(Assertion, StopSignature, 477,                                                                    \
       "Stop found a damaged device context (CR has Bad Signature); where the assertion does not halt, " \
       "Stop returns Device Error and touches nothing",                                                  \
       "")                                                                                               \
  SITE(Assertion, RegisterRead, 736, "PCI I/O refused a read of a BAR 1 register; the machine halts",    \
       "what Mem.Read returned")                                                                         \
  SITE(Assertion, RegisterWrite, 759, "PCI I/O refused a write of a BAR 1 register; the machine halts",  \
       "what Mem.Write returned")                                                                        \
  SITE(Assertion, EntryDriverBinding, 1235,                                                              \
       "the image entry could not install the driver binding and the component names",                   \
       "what the installation returned")                                                                 \
  SITE(Assertion, EntrySupportedVersion, 1248,                                                           \
       "the image entry could not install the supported EFI version record; it returns the status",      \
       "what InstallMultipleProtocolInterfaces returned")

#define TAV410_GOP_DIAGNOSTIC_SITES(SITE)                                                                    \
  SITE(Assertion, QueryModeSignature, 113,                                                                   \
       "QueryMode was called through an interface that is not this driver's GOP (CR has Bad Signature)", "") \
  SITE(Assertion, SetModeSignature, 169,                                                                     \
       "SetMode was called through an interface that is not this driver's GOP (CR has Bad Signature)", "")   \
  SITE(Assertion, BltSignature, 274,                                                                         \
       "Blt was called through an interface that is not this driver's GOP (CR has Bad Signature)", "")       \
  SITE(Assertion, BltOperation, 584, "Blt reached an operation its checks should have refused", "")          \
  SITE(Assertion, ConstructorMode, 661,                                                                      \
       "the GOP constructor's SetMode(0) left no current mode (its scratch buffer could not be "             \
       "allocated); Start then fails at line 360",                                                           \
       "")

#define TAV410_LINE_ENUMERATOR(Kind, Name, Number, Meaning, Status) Tav410Line##Name = Number,
enum TAV410_LINE { TAV410_DIAGNOSTIC_SITES(TAV410_LINE_ENUMERATOR) };
#undef TAV410_LINE_ENUMERATOR

#define TAV410_GOP_LINE_ENUMERATOR(Kind, Name, Number, Meaning, Status) Tav410GopLine##Name = Number,
enum TAV410_GOP_LINE { TAV410_GOP_DIAGNOSTIC_SITES(TAV410_GOP_LINE_ENUMERATOR) };
#undef TAV410_GOP_LINE_ENUMERATOR

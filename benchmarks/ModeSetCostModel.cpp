#include "ModeSetCostModel.h"

namespace bench {
namespace {

// Walks the register sequences of one mode change and counts what reaches the chip. Only
// the state that changes a count is tracked: whether channel 0 runs (its vertical-sync
// signal advances on every DC0_CONTROL read while it does) and where that signal stands.
class ModeChangeWalk {
 public:
  explicit ModeChangeWalk(VsyncSignalShape Signal) : Signal_(Signal) {}

  ChipCost Run() {
    // Channels off: both ramps start from bits 24-27 all set.
    PowerOff(/*Channel0=*/true);
    PowerOff(/*Channel0=*/false);
    HdmiConfigure();
    ProgramDisplayChannel();
    // The frame-buffer clear is one BAR 0 call.
    PowerOn(/*Channel0=*/true);
    PowerOn(/*Channel0=*/false);
    return Cost_;
  }

 private:
  // ---- BAR 1 and the delay ----
  void Read() { Cost_.Bar1Reads++; }
  void Write() { Cost_.Bar1Writes++; }
  void Delay(uint64_t Units) { Cost_.DelayUnits += Units; }

  // A read of DC0_CONTROL; returns bit 11.
  bool ReadChannel0() {
    Read();
    if (!Channel0Runs_) {
      return false;
    }
    const bool High = Signal_.Phase >= Signal_.ReadsPerFrame / 2;
    Signal_.Phase = (Signal_.Phase + 1) % Signal_.ReadsPerFrame;
    return High;
  }
  // A read of channel Channel0's control register (channel 1's never moves the signal).
  void ReadControl(bool Channel0) {
    if (Channel0) {
      ReadChannel0();
    } else {
      Read();
    }
  }

  // ---- HDMI core through its index/data port ----
  void HdmiWrite() {
    Cost_.HdmiWrites++;
    Write();  // strobe up
    Delay(1);
    Write();  // strobe down
    Delay(1);
  }
  void HdmiRead() {
    Cost_.HdmiReads++;
    Write();  // read strobe
    Delay(1);
    Write();
    Delay(1);
    Read();  // the data byte
  }
  void HdmiReadModifyWrite() {
    HdmiRead();
    HdmiWrite();
  }
  void HdmiWriteLatched() {
    HdmiWrite();
    Write();  // control with the strobe pair
    Delay(1);
    Write();
    Delay(1);
  }
  // Any control value but the initial one goes through the strobe pair.
  void HdmiSetControl() {
    Write();
    Delay(8);
    Write();
    Delay(10);
  }

  // ---- Power sequencing ----
  void WaitVerticalSync() {
    Read();  // ENABLE_CONTROL: bit 1 is set from the bring-up on
    const bool Runs = Channel0Runs_;
    ReadChannel0();  // the bit-8 test is a step of the signal too
    if (!Runs) {
      return;
    }
    for (int Pass = 0; Pass < 4; Pass++) {
      WaitWhile(/*Level=*/true);
      WaitWhile(/*Level=*/false);
    }
  }
  void WaitWhile(bool Level) {
    for (uint32_t Counter = 0;; Counter++) {
      const bool Bit = ReadChannel0();
      PollVsyncStatus();
      if (Counter > 1000 || Bit != Level) {
        return;
      }
    }
  }
  void PollVsyncStatus() {
    Write();  // the poll word
    Read();   // bit 3 answers at once
    Write();
  }

  // Step 3's four ramp writes with three waits between them, then steps 4 and 5, each a
  // fresh read and a write.
  void RampAndSettle(bool Channel0) {
    for (int Step = 0; Step < 4; Step++) {
      if (Step) {
        WaitVerticalSync();
      }
      Write();
    }
    ReadControl(Channel0);
    Write();
    ReadControl(Channel0);
    Write();
  }

  void PowerOff(bool Channel0) {
    ReadControl(Channel0);  // step 1
    Write();
    if (Channel0) {
      Channel0Runs_ = false;  // step 2 drops bit 8 before the ramp
    }
    Write();
    ReadControl(Channel0);  // step 3: four ramp writes, three waits between
    RampAndSettle(Channel0);
  }

  void PowerOn(bool Channel0) {
    ReadControl(Channel0);  // step 1 sets bit 8 (channel 0 already has it from its programming)
    Write();
    Write();                // step 2
    ReadControl(Channel0);  // step 3: the ramp from bits 24-27 clear
    RampAndSettle(Channel0);
  }

  // ---- HDMI transmitter ----
  void HdmiConfigure() {
    HdmiReadModifyWrite();  // 0x45 |= 0x03
    HdmiReadModifyWrite();  // 0x45 |= 0x04
    Delay(1);
    HdmiSetControl();  // 0x41
    HdmiSetControl();  // 0x21
    // Video timing: 23 registers, four of them read-modify-write (0x30, 0x17, 0x15, 0xAF).
    for (int I = 0; I < 4; I++) {
      HdmiReadModifyWrite();
    }
    for (int I = 0; I < 23 - 4; I++) {
      HdmiWrite();
    }
    // Audio clock regeneration: 17 registers, the last three read-modify-write.
    for (int I = 0; I < 17 - 3; I++) {
      HdmiWrite();
    }
    for (int I = 0; I < 3; I++) {
      HdmiReadModifyWrite();
    }
    HdmiWrite();  // 0x42
    HdmiWrite();  // 0x40
    for (int I = 0; I < 10; I++) {
      HdmiWriteLatched();  // PHY band
    }
    HdmiReadModifyWrite();  // 0x45 |= 0x03
    Read();                 // DC0_CONTROL bit 18 cleared; channel 0 is off here
    Write();
    for (int I = 0; I < 3; I++) {  // 0x4D, 0x49, 0x41
      Write();
      Delay(1);
    }
    HdmiSetControl();       // 0x81
    HdmiReadModifyWrite();  // 0x45 &= 0xFE
  }

  // Nine whole-register writes and the 256 palette entries; the control word sets bit 8.
  void ProgramDisplayChannel() {
    for (int I = 0; I < 9 + 256; I++) {
      Write();
    }
    Channel0Runs_ = true;
  }

  VsyncSignalShape Signal_;
  bool Channel0Runs_ = true;  // the previous mode set left channel 0 on
  ChipCost Cost_;
};

}  // namespace

ChipCost ModeChangeCost(VsyncSignalShape Signal) {
  if (Signal.ReadsPerFrame < 2) {
    Signal.ReadsPerFrame = 2;
  }
  return ModeChangeWalk(Signal).Run();
}

}  // namespace bench

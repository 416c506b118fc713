#include "TraceComparison.h"

#include <algorithm>

#include "Tx410Registers.h"

namespace tav410tool {

using namespace tx410;

namespace {

class Items {
 public:
  explicit Items(const ComparedSide &Side) : S_(Side), A_(Side.Accesses) {}

  std::vector<ComparedItem> Run() {
    std::vector<ComparedItem> Out;
    size_t I = 0;
    while (I < A_.size()) {
      ComparedItem Item;
      Item.First = I;
      if (Poll(I, Item)) {
        // Alike polls, whatever bit 11 read, are one.
        if (!Out.empty() && Out.back().Polls != 0 && Out.back().Keys == Item.Keys) {
          Out.back().End = Item.End;
          Out.back().Polls++;
        } else {
          Out.push_back(std::move(Item));
        }
      } else {
        Item.End = StatusReads(I, Item);
        if (Item.End == I) Add(Item, I, I + 1);
        Out.push_back(std::move(Item));
      }
      I = Out.back().End;
    }
    return Out;
  }

 private:
  bool IsAt(size_t J, TraceKind Kind, uint64_t Offset) const {
    return J < A_.size() && A_[J].Kind == Kind && A_[J].Bar == 1 && A_[J].Offset == Offset;
  }

  // The key of access J, the End of the item after it.
  void Add(ComparedItem &Item, size_t J, size_t End) const {
    uint64_t Value = A_[J].Value;
    if (A_[J].Offset == DC0_CONTROL::Offset) Value &= ~(uint64_t)DC0_CONTROL::VsyncStatus::Mask;
    Item.Keys.push_back({A_[J].Kind, A_[J].Offset, Value, S_.Hdmi[J]});
    Item.Sources.push_back(J);
    Item.End = End;
  }

  // A run of VSYNC_STATUS reads from I as its last read; returns its end (I when none).
  size_t StatusReads(size_t I, ComparedItem &Item) const {
    size_t J = I;
    while (IsAt(J, TraceKind::Read, VSYNC_STATUS::Offset)) J++;
    if (J > I) Add(Item, J - 1, J);
    return J;
  }

  // One poll of the wait loop from I: DC0_CONTROL read, the poll word, the flag's reads, the
  // acknowledgement.
  bool Poll(size_t I, ComparedItem &Item) const {
    if (!IsAt(I, TraceKind::Read, DC0_CONTROL::Offset) ||
        !IsAt(I + 1, TraceKind::Write, VSYNC_STATUS::Offset) || A_[I + 1].Value != VSYNC_STATUS::PollWord)
      return false;
    size_t J = I + 2;
    while (IsAt(J, TraceKind::Read, VSYNC_STATUS::Offset)) J++;
    if (!IsAt(J, TraceKind::Write, VSYNC_STATUS::Offset) || A_[J].Value != VSYNC_STATUS::VsyncFlag::Mask)
      return false;
    Add(Item, I, I + 1);
    Add(Item, I + 1, I + 2);
    StatusReads(I + 2, Item);
    Add(Item, J, J + 1);
    Item.Polls = 1;
    return true;
  }

  const ComparedSide &S_;
  const std::vector<Tx410TraceRecord> &A_;
};

// Where the host's trace goes on when the device's accesses from D to its end are the host's
// from H, or nullopt. Runs of VSYNC_STATUS reads count as one, bit 11 of DC0_CONTROL is not
// compared, and the device's last access may lack the HDMI core access the trace was cut before.
std::optional<size_t> CutMatch(const ComparedSide &Host, size_t H, const ComparedSide &Device, size_t D,
                               size_t &LastAlike) {
  auto Status = [](const Tx410TraceRecord &R) {
    return R.Kind == TraceKind::Read && R.Bar == 1 && R.Offset == VSYNC_STATUS::Offset;
  };
  auto Value = [](const Tx410TraceRecord &R) {
    return R.Offset == DC0_CONTROL::Offset ? R.Value & ~(uint64_t)DC0_CONTROL::VsyncStatus::Mask : R.Value;
  };
  const std::vector<Tx410TraceRecord> &HA = Host.Accesses, &DA = Device.Accesses;
  while (D < DA.size()) {
    if (H >= HA.size()) return std::nullopt;
    const Tx410TraceRecord &X = HA[H], &Y = DA[D];
    if (X.Kind != Y.Kind || X.Bar != Y.Bar || X.Offset != Y.Offset) return std::nullopt;
    if (Status(Y)) {
      // The run's last read is the one compared; a run the cut ended may not have seen the flag yet.
      while (D + 1 < DA.size() && Status(DA[D + 1])) D++;
      while (H + 1 < HA.size() && Status(HA[H + 1])) H++;
      if (D + 1 < DA.size() && HA[H].Value != DA[D].Value) return std::nullopt;
      LastAlike = H;
      D++;
      H++;
      continue;
    }
    const bool Last = D + 1 == DA.size();
    if (Value(X) != Value(Y) || (!(Host.Hdmi[H] == Device.Hdmi[D]) && !(Last && !Device.Hdmi[D])))
      return std::nullopt;
    LastAlike = H;
    D++;
    H++;
  }
  return H;
}

}  // namespace

std::vector<ComparedItem> ComparedItems(const ComparedSide &Side) {
  return Items(Side).Run();
}

TraceComparison CompareTraces(const ComparedSide &Host, const ComparedSide &Device) {
  TraceComparison C;
  C.Host = ComparedItems(Host);
  C.Device = ComparedItems(Device);
  while (C.Equal < C.Host.size() && C.Equal < C.Device.size() &&
         C.Host[C.Equal].Keys == C.Device[C.Equal].Keys)
    C.Equal++;
  if (C.Equal == C.Host.size() && C.Equal == C.Device.size()) return C;
  C.Differs = true;
  C.HostAccess = Host.Accesses.size();
  C.DeviceAccess = Device.Accesses.size();
  const ComparedItem *H = C.Equal < C.Host.size() ? &C.Host[C.Equal] : nullptr;
  const ComparedItem *D = C.Equal < C.Device.size() ? &C.Device[C.Equal] : nullptr;
  // The first key of the two items that differs; where one item is a part of the other, the
  // first the shorter one lacks.
  size_t K = 0;
  while (H && D && K < H->Keys.size() && K < D->Keys.size() && H->Keys[K] == D->Keys[K]) K++;
  if (H) C.HostAccess = K < H->Sources.size() ? H->Sources[K] : H->End;
  if (D) C.DeviceAccess = K < D->Sources.size() ? D->Sources[K] : D->End;
  if (!H) return C;
  // A trace that ends early, wherever it was cut: inside a run of polls it may end in one more
  // poll of the run alike so far.
  std::vector<size_t> From = {H->First};
  if (C.Equal > 0 && C.Host[C.Equal - 1].Polls != 0) From.push_back(C.Host[C.Equal - 1].First);
  const size_t DeviceFrom = D ? D->First : Device.Accesses.size();
  for (size_t Start : From) {
    size_t LastAlike = Start > 0 ? Start - 1 : 0;
    const std::optional<size_t> On = CutMatch(Host, Start, Device, DeviceFrom, LastAlike);
    if (!On || *On >= Host.Accesses.size()) continue;
    C.Cut = true;
    C.HostAccess = *On;
    C.LastAlike = LastAlike;
    C.DeviceAccess = Device.Accesses.size();
    break;
  }
  return C;
}

}  // namespace tav410tool

#include "TraceListing.h"

#include <algorithm>
#include <cstdio>

#include "Tav410Host.h"

namespace tav410tool {

std::string PhaseName(uint8_t Phase) {
  switch (Phase) {
    case 0:
      return "";
    case Tav410PhaseBringUp:
      return "bring-up";
    case Tav410PhasePowerDown:
      return "power-down";
    case Tav410PhaseHdmi:
      return "HDMI transmitter";
    case Tav410PhaseDisplayChannel:
      return "pixel clock and display channel 0";
    case Tav410PhaseFrameBufferClear:
      return "frame-buffer clear";
    case Tav410PhasePowerUp:
      return "power-up";
    default:
      return "phase " + std::to_string(Phase);
  }
}

std::string ListingLine(const TraceLine &Line) {
  std::string Accesses, Offset;
  if (Line.FirstAccess != 0) {
    Accesses = std::to_string(Line.FirstAccess);
    if (Line.LastAccess != Line.FirstAccess) Accesses += "-" + std::to_string(Line.LastAccess);
    char Text[24];
    std::snprintf(Text, sizeof(Text), "0x%06llX", (unsigned long long)Line.Offset);
    Offset = Text;
  }
  char Columns[48];
  std::snprintf(Columns, sizeof(Columns), "%11s  %-8s  ", Accesses.c_str(), Offset.c_str());
  return Columns + Line.Text;
}

void WriteListing(std::ostream &Out, const std::string &Title, const std::vector<TraceLine> &Lines) {
  Out << "# " << Title << "\n";
  uint8_t Phase = 0;
  for (const TraceLine &Line : Lines) {
    if (Line.Phase != Phase && Line.Phase != 0) Out << "## " << PhaseName(Line.Phase) << "\n";
    Phase = Line.Phase;
    Out << ListingLine(Line) << "\n";
  }
}

namespace {

enum class Edit : uint8_t { Same, OnlyA, OnlyB };
struct Step {
  Edit Kind;
  size_t A;  // the line of A it stands for (the next one for OnlyB)
  size_t B;  // the line of B it stands for (the next one for OnlyA)
};

// The shortest edit from A to B over the annotations, from a longest common subsequence.
std::vector<Step> EditScript(const std::vector<TraceLine> &A, const std::vector<TraceLine> &B) {
  const size_t N = A.size(), M = B.size();
  // Lengths of the longest common subsequence of the suffixes A[i..] and B[j..].
  std::vector<uint32_t> Lcs((N + 1) * (M + 1), 0);
  auto L = [&](size_t I, size_t J) -> uint32_t & { return Lcs[I * (M + 1) + J]; };
  for (size_t I = N; I-- > 0;) {
    for (size_t J = M; J-- > 0;) {
      L(I, J) = A[I].Text == B[J].Text ? L(I + 1, J + 1) + 1 : std::max(L(I + 1, J), L(I, J + 1));
    }
  }
  std::vector<Step> Steps;
  size_t I = 0, J = 0;
  while (I < N || J < M) {
    if (I < N && J < M && A[I].Text == B[J].Text) {
      Steps.push_back({Edit::Same, I++, J++});
    } else if (I < N && (J == M || L(I + 1, J) >= L(I, J + 1))) {
      Steps.push_back({Edit::OnlyA, I++, J});
    } else {
      Steps.push_back({Edit::OnlyB, I, J++});
    }
  }
  return Steps;
}

// The number of the first access at or after line Index: where a hunk starts in its trace.
uint64_t AccessAtOrAfter(const std::vector<TraceLine> &Lines, size_t Index) {
  uint64_t Last = 0;
  for (size_t I = 0; I < Lines.size(); I++) {
    if (I >= Index && Lines[I].FirstAccess != 0) return Lines[I].FirstAccess;
    if (Lines[I].LastAccess != 0) Last = Lines[I].LastAccess;
  }
  return Last + 1;
}

}  // namespace

std::vector<std::string> DiffListings(const std::vector<TraceLine> &A, const std::vector<TraceLine> &B) {
  const std::vector<Step> Steps = EditScript(A, B);
  std::vector<std::string> Out;
  size_t S = 0;
  while (S < Steps.size()) {
    if (Steps[S].Kind == Edit::Same) {
      S++;
      continue;
    }
    // A hunk: this change and every change at most two shared lines after the last one (their
    // context would meet), with a shared line before and after.
    const size_t Begin = S > 0 ? S - 1 : S;
    size_t End = S;
    for (size_t K = S; K < Steps.size() && K <= End + 3; K++) {
      if (Steps[K].Kind != Edit::Same) End = K;
    }
    End = std::min(End + 2, Steps.size());
    const Step &First = Steps[S];
    const uint8_t Phase = First.Kind == Edit::OnlyA ? A[First.A].Phase : B[First.B].Phase;
    std::string Header = "@@ -" + std::to_string(AccessAtOrAfter(A, Steps[Begin].A)) + " +" +
                         std::to_string(AccessAtOrAfter(B, Steps[Begin].B)) + " @@";
    if (Phase != 0) Header += " " + PhaseName(Phase);
    Out.push_back(Header);
    for (size_t K = Begin; K < End; K++) {
      const Step &E = Steps[K];
      if (E.Kind == Edit::Same) Out.push_back("  " + ListingLine(A[E.A]));
      if (E.Kind == Edit::OnlyA) Out.push_back("- " + ListingLine(A[E.A]));
      if (E.Kind == Edit::OnlyB) Out.push_back("+ " + ListingLine(B[E.B]));
    }
    S = End;
  }
  return Out;
}

}  // namespace tav410tool

/*
 * Keeps the time and counters of each successful run while the usual console report is printed,
 * then turns them into the closing tables. ReportRuns files every repetition under its benchmark
 * name in Samples_, and Finalize has the four printers read from there, so they depend on all runs
 * having been reported first. The printers find their data purely by name and counter key, so a
 * renamed benchmark or counter must be renamed here too. A benchmark that was not run just loses
 * its row or table. The median and counter lookups throw on an unknown name, which is why the
 * printers test Has beforehand.
 */
#include "ResultsReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ostream>

#include "BenchmarkRegistry.h"

namespace bench {

namespace {

// Compared with the ratio of full-screen rows only; smaller rectangles get no verdict.
constexpr double FULL_SCREEN_GOAL = 0.95;
constexpr double OTHER_SHARE_GOAL_PCT = 5.0;
constexpr int MODE_COUNT = 4;

// These strings are parts of the benchmark names, as in "Blt/Fill/1280x1024", as well as row
// labels, so their spelling must match the registration.
const char *const OPERATIONS[] = {"Fill", "FillColour", "Read", "Write", "VideoToVideo"};
// A colour fill writes bytes no memset can; its row is shown against memset for scale.
bool HasGoal(const std::string &Operation) {
  return Operation != "FillColour";
}
const char *const COMPARISONS[] = {"1280x1024", "Glyph8x16"};

void Print(std::ostream &Out, const char *Format, ...) {
  // Text past 511 characters is cut off without notice, so a longer heading has to be split over
  // several calls.
  char Line[512];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Line, sizeof(Line), Format, Args);
  va_end(Args);
  Out << Line;
}

// Must give the same text as the key built in ReportRuns, for example "Growth/Fill/W:16/H:8",
// where the arguments are named W and H.
std::string GrowthName(const char *Operation, int64_t Width, int64_t Height) {
  return std::string("Growth/") + Operation + "/W:" + std::to_string(Width) + "/H:" + std::to_string(Height);
}

// Solves the 3 x 3 system M x = V by elimination with partial pivoting; false if singular.
bool Solve3(double M[3][3], double V[3], double X[3]) {
  // Elimination works in place, so the caller's M and V are overwritten.
  for (int Column = 0; Column < 3; Column++) {
    int Pivot = Column;
    for (int Row = Column + 1; Row < 3; Row++) {
      if (std::fabs(M[Row][Column]) > std::fabs(M[Pivot][Column])) {
        Pivot = Row;
      }
    }
    // The pivot is the largest entry left in the column, so zero here means the whole rest of the
    // column is zero and there is no unique solution. Column 2 is tested as well, which keeps the
    // divisions below from dividing by zero.
    if (M[Pivot][Column] == 0) {
      return false;
    }
    std::swap(M[Pivot], M[Column]);
    std::swap(V[Pivot], V[Column]);
    for (int Row = Column + 1; Row < 3; Row++) {
      const double F = M[Row][Column] / M[Column][Column];
      for (int K = Column; K < 3; K++) {
        M[Row][K] -= F * M[Column][K];
      }
      V[Row] -= F * V[Column];
    }
  }
  // Back substitution runs from the last row up, because each row needs the unknowns to its right
  // already solved.
  for (int Row = 2; Row >= 0; Row--) {
    double Sum = V[Row];
    for (int K = Row + 1; K < 3; K++) {
      Sum -= M[Row][K] * X[K];
    }
    X[Row] = Sum / M[Row][Row];
  }
  return true;
}

// A run that SkipWithError stopped: Google Benchmark 1.7 flags it with error_occurred, 1.8 and
// later with skipped (these benchmarks skip no run otherwise).
template <typename R>
auto RunFailed(const R &Run, int) -> decltype(Run.error_occurred, bool()) {
  return Run.error_occurred;
}
template <typename R>
auto RunFailed(const R &Run, long) -> decltype(Run.skipped, bool()) {
  // An enumeration whose zero value means that the run was not skipped.
  return static_cast<bool>(Run.skipped);
}

}  // namespace

void ResultsReporter::ReportRuns(const std::vector<Run> &Runs) {
  ConsoleReporter::ReportRuns(Runs);
  for (const Run &R : Runs) {
    // The literal 0 is an int, so the first overload wins when error_occurred exists; otherwise
    // that overload drops out and 0 converts to long for the second.
    if (RunFailed(R, 0)) {
      Errors_++;
      continue;
    }
    // With repetitions the library also reports aggregates such as mean and deviation. They would
    // distort the medians taken here, so only real iteration runs are kept; zero iterations would
    // make the division below meaningless.
    if (R.run_type != Run::RT_Iteration || R.iterations == 0) {
      continue;
    }
    // Built from the function name and arguments alone, so that all repetitions share one key and
    // settings the library appends to the full name stay out of it.
    std::string Name = R.run_name.function_name;
    if (!R.run_name.args.empty()) {
      Name += "/" + R.run_name.args;
    }
    // The accumulated time covers all iterations in seconds: 0.5 s over 100 iterations is stored
    // as 0.005 s.
    Samples_[Name].push_back({R.real_accumulated_time / (double)R.iterations, R.counters});
  }
}

double ResultsReporter::MedianSeconds(const std::string &Name) const {
  std::vector<double> Seconds;
  for (const Sample &S : Samples_.at(Name)) {
    Seconds.push_back(S.SecondsPerIteration);
  }
  std::sort(Seconds.begin(), Seconds.end());
  const size_t N = Seconds.size();
  // An even count averages the two middle values, indices 1 and 2 of four samples. The list is not
  // empty, since a name enters Samples_ only together with a sample.
  return N % 2 ? Seconds[N / 2] : (Seconds[N / 2 - 1] + Seconds[N / 2]) / 2;
}

double ResultsReporter::MedianCounter(const std::string &Name, const char *Key) const {
  std::vector<double> Values;
  for (const Sample &S : Samples_.at(Name)) {
    const auto It = S.Counters.find(Key);
    if (It != S.Counters.end()) {
      Values.push_back(It->second.value);
    }
  }
  if (Values.empty()) {
    // No sample carries this counter. NAN fails every comparison, so a goal checked against it
    // prints as MISSED.
    return NAN;
  }
  std::sort(Values.begin(), Values.end());
  const size_t N = Values.size();
  return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

double ResultsReporter::Counter(const std::string &Name, const char *Key) const {
  const auto &Counters = Samples_.at(Name).back().Counters;
  const auto It = Counters.find(Key);
  return It == Counters.end() ? NAN : It->second.value;
}

void ResultsReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream &Out = GetOutputStream();
  PrintBltComparison(Out);
  PrintGrowth(Out);
  PrintModeSet(Out);
  PrintImage(Out);
  Out.flush();
}

void ResultsReporter::PrintBltComparison(std::ostream &Out) const {
  bool Header = false;
  for (const char *Case : COMPARISONS) {
    for (const char *Operation : OPERATIONS) {
      const std::string Name = std::string("Blt/") + Operation + "/" + Case;
      if (!Has(Name)) {
        continue;
      }
      if (!Header) {
        Print(Out,
              "\nBlt against the limit, mode 3 (1280 x 1024); limit = memset/memcpy of the same bytes,\n"
              "taking turns with Blt in every iteration (video-to-video: two copies)\n");
        Print(Out, "%-14s %-10s %14s %14s %7s  %s\n", "operation", "rectangle", "Blt Mpx/s", "limit Mpx/s",
              "ratio", "goal");
        Header = true;
      }
      const double Blt = MedianCounter(Name, "pixels");
      const double Limit = MedianCounter(Name, "limit_pixels_per_s");
      // The median of the per-run ratios, which need not equal the quotient of the two median
      // speeds printed beside it.
      const double Ratio = MedianCounter(Name, "ratio");
      const bool Goal = std::string(Case) == "1280x1024" && HasGoal(Operation);
      Print(Out, "%-14s %-10s %14.1f %14.1f %7.3f  %s\n", Operation, Case, Blt / 1e6, Limit / 1e6, Ratio,
            Goal ? (Ratio >= FULL_SCREEN_GOAL ? ">= 0.95 met" : ">= 0.95 MISSED") : "-");
    }
  }
  const std::string Bound = "CallBound/Fill/1280x1024";
  if (Has(Bound)) {
    Print(Out, "%-14s %-10s %14.1f %14.1f %7.3f  %s\n", "Fill bound", "1280x1024",
          MedianCounter(Bound, "pixels") / 1e6, MedianCounter(Bound, "limit_pixels_per_s") / 1e6,
          MedianCounter(Bound, "ratio"), "one EFIAPI call per line that only runs memset");
  }
}

void ResultsReporter::PrintGrowth(std::ostream &Out) const {
  for (const char *Operation : OPERATIONS) {
    // The fit and the table need the full grid, so one missing size, for instance through a
    // benchmark filter, drops the operation's whole table.
    bool Complete = true;
    for (int64_t H : GROWTH_HEIGHTS) {
      for (int64_t W : GROWTH_WIDTHS) {
        Complete = Complete && Has(GrowthName(Operation, W, H));
      }
    }
    if (!Complete) {
      continue;
    }
    Print(Out, "\nGrowth of Blt %s: ns per call, Width across, Height down\n%8s", Operation, "H \\ W");
    for (int64_t W : GROWTH_WIDTHS) {
      Print(Out, " %12lld", (long long)W);
    }
    Print(Out, "\n");
    // Fit t = PerCall + Height x (PerLine + Width x PerPixel), weighting each point by its
    // own size so that the small rectangles decide the fixed costs.
    double M[3][3] = {}, V[3] = {};
    for (int64_t H : GROWTH_HEIGHTS) {
      Print(Out, "%8lld", (long long)H);
      for (int64_t W : GROWTH_WIDTHS) {
        const double Ns = MedianSeconds(GrowthName(Operation, W, H)) * 1e9;
        Print(Out, " %12.1f", Ns);
        const double X[3] = {1.0, (double)H, (double)(W * H)};
        // Weighting by 1/t² makes relative errors count equally: 10 ns off at 100 ns weighs as
        // much as 1000 ns off at 10000 ns.
        const double Weight = 1.0 / (Ns * Ns);
        for (int I = 0; I < 3; I++) {
          for (int J = 0; J < 3; J++) {
            // Sums up the normal equations of the weighted least-squares fit; M stays symmetric
            // and V holds the right-hand side.
            M[I][J] += Weight * X[I] * X[J];
          }
          V[I] += Weight * X[I] * Ns;
        }
      }
      Print(Out, "\n");
    }
    double Fit[3] = {};
    if (Solve3(M, V, Fit)) {
      // Nanoseconds per pixel invert directly to Gpx/s, so 0.25 ns gives 4 Gpx/s; a slope of zero
      // or less prints 0. The measured 1 x 1 call stands next to the fitted fixed cost for
      // comparison, which requires 1 in both growth lists.
      Print(
          Out,
          "fit: per call %.1f ns, per line %.2f ns, per pixel %.4f ns (%.2f Gpx/s); one 1 x 1 Blt %.1f ns\n",
          Fit[0], Fit[1], Fit[2], Fit[2] > 0 ? 1.0 / Fit[2] : 0.0,
          MedianSeconds(GrowthName(Operation, 1, 1)) * 1e9);
    }
  }
}

void ResultsReporter::PrintModeSet(std::ostream &Out) const {
  bool Header = false;
  for (int Mode = 0; Mode < MODE_COUNT; Mode++) {
    const std::string Name = "SetMode/" + std::to_string(Mode);
    if (!Has(Name)) {
      continue;
    }
    if (!Header) {
      Print(Out,
            "\nOne SetMode from another mode. Chip: what the simulated TX410 saw / what the programming\n"
            "model needs. Time: the plain run, and one observed run split into the delay loops, the\n"
            "32 MiB clear, the firmware's pool calls and everything else (the observer's clock reads\n"
            "taken out)\n");
      Print(Out, "%4s %9s %13s %9s %11s %9s %9s %9s %9s %8s %12s\n", "mode", "total ms", "BAR 1", "HDMI",
            "delay units", "delay ms", "clear ms", "pool ms", "other ms", "other %", "other+pool %");
      Header = true;
    }
    // The total is the median of the plain runs, while the other columns come from the last
    // repetition's single observed run. Those columns belong together, but their times need not
    // add up to the total.
    Print(Out, "%4d %9.3f %6.0f/%-6.0f %4.0f/%-4.0f %5.0f/%-5.0f %9.3f %9.3f %9.3f %9.3f %8.2f %12.2f\n",
          Mode, MedianSeconds(Name) * 1e3, Counter(Name, "bar1"), Counter(Name, "bar1_needed"),
          Counter(Name, "hdmi"), Counter(Name, "hdmi_needed"), Counter(Name, "delay_units"),
          Counter(Name, "delay_units_needed"), Counter(Name, "delay_ms"), Counter(Name, "clear_ms"),
          Counter(Name, "pool_ms"), Counter(Name, "other_ms"), Counter(Name, "other_pct"),
          Counter(Name, "other_and_pool_pct"));
  }
  if (Header) {
    // Only states the goal; no row is judged against it.
    Print(Out, "goal: other <= %.0f%% of the total\n", OTHER_SHARE_GOAL_PCT);
  }
}

void ResultsReporter::PrintImage(std::ostream &Out) const {
  bool Header = false;
  for (const char *Processor : {"x86_64", "aarch64", "riscv64"}) {
    const std::string Name = std::string("Image/Tav410Dxe/") + Processor;
    if (!Has(Name)) {
      continue;
    }
    if (!Header) {
      Print(Out, "\nImages:\n");
      Header = true;
    }
    const double Efi = Counter(Name, "efi_bytes");
    // The size limit arrives as a counter from the benchmark itself, so it is not among the
    // constants above.
    const double Goal = Counter(Name, "goal_bytes");
    Print(Out,
          "  %-7s Tav410Dxe.efi %.0f bytes (goal <= %.0f: %s); %.0f of %.0f diagnostic and name texts "
          "present\n",
          Processor, Efi, Goal, Efi <= Goal ? "met" : "MISSED", Counter(Name, "texts_present"),
          Counter(Name, "texts_expected"));
  }
  for (const char *Rom : {"Tav410Dxe.rom", "Tav410Dxe.signed.rom"}) {
    const std::string Name = std::string("Image/") + Rom;
    if (!Has(Name)) continue;
    const double Bytes = Counter(Name, "rom_bytes"), Goal = Counter(Name, "goal_bytes");
    Print(Out, "  option ROM %-20s %.0f bytes (goal <= %.0f: %s)\n", Rom, Bytes, Goal,
          Bytes <= Goal ? "met" : "MISSED");
  }
}

}  // namespace bench

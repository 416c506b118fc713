// tav410_bench: the performance figures of the driver in the host simulation. Figures are
// printed, never judged: the exit status reports only benchmarks that could not run.
#include <benchmark/benchmark.h>

#include "BenchmarkRegistry.h"
#include "ResultsReporter.h"

int main(int argc, char **argv) {
  bench::RegisterBltBenchmarks();
  bench::RegisterModeSetBenchmarks();
  bench::RegisterImageBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  bench::ResultsReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return Reporter.HadErrors() ? 1 : 0;
}

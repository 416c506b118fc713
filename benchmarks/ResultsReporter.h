// The console report, followed by the figures the suite exists for: Blt against the limit as
// ratios, the growth table with its fitted overheads, the mode-set cost and split, and the
// image size. Medians over repetitions when the run has them.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class ResultsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &Runs) override;
  void Finalize() override;

  // A benchmark that could not do its work (set-up, a refused call), not a slow one.
  bool HadErrors() const { return Errors_ != 0; }

 private:
  struct Sample {
    double SecondsPerIteration;
    benchmark::UserCounters Counters;
  };
  bool Has(const std::string &Name) const { return Samples_.count(Name) != 0; }
  double MedianSeconds(const std::string &Name) const;
  double MedianCounter(const std::string &Name, const char *Key) const;
  // The counter as the last repetition reported it.
  double Counter(const std::string &Name, const char *Key) const;

  void PrintBltComparison(std::ostream &Out) const;
  void PrintGrowth(std::ostream &Out) const;
  void PrintModeSet(std::ostream &Out) const;
  void PrintImage(std::ostream &Out) const;

  std::map<std::string, std::vector<Sample>> Samples_;
  int Errors_ = 0;
};

}  // namespace bench

// A display reporter for programs that print their own summary after the
// runs (ratios, comparisons): every report goes on to the reporter the
// standard flags chose (--benchmark_format, repetitions, counters), and each
// run is shown to keep() first so the program can remember what it needs.
#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

namespace tesmora::bench {

// The median of `values`; none when there are none.
inline std::optional<double> median_of(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

class ForwardingReporter : public benchmark::BenchmarkReporter {
 public:
  ForwardingReporter() : shown_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) keep(run);
    shown_->ReportRuns(runs);
  }
  void Finalize() override { shown_->Finalize(); }

  // Where the program's own summary goes: after the console table on
  // standard output, or to standard error when the output is JSON or CSV
  // another program reads.
  std::FILE* summary_stream() const {
    return dynamic_cast<benchmark::ConsoleReporter*>(shown_) != nullptr ? stdout : stderr;
  }

 protected:
  virtual void keep(const Run& run) = 0;

 private:
  benchmark::BenchmarkReporter* shown_;  // owned by the benchmark library
};

// The whole main of such a program: reads the standard flags (1 on one it
// does not know), runs the benchmarks they select through `reporter`, then
// prints the program's summary with `summarise()`.
template <class Summarise>
int run_benchmarks(int argc, char** argv, ForwardingReporter& reporter, Summarise summarise) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  summarise();
  return 0;
}

}  // namespace tesmora::bench

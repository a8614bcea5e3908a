// A display reporter that shows what Google Benchmark's own shows and keeps
// the benchmarks that reported an error: such a run measured nothing, and
// the program must not end as if it had.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace bench {

class ErrorRecorder : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorRecorder(benchmark::BenchmarkReporter* shown) : shown_(shown) {}

  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override { shown_->Finalize(); }

  // "NAME: message", once per benchmark, in the order they ran.
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  benchmark::BenchmarkReporter* shown_;
  std::vector<std::string> errors_;
};

}  // namespace bench

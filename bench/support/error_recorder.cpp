#include "support/error_recorder.hpp"

#include <algorithm>

namespace bench {

void ErrorRecorder::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (!run.error_occurred) continue;
    std::string error = run.benchmark_name() + ": " + run.error_message;
    // Each repetition of a benchmark reports its error again.
    if (std::find(errors_.begin(), errors_.end(), error) == errors_.end()) errors_.push_back(std::move(error));
  }
  shown_->ReportRuns(runs);
}

}  // namespace bench

// Runs the benchmarks and ends with one line for each row: "<row> <ratio> <target> ok|miss". The
// ratio is our median cost over the reference's. A miss does not fail the run; an error does.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench/Row.h"

namespace Bench {
namespace {

struct Row {
  std::string name;
  double target;
};

std::vector<Row> const rows = {
    {"notify-1", 0.6},     //
    {"notify-8", 1.0},     //
    {"lookup", 2.5},       //
    {"generic-get", 2.0},  //
    {"generic-set", 1.0},  //
    {"build", 1.0},        //
    {"memory", 1.0},       //
    {"update", 1.25},      //
    {"sync", 4.0},         //
    {"scale", 1.5},        //
    {"backlog", 1.05},     //
    {"refuse", 10.0},
};

/// Interleaving spreads the machine's changing load over both sides of a row.
std::vector<std::string> const defaultFlags = {
    "--benchmark_repetitions=15",
    "--benchmark_min_time=0.1",
    "--benchmark_enable_random_interleaving=true",
};

double median(std::vector<double> costs) {
  std::sort(costs.begin(), costs.end());
  return (costs[(costs.size() - 1) / 2] + costs[costs.size() / 2]) / 2;
}

/// Keeps the cost of every repetition, and shows only medians and errors.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(std::vector<Run> const& runs) override {
    for (Run const& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
      } else if (run.run_type == Run::RT_Iteration) {
        costs_[run.run_name.function_name].push_back(costOf(run));
      }
      if (run.error_occurred || run.aggregate_name == "median") ConsoleReporter::ReportRuns({run});
    }
  }

  /// Says nothing of a row that a filter has left out.
  void print(Row const& row) const {
    auto const ours = costs_.find(row.name + "/ours");
    auto const reference = costs_.find(row.name + "/reference");
    if (ours == costs_.end() || reference == costs_.end()) return;
    double const ratio = median(ours->second) / median(reference->second);
    std::printf("%s %.2f %.2f %s\n", row.name.c_str(), ratio, row.target,
                ratio <= row.target ? "ok" : "miss");
  }

  bool failed() const { return failed_; }

 private:
  static double costOf(Run const& run) {
    auto const stated = run.counters.find(costCounter);
    if (stated != run.counters.end()) return stated->second.value;
    return run.cpu_accumulated_time / static_cast<double>(run.iterations);
  }

  std::map<std::string, std::vector<double>> costs_;
  bool failed_ = false;
};

/// The command line's flags come after the defaults, and so win.
bool initialize(int argc, char** argv) {
  std::vector<char*> arguments = {argv[0]};
  for (std::string const& flag : defaultFlags) arguments.push_back(const_cast<char*>(flag.c_str()));
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  return !benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  if (!Bench::initialize(argc, argv)) return 1;
  // Freed memory stays with the process, so that no side is timed on the kernel's page faults.
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  Bench::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (Bench::Row const& row : Bench::rows) reporter.print(row);
  return reporter.failed() ? 1 : 0;
}

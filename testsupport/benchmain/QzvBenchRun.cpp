#include "QzvBenchRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qzv::bench {

namespace {

/// The display reporter Google Benchmark would use (its --benchmark_format), with the
/// benchmarks whose runs ended in an error noted on the way.
class ErrorNotingReporter : public benchmark::BenchmarkReporter {
public:
  explicit ErrorNotingReporter(benchmark::BenchmarkReporter* display) : m_display(display) {}

  bool ReportContext(const Context& context) override {
    // The library hands its streams to the reporter it was given, this one.
    m_display->SetOutputStream(&GetOutputStream());
    m_display->SetErrorStream(&GetErrorStream());
    return m_display->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred) {
        ++m_ran;
      } else if (r.error_message.rfind(k_skipped, 0) == 0) {
        ++m_skipped;
      } else {
        m_failed.push_back(r.benchmark_name() + ": " + r.error_message);
      }
    }
    m_display->ReportRuns(runs);
  }
  void Finalize() override { m_display->Finalize(); }

  const std::vector<std::string>& failed() const { return m_failed; }
  bool allSkipped() const { return m_skipped > 0 && m_ran == 0; }

private:
  benchmark::BenchmarkReporter* m_display;
  std::vector<std::string> m_failed;
  int m_ran = 0;
  int m_skipped = 0;
};

}  // namespace

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ErrorNotingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.failed().empty()) return reporter.allSkipped() ? 77 : 0;
  std::fprintf(stderr, "%zu benchmark run(s) failed:\n", reporter.failed().size());
  for (const std::string& f : reporter.failed()) std::fprintf(stderr, "  %s\n", f.c_str());
  return 1;
}

}  // namespace qzv::bench

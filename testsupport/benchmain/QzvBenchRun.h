#pragma once
// The run of a benchmark program's benchmarks, shared by every benchmark program (the
// programs without a main of their own get QzvBenchMain.cpp's).

namespace qzv::bench {

/// The start of the State::SkipWithError message of a benchmark that cannot run here (a
/// missing private network namespace): a skip, not a failure.
inline constexpr char k_skipped[] = "skipped: ";

/// Reads the benchmark flags (an unknown argument: status 1), runs the benchmarks they
/// select and reports them as Google Benchmark does (--benchmark_format, --benchmark_out).
/// Its status: 1 when one of them stopped with an error (State::SkipWithError, "ERROR
/// OCCURRED" in its report), which measured nothing: its program must not pass for one
/// that did; the failed ones are named on the standard error. Otherwise 77 (ctest's skip)
/// when every one was skipped (its message starts with k_skipped), else 0.
int runBenchmarks(int argc, char** argv);

}  // namespace qzv::bench

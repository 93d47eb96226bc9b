// A harness whose inputs compute for 3 s of processor time (a loop the code under test
// cannot leave, in the small).
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace {
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) {
  const double end = cpuSeconds() + 3.0;
  volatile std::uint64_t spin = 0;
  while (cpuSeconds() < end) spin = spin + 1;
  return 0;
}

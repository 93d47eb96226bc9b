// A harness whose first input waits 1.5 s without using the processor, as an input of
// a harness does that the machine does not schedule for a while.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) {
  static bool first = true;
  if (first) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  first = false;
  return 0;
}

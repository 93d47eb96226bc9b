/*
 * Measures one generator update in two situations: with a target that changes on each call, which
 * forces planning, and with the output state fed back, which mostly just evaluates the existing
 * profile.
 */
#include <benchmark/benchmark.h>

#include "QzvJerkLimitedOtg.h"

using namespace qzv::otg;

namespace {
OtgInput<1> input() {
  OtgInput<1> in;
  in.current_velocity[0] = 0.3;
  in.current_acceleration[0] = 0.5;
  in.target_position[0] = 1.2;
  in.max_velocity[0] = 2.6;
  in.max_acceleration[0] = 6.1;
  in.max_jerk[0] = 50.0;
  return in;
}
}  // namespace

static void BM_OtgUpdateWithRecalculation(benchmark::State& st) {
  JerkLimitedOtg<1> otg(0.001);
  OtgOutput<1> out;
  auto in = input();
  int k = 0;
  for (auto _ : st) {
    in.target_position[0] = (++k & 1) ? 1.2 : 1.3;
    benchmark::DoNotOptimize(otg.update(in, out));
  }
}
BENCHMARK(BM_OtgUpdateWithRecalculation);

static void BM_OtgUpdateWithoutRecalculation(benchmark::State& st) {
  JerkLimitedOtg<1> otg(0.001);
  OtgOutput<1> out;
  auto in = input();
  for (auto _ : st) {
    if (otg.update(in, out) == OtgResult::Finished) {
      in = input();  // start over
      continue;
    }
    // Without this copy the input would no longer match the generator's stored state, and the next
    // update would plan again.
    in.current_position = out.new_position;
    in.current_velocity = out.new_velocity;
    in.current_acceleration = out.new_acceleration;
  }
}
BENCHMARK(BM_OtgUpdateWithoutRecalculation);

/*
 * Checks the one-axis generator against closed-form durations, random starts, starts outside the
 * limits, refused inputs and changes of target. Most tests imitate a control loop: call update,
 * inspect the output, then copy the new state into the input for the next cycle. runToEnd wraps
 * that loop for the random test and gathers the peak values it saw. The profile class is also
 * driven directly where only its duration and end position matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "QzvAllocCounter.h"
#include "QzvJerkLimitedOtg.h"

using namespace qzv::otg;

namespace {

constexpr double kDt = 0.001;

// Target velocity and acceleration keep their zero defaults, which validate requires.
OtgInput<1> makeInput(double p0, double v0, double a0, double pT, double vMax, double aMax, double jMax) {
  OtgInput<1> in;
  in.current_position[0] = p0;
  in.current_velocity[0] = v0;
  in.current_acceleration[0] = a0;
  in.target_position[0] = pT;
  in.max_velocity[0] = vMax;
  in.max_acceleration[0] = aMax;
  in.max_jerk[0] = jMax;
  return in;
}

// Duration of the rest-to-rest double-S profile in closed form.
double doubleSDuration(double d, double vMax, double aMax, double jMax) {
  d = std::fabs(d);
  double tj, ta;
  // When vMax * jMax is below aMax squared, vMax is reached before the acceleration limit. With
  // 0.5, 4 and 10 that is 5 < 16, so tj is about 0.224 and ta about 0.447.
  if (vMax * jMax < aMax * aMax) {
    tj = std::sqrt(vMax / jMax);
    ta = 2.0 * tj;
  } else {
    tj = aMax / jMax;
    ta = tj + vMax / aMax;
  }
  // tv is the cruise time; when it is not negative, the total tv + 2 * ta reduces to d / vMax +
  // ta.
  const double tv = d / vMax - ta;
  if (tv >= 0.0) return d / vMax + ta;
  // Maximum velocity not reached.
  tj = aMax / jMax;
  // With d = 0.3, aMax = 2 and jMax = 10, disc is 0.16 + 2.4 = 2.56, so ta = (0.4 + 1.6) / 4 = 0.5
  // and the whole motion takes 1.0 s.
  const double disc = std::pow(aMax, 4) / (jMax * jMax) + 4.0 * aMax * d;
  ta = (aMax * aMax / jMax + std::sqrt(disc)) / (2.0 * aMax);
  // The ramp is too short for the acceleration limit, leaving four equal jerk phases. For d = 0.05
  // the formula above gives about 0.287, below 0.4, so tj becomes the cube root of 0.0025, about
  // 0.136, and the total is about 0.543 s.
  if (ta < 2.0 * tj) {
    tj = std::cbrt(d / (2.0 * jMax));
    ta = 2.0 * tj;
  }
  return 2.0 * ta;
}

// Runs the generator to the end, copying the output back into the input every cycle,
// and checks the invariants along the way.
struct RunResult {
  int cycles = 0;
  int recalculations = 0;
  double duration = 0.0;
  double maxV = 0.0, maxA = 0.0, maxJ = 0.0;
  OtgOutput<1> last;
  OtgResult result = OtgResult::Working;
};

RunResult runToEnd(OtgInput<1> in, int maxCycles = 200000) {
  JerkLimitedOtg<1> otg(kDt);
  OtgOutput<1> out;
  RunResult r;
  double prevA = in.current_acceleration[0];
  bool first = true;
  // Running out of cycles leaves the result at Working, which the caller's check for Finished then
  // reports.
  while (r.cycles < maxCycles) {
    r.result = otg.update(in, out);
    ++r.cycles;
    if (!isOk(r.result)) break;
    if (out.new_calculation) ++r.recalculations;
    // The duration is taken from the first cycle, when the profile is planned for the whole
    // motion.
    if (first) r.duration = out.duration;
    if (!first) {
      r.maxV = std::max(r.maxV, std::fabs(out.new_velocity[0]));
      r.maxA = std::max(r.maxA, std::fabs(out.new_acceleration[0]));
      // This is the mean jerk over one cycle. Dividing by kDt magnifies rounding, which is why the
      // caller compares it with a looser tolerance.
      r.maxJ = std::max(r.maxJ, std::fabs(out.new_acceleration[0] - prevA) / kDt);
    }
    // Continuity: position and velocity change by what the previous state allows.
    EXPECT_LE(std::fabs(out.new_position[0] - in.current_position[0]),
              (std::fabs(in.current_velocity[0]) + std::fabs(in.current_acceleration[0]) * kDt +
               in.max_jerk[0] * kDt * kDt) * kDt + 1e-9);
    prevA = out.new_acceleration[0];
    first = false;
    // The copy comes after the continuity check, which needs the preceding state still in the
    // input.
    in.current_position = out.new_position;
    in.current_velocity = out.new_velocity;
    in.current_acceleration = out.new_acceleration;
    r.last = out;
    if (r.result == OtgResult::Finished) break;
  }
  return r;
}

}  // namespace

TEST(JerkLimitedOtg, RestToRestDurationMatchesClosedFormDoubleS) {
  struct Case { double d, v, a, j; };
  const Case cases[] = {
      {1.0, 1.0, 2.0, 10.0},    // cruise reached, acceleration limit reached
      {0.05, 1.0, 2.0, 10.0},   // neither velocity nor acceleration limit reached
      {0.3, 1.0, 2.0, 10.0},    // acceleration limit reached, no cruise
      {2.0, 0.5, 4.0, 10.0},    // velocity limit reached before the acceleration limit
      {-1.5, 0.8, 1.5, 30.0},   // negative direction
      {1.0911, 2.6179938779914944, 6.1086523819801535, 50.0},
  };
  for (const auto& c : cases) {
    JerkProfile1 prof;
    ASSERT_TRUE(prof.calculate(0.0, 0.0, 0.0, c.d, c.v, c.a, c.j));
    EXPECT_NEAR(prof.duration(), doubleSDuration(c.d, c.v, c.a, c.j), 1e-9) << "d=" << c.d;
    double p, v, a;
    // Samples just before the end, because at the full duration the profile returns the stored
    // target and would hide an integration error.
    prof.at(prof.duration() * 0.999999, p, v, a);
    EXPECT_NEAR(p, c.d, 1e-6);
  }
}

TEST(JerkLimitedOtg, RandomInputsKeepLimitsAndEndExactlyAtTarget) {
  // The fixed seed makes each run repeat the same random sequence.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-2.0, 2.0), lim(0.5, 3.0), jerk(5.0, 60.0), frac(-1.0, 1.0);
  for (int k = 0; k < 200; ++k) {
    const double vMax = lim(rng), aMax = lim(rng), jMax = jerk(rng);
    // Current states inside the limits, including ones whose acceleration will overshoot vMax.
    const double v0 = frac(rng) * vMax, a0 = frac(rng) * aMax;
    auto in = makeInput(pos(rng), v0, a0, pos(rng), vMax, aMax, jMax);
    const auto r = runToEnd(in);
    ASSERT_EQ(r.result, OtgResult::Finished) << "case " << k;
    EXPECT_EQ(r.recalculations, 1) << "copied-back state must not trigger a recalculation";
    // Exact equality is intended here and for the zeros below: once its time is up, the profile
    // returns the target itself.
    EXPECT_EQ(r.last.new_position[0], in.target_position[0]);
    EXPECT_EQ(r.last.new_velocity[0], 0.0);
    EXPECT_EQ(r.last.new_acceleration[0], 0.0);
    // A start inside both limits can still have to exceed vMax. With v0 = 1, a0 = 2 and jMax = 10,
    // bringing the acceleration to zero already carries the velocity to 1.2, so the bound allows
    // for that peak.
    const double vStop = v0 + a0 * std::fabs(a0) / (2.0 * jMax);
    EXPECT_LE(r.maxV, std::max(vMax, std::fabs(vStop)) + 1e-9) << "case " << k;
    EXPECT_LE(r.maxA, aMax + 1e-9) << "case " << k;
    EXPECT_LE(r.maxJ, jMax * (1.0 + 1e-6) + 1e-6) << "case " << k;
  }
}

TEST(JerkLimitedOtg, StatesOutsideTheLimitsAreBrakedBackIntoThem) {
  struct Case { double v0, a0; };
  const Case cases[] = {{3.0, 0.0}, {-3.0, 0.0}, {0.0, 5.0}, {0.9, 4.0}, {2.5, -6.0}};
  const double vMax = 1.0, aMax = 2.0, jMax = 20.0;
  for (const auto& c : cases) {
    auto in = makeInput(0.0, c.v0, c.a0, 0.5, vMax, aMax, jMax);
    JerkLimitedOtg<1> otg(kDt);
    OtgOutput<1> out;
    // Both flags latch: once a quantity has come inside its limit, later cycles must keep it
    // there.
    bool insideA = false, insideV = false;
    OtgResult res = OtgResult::Working;
    for (int i = 0; i < 100000 && res == OtgResult::Working; ++i) {
      res = otg.update(in, out);
      ASSERT_TRUE(isOk(res));
      const double a = out.new_acceleration[0], v = out.new_velocity[0];
      // Acceleration only decreases in magnitude until inside the limit, and then stays inside.
      if (std::fabs(a) <= aMax + 1e-9) {
        insideA = true;
      } else {
        EXPECT_FALSE(insideA) << "acceleration left its limit again";
      }
      // The velocity counts as settled only when the acceleration is near zero too, since a
      // velocity inside the limit with acceleration left may still cross it.
      if (insideA && std::fabs(v) <= vMax + 1e-9 && std::fabs(a) < 1e-9) insideV = true;
      if (insideV) {
        EXPECT_LE(std::fabs(v), vMax + 1e-9);
      }
      in.current_position = out.new_position;
      in.current_velocity = out.new_velocity;
      in.current_acceleration = out.new_acceleration;
    }
    EXPECT_EQ(res, OtgResult::Finished);
    EXPECT_EQ(out.new_position[0], 0.5);
  }
}

TEST(JerkLimitedOtg, RefusesInvalidInputAndCycleTime) {
  OtgOutput<1> out;
  {
    // The input is valid, so only the unset cycle time can cause this error; the same generator
    // works once it is set.
    JerkLimitedOtg<1> otg;  // cycle time -1 until set
    EXPECT_EQ(otg.update(makeInput(0, 0, 0, 1, 1, 1, 1), out), OtgResult::ErrorCycleTime);
    otg.setCycleTime(kDt);
    EXPECT_EQ(otg.update(makeInput(0, 0, 0, 1, 1, 1, 1), out), OtgResult::Working);
  }
  struct Case { const char* what; OtgInput<1> in; };
  // Despite its name, this input is valid; the copies below each spoil one value.
  auto bad = makeInput(0, 0, 0, 1, 1, 1, 1);
  auto targetMoving = bad;
  targetMoving.target_velocity[0] = 0.1;
  auto nanPos = bad;
  nanPos.current_position[0] = std::nan("");
  const Case cases[] = {
      {"jerk 0", makeInput(0, 0, 0, 1, 1, 1, 0)},
      {"negative velocity limit", makeInput(0, 0, 0, 1, -1, 1, 1)},
      {"acceleration limit 0", makeInput(0, 0, 0, 1, 1, 0, 1)},
      {"infinite jerk", makeInput(0, 0, 0, 1, 1, 1, INFINITY)},
      {"target not at rest", targetMoving},
      {"nan position", nanPos},
  };
  for (const auto& c : cases) {
    JerkLimitedOtg<1> otg(kDt);
    EXPECT_EQ(otg.update(c.in, out), OtgResult::ErrorInvalidInput) << c.what;
    // The repeated call shows that a refused input is not remembered as already handled.
    EXPECT_FALSE(isOk(otg.update(c.in, out))) << c.what;
  }
}

TEST(JerkLimitedOtg, RecalculatesOnlyWhenTheInputChanges) {
  JerkLimitedOtg<1> otg(kDt);
  OtgOutput<1> out;
  auto in = makeInput(0, 0, 0, 1, 1, 2, 10);
  ASSERT_EQ(otg.update(in, out), OtgResult::Working);
  EXPECT_TRUE(out.new_calculation);
  // Same input again (state not copied back): it differs from the advanced state, so it recalculates.
  ASSERT_EQ(otg.update(in, out), OtgResult::Working);
  EXPECT_TRUE(out.new_calculation);
  in.current_position = out.new_position;
  in.current_velocity = out.new_velocity;
  in.current_acceleration = out.new_acceleration;
  ASSERT_EQ(otg.update(in, out), OtgResult::Working);
  EXPECT_FALSE(out.new_calculation);
  // The second update planned again and restarted the clock, so only that cycle and this one are
  // counted.
  EXPECT_NEAR(out.time, 2 * kDt, 1e-15);
  // A new target mid-motion recalculates from the current state, without a jump.
  in.current_position = out.new_position;
  in.current_velocity = out.new_velocity;
  in.current_acceleration = out.new_acceleration;
  in.target_position[0] = -0.5;
  const double before = out.new_position[0];
  ASSERT_EQ(otg.update(in, out), OtgResult::Working);
  EXPECT_TRUE(out.new_calculation);
  // The axis has barely started moving, so one further cycle shifts it by far less than this
  // tolerance, whereas a restart from another position would show.
  EXPECT_NEAR(out.new_position[0], before, 1e-5);
}

TEST(JerkLimitedOtg, AlreadyAtTargetFinishesAtOnce) {
  JerkLimitedOtg<1> otg(kDt);
  OtgOutput<1> out;
  EXPECT_EQ(otg.update(makeInput(0.3, 0, 0, 0.3, 1, 1, 1), out), OtgResult::Finished);
  EXPECT_EQ(out.new_position[0], 0.3);
  // The search may settle on a peak velocity a hair away from zero, so the duration is only
  // required to be tiny, not exactly zero.
  EXPECT_LT(out.duration, 1e-12);
}

TEST(JerkLimitedOtg, UpdateAllocatesNothing) {
  JerkLimitedOtg<1> otg(kDt);
  OtgOutput<1> out;
  auto in = makeInput(0, 0.2, 0.1, 1, 1, 2, 10);
  otg.update(in, out);
  // Counting starts after the first update, so the 100 updates that follow are what must not
  // allocate.
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 100; ++i) {
    in.target_position[0] = (i % 2) ? 1.0 : -1.0;  // forces recalculation every cycle
    otg.update(in, out);
    in.current_position = out.new_position;
    in.current_velocity = out.new_velocity;
    in.current_acceleration = out.new_acceleration;
  }
  EXPECT_EQ(counter.count(), 0u);
}

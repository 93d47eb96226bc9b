#pragma once
// Online trajectory generator with velocity, acceleration and jerk limits.
//
// From any current position, velocity and acceleration it moves to a target
// position at rest (zero velocity and acceleration) in the shortest time that
// the limits allow. A current state outside the limits (|a| > aMax, or a
// velocity that would end above vMax once the acceleration is brought to zero)
// is first braked back into them. The profile is recomputed only when the
// input differs from the one the generator last calculated or advanced; the
// usual loop copies the output's new state back into the input's current
// state, which is recognised as unchanged.
//
// The records hold one value per degree of freedom so that several degrees of
// freedom can be generated together later; today's generator drives one.
#include <array>
#include <cstddef>

namespace qzv::otg {

enum class OtgResult : int {
  Working = 0,             // the trajectory goes on after this cycle
  Finished = 1,            // the target has been reached
  Error = -1,              // generic failure
  ErrorInvalidInput = -100,  // limits not positive, values not finite, target not at rest
  ErrorCycleTime = -101,   // cycle time not positive
};

// True for the two results that are not failures.
inline bool isOk(OtgResult r) { return r == OtgResult::Working || r == OtgResult::Finished; }

template <std::size_t DOFs>
struct OtgInput {
  std::array<double, DOFs> current_position{};
  std::array<double, DOFs> current_velocity{};
  std::array<double, DOFs> current_acceleration{};
  std::array<double, DOFs> target_position{};
  std::array<double, DOFs> target_velocity{};      // must be zero: targets are at rest
  std::array<double, DOFs> target_acceleration{};  // must be zero: targets are at rest
  std::array<double, DOFs> max_velocity{};
  std::array<double, DOFs> max_acceleration{};
  std::array<double, DOFs> max_jerk{};

  bool operator==(const OtgInput&) const = default;
};

template <std::size_t DOFs>
struct OtgOutput {
  std::array<double, DOFs> new_position{};
  std::array<double, DOFs> new_velocity{};
  std::array<double, DOFs> new_acceleration{};
  double time = 0.0;        // time since the profile was last calculated (s)
  double duration = 0.0;    // total duration of the current profile (s)
  bool new_calculation = false;  // the profile was recomputed in this update
};

// One degree of freedom: a sequence of constant-jerk phases.
class JerkProfile1 {
public:
  static constexpr std::size_t kMaxPhases = 12;

  // Computes the time-optimal profile; false when the input cannot be served.
  bool calculate(double p0, double v0, double a0, double pTarget, double vMax, double aMax, double jMax);
  // State at time t since the start (clamped to [0, duration]).
  void at(double t, double& p, double& v, double& a) const;
  double duration() const { return m_total; }
  std::size_t phaseCount() const { return m_count; }

private:
  struct Phase {
    double t0, dt, j, p, v, a;  // start time, duration, jerk, start state
  };
  void reset(double p, double v, double a);
  void push(double dt, double j);
  void velocityChange(double vTarget, double aMax, double jMax);

  std::array<Phase, kMaxPhases> m_ph{};
  std::size_t m_count = 0;
  double m_total = 0.0;
  double m_p = 0.0, m_v = 0.0, m_a = 0.0;  // running end state while building
  double m_pTarget = 0.0;
};

template <std::size_t DOFs>
class JerkLimitedOtg {
  static_assert(DOFs == 1, "synchronised multi-axis generation is not available yet");

public:
  explicit JerkLimitedOtg(double cycleTime = -1.0) : m_cycle(cycleTime) {}
  void setCycleTime(double cycleTime) { m_cycle = cycleTime; }
  double cycleTime() const { return m_cycle; }

  // Validates the input, recalculates when it changed and advances the output by one cycle.
  // Allocates nothing.
  OtgResult update(const OtgInput<DOFs>& in, OtgOutput<DOFs>& out);

  // Checks limits and values without computing anything.
  static bool validate(const OtgInput<DOFs>& in);

private:
  double m_cycle;
  bool m_has = false;
  OtgInput<DOFs> m_last{};
  std::array<JerkProfile1, DOFs> m_profile{};
  double m_time = 0.0;
};

extern template class JerkLimitedOtg<1>;

}  // namespace qzv::otg

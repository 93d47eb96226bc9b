/*
 * Plans a one-axis motion as a list of constant-jerk phases and plays it back one cycle at a time.
 * Planning first brakes a state that lies outside the limits, then searches for the peak velocity
 * whose speed-up and slow-down cover the remaining distance, adding a cruise if full speed falls
 * short. The same phase formula serves both the trial distances and the final profile, so the two
 * agree. update plans again only when its input differs from the state it last produced.
 */
#include "QzvJerkLimitedOtg.h"

#include <algorithm>
#include <cmath>

namespace qzv::otg {

namespace {

// Constant-jerk phases of a time-optimal velocity change from (v, a) to (vt, 0)
// under |a| <= aMax and |j| <= jMax. Writes up to three (duration, jerk) pairs.
int velocityChangePhases(double v, double a, double vt, double aMax, double jMax, double dt[3], double jk[3]) {
  // vStop is the velocity reached if the acceleration is taken straight to zero at full jerk.
  // Comparing the target with it, not with v, gives the right direction even when a is already
  // carrying v past the target.
  const double vStop = v + a * std::fabs(a) / (2.0 * jMax);
  const double s = (vt >= vStop) ? 1.0 : -1.0;
  const double as = s * a;
  const double delta = s * (vt - v);
  // Going from as up to peak and back to zero gains (2 * peak^2 - as^2) / (2 * jMax), and solving
  // for delta gives this root. From rest to 1 with aMax 2 and jMax 10 the root is 3.16, so peak is
  // cut to 2; the ramps then gain 0.4 and a hold of 0.3 s supplies the other 0.6.
  double peak = std::sqrt(std::max(0.0, jMax * delta + 0.5 * as * as));
  double hold = 0.0;
  if (peak > aMax) {
    peak = aMax;
    const double gainNoHold = (2.0 * aMax * aMax - as * as) / (2.0 * jMax);
    hold = std::max(0.0, (delta - gainNoHold) / aMax);
  }
  dt[0] = std::max(0.0, (peak - as) / jMax);
  jk[0] = s * jMax;
  dt[1] = hold;
  jk[1] = 0.0;
  dt[2] = std::max(0.0, peak / jMax);
  jk[2] = -s * jMax;
  return 3;
}

// The order matters: p needs the old v and a, and v needs the old a.
inline void integrate(double dt, double j, double& p, double& v, double& a) {
  p += v * dt + a * dt * dt / 2.0 + j * dt * dt * dt / 6.0;
  v += a * dt + j * dt * dt / 2.0;
  a += j * dt;
}

// Distance travelled by the velocity change, starting at position 0.
double velocityChangeDistance(double v, double a, double vt, double aMax, double jMax) {
  double dt[3], jk[3];
  const int n = velocityChangePhases(v, a, vt, aMax, jMax, dt, jk);
  double p = 0.0;
  for (int i = 0; i < n; ++i) integrate(dt[i], jk[i], p, v, a);
  return p;
}

}  // namespace

void JerkProfile1::reset(double p, double v, double a) {
  m_count = 0;
  m_total = 0.0;
  m_p = p;
  m_v = v;
  m_a = a;
}

void JerkProfile1::push(double dt, double j) {
  // Zero, negative and NaN durations add no phase. calculate pushes at most 1 + 3 + 3 + 1 + 3 = 11
  // phases, which fits kMaxPhases.
  if (!(dt > 0.0) || m_count >= kMaxPhases) return;
  m_ph[m_count++] = Phase{m_total, dt, j, m_p, m_v, m_a};
  integrate(dt, j, m_p, m_v, m_a);
  m_total += dt;
}

void JerkProfile1::velocityChange(double vTarget, double aMax, double jMax) {
  double dt[3], jk[3];
  const int n = velocityChangePhases(m_v, m_a, vTarget, aMax, jMax, dt, jk);
  for (int i = 0; i < n; ++i) push(dt[i], jk[i]);
  m_a = 0.0;  // the change ends at rest in acceleration; drop rounding residue
  m_v = vTarget;
}

bool JerkProfile1::calculate(double p0, double v0, double a0, double pTarget, double vMax, double aMax, double jMax) {
  if (!(vMax > 0.0) || !(aMax > 0.0) || !(jMax > 0.0)) return false;
  reset(p0, v0, a0);
  m_pTarget = pTarget;

  // Brake an acceleration beyond its limit back to the limit.
  if (std::fabs(m_a) > aMax) {
    const double s = m_a > 0.0 ? 1.0 : -1.0;
    // With a = 5, aMax = 2 and jMax = 20 this is 0.15 s at jerk -20. It runs before the velocity
    // check because it changes the velocity too.
    push((std::fabs(m_a) - aMax) / jMax, -s * jMax);
    m_a = s * aMax;
  }
  // Brake a velocity that ends beyond its limit once the acceleration is zero.
  const double vStop = m_v + m_a * std::fabs(m_a) / (2.0 * jMax);
  if (vStop > vMax) {
    velocityChange(vMax, aMax, jMax);
  } else if (vStop < -vMax) {
    velocityChange(-vMax, aMax, jMax);
  }

  // From a state inside the limits: change velocity to a peak vp, cruise, come to rest.
  const double v1 = m_v, a1 = m_a;
  const double dp = pTarget - m_p;
  // Distance covered without any cruise. It works on copies, so trial values of vp leave the
  // profile being built untouched.
  auto dist = [&](double vp) {
    return velocityChangeDistance(v1, a1, vp, aMax, jMax) + velocityChangeDistance(vp, 0.0, 0.0, aMax, jMax);
  };
  double vp = 0.0;
  double cruise = 0.0;
  const double dHigh = dist(vMax);
  const double dLow = dist(-vMax);
  if (dHigh <= dp) {
    vp = vMax;
    // For a distance of 1 with limits 1, 2 and 10, each velocity change covers 0.35, leaving 0.3
    // to cruise in 0.3 s.
    cruise = (dp - dHigh) / vMax;
  } else if (dLow >= dp) {
    vp = -vMax;
    cruise = (dLow - dp) / vMax;
  } else {
    double lo = -vMax, hi = vMax;
    // The bisection takes dist to grow with vp and keeps dp between dist(lo) and dist(hi). It
    // stops early once no double lies between the two bounds.
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      if (mid <= lo || mid >= hi) break;
      if (dist(mid) < dp) lo = mid; else hi = mid;
    }
    vp = 0.5 * (lo + hi);
  }
  velocityChange(vp, aMax, jMax);
  push(cruise, 0.0);
  velocityChange(0.0, aMax, jMax);
  return std::isfinite(m_total);
}

void JerkProfile1::at(double t, double& p, double& v, double& a) const {
  // Past the end the stored target is returned rather than the integrated state, so the motion
  // ends on it without rounding residue.
  if (m_count == 0 || t >= m_total) {
    p = m_pTarget;
    v = 0.0;
    a = 0.0;
    return;
  }
  if (t < 0.0) t = 0.0;
  std::size_t i = 0;
  while (i + 1 < m_count && t >= m_ph[i + 1].t0) ++i;
  const Phase& ph = m_ph[i];
  p = ph.p;
  v = ph.v;
  a = ph.a;
  integrate(t - ph.t0, ph.j, p, v, a);
}

template <std::size_t DOFs>
bool JerkLimitedOtg<DOFs>::validate(const OtgInput<DOFs>& in) {
  for (std::size_t i = 0; i < DOFs; ++i) {
    const double vals[] = {in.current_position[i], in.current_velocity[i], in.current_acceleration[i],
                           in.target_position[i]};
    for (double x : vals)
      if (!std::isfinite(x)) return false;
    // A NaN also compares unequal to zero and is refused here.
    if (in.target_velocity[i] != 0.0 || in.target_acceleration[i] != 0.0) return false;
    const double lims[] = {in.max_velocity[i], in.max_acceleration[i], in.max_jerk[i]};
    for (double x : lims)
      if (!std::isfinite(x) || !(x > 0.0)) return false;
  }
  return true;
}

template <std::size_t DOFs>
OtgResult JerkLimitedOtg<DOFs>::update(const OtgInput<DOFs>& in, OtgOutput<DOFs>& out) {
  out.new_calculation = false;
  if (!(m_cycle > 0.0) || !std::isfinite(m_cycle)) return OtgResult::ErrorCycleTime;
  if (!validate(in)) return OtgResult::ErrorInvalidInput;

  // The comparison is exact, so the caller must copy the new state back unaltered to avoid a new
  // plan.
  if (!m_has || !(in == m_last)) {
    for (std::size_t i = 0; i < DOFs; ++i) {
      if (!m_profile[i].calculate(in.current_position[i], in.current_velocity[i], in.current_acceleration[i],
                                  in.target_position[i], in.max_velocity[i], in.max_acceleration[i],
                                  in.max_jerk[i])) {
        m_has = false;
        return OtgResult::Error;
      }
    }
    m_last = in;
    m_has = true;
    m_time = 0.0;
    out.new_calculation = true;
  }

  // Time advances in the planning cycle too, so the first output already lies one cycle after the
  // given state.
  m_time += m_cycle;
  double duration = 0.0;
  for (std::size_t i = 0; i < DOFs; ++i) {
    m_profile[i].at(m_time, out.new_position[i], out.new_velocity[i], out.new_acceleration[i]);
    duration = std::max(duration, m_profile[i].duration());
    // The state the caller is expected to copy back is recognised as unchanged input.
    m_last.current_position[i] = out.new_position[i];
    m_last.current_velocity[i] = out.new_velocity[i];
    m_last.current_acceleration[i] = out.new_acceleration[i];
  }
  out.time = m_time;
  out.duration = duration;
  return m_time >= duration ? OtgResult::Finished : OtgResult::Working;
}

// The header declares this instantiation extern, and the template bodies live here, so users of
// the header link against this one.
template class JerkLimitedOtg<1>;

}  // namespace qzv::otg

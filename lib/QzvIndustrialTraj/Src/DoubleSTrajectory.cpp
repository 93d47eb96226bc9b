/*
 * Plans a motion between two positions with limited speed, acceleration and jerk, and evaluates it
 * at a given time. initialize mirrors the move so that the distance is not negative, then
 * createTrajectory finds the phase durations, directly or in a background job; evaluate picks the
 * phase and restores the sign. m_ready is cleared first and set after a successful computation, so
 * an asynchronous caller has to wait for it before evaluating.
 */
#include "DoubleSTrajectory.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
constexpr double kEps = 2.220446049250313e-16;
constexpr int kMaxLimitReductions = 5000;  // 0.99^5000 ~ 1.5e-22: no real profile needs more
}  // namespace

QzvSt DoubleSTrajectory::initialize(double q0, double q1, double vs, double ve, double vmax, double amax, double jmax,
                                    bool async) {
  m_ready.store(false, std::memory_order_release);
  // A move from 5 to 2 is planned as -5 to -2, a distance of 3, with both boundary speeds negated
  // as well.
  m_sigma = (q1 < q0) ? -1.0 : 1.0;
  m_q0 = q0 * m_sigma;
  m_q1 = q1 * m_sigma;
  m_v0 = vs * m_sigma;
  m_v1 = ve * m_sigma;
  m_vmax = vmax;
  m_amax = amax;
  m_jmax = jmax;
  m_stationary = false;
  if (!async) return createTrajectory();
  if (!m_job) m_job = std::make_unique<BackgroundJobGuard>();
  // The job captures this, so the object must outlive it.
  return m_job->enqueue([this]() { return createTrajectory(); }, "DoubleSTrajectory-createTrajectory", 20);
}

// Compares h with the shortest distance in which the speed can change, which is mean speed times
// ramp time. For vs 0, ve 4, amax 2 and jmax 2, tj is 1, the ramp lasts 1 + 4 / 2 = 3 and needs a
// distance of 6.
bool DoubleSTrajectory::reachable(double h, double vs, double ve, double amax, double jmax) {
  const double dv = std::fabs(ve - vs);
  if (!(h >= 0.0)) return false;
  if (dv == 0.0) return true;  // no change: the speed is kept
  if (!(amax > 0.0) || !(jmax > 0.0)) return false;
  const double tjAcc = amax / jmax;  // time to reach the acceleration limit
  const double tj = std::min(std::sqrt(dv / jmax), tjAcc);
  const double needed = tj < tjAcc ? tj * (vs + ve) : 0.5 * (vs + ve) * (tj + dv / amax);
  return h >= needed;
}

// Durations for a profile without cruise, assuming both ramps reach the acceleration limit;
// createTrajectory tests that assumption. With zero end speeds, h 6, and a and j both 1, delta is
// 25 and both ramps last 3.
void DoubleSTrajectory::computeAccDuration() {
  const double h = m_q1 - m_q0, vs = m_v0, ve = m_v1, a = m_amax, j = m_jmax;
  m_tj1 = m_tj2 = a / j;
  const double delta = a * a * a * a / (j * j) + 2.0 * (vs * vs + ve * ve) + a * (4.0 * h - 2.0 * (a / j) * (vs + ve));
  m_ta = (a * a / j - 2.0 * vs + std::sqrt(delta)) / (2.0 * a);
  m_td = (a * a / j - 2.0 * ve + std::sqrt(delta)) / (2.0 * a);
  m_tv = 0.0;
}

QzvSt DoubleSTrajectory::createTrajectory() {
  const double h = m_q1 - m_q0;
  if (std::fabs(h) < kEps) {
    m_tj1 = m_tj2 = m_ta = m_td = m_tv = 0.0;
    m_duration = 0.0;
    m_vlim = m_v0;
    m_alimA = m_alimD = 0.0;
    m_ready.store(true, std::memory_order_release);
    return QZV_OK;
  }
  // Limits that are not positive numbers would make the search below run for ever.
  if (!(m_vmax > 0.0) || !(m_amax > 0.0) || !(m_jmax > 0.0) || !std::isfinite(m_vmax) || !std::isfinite(m_amax) ||
      !std::isfinite(m_jmax) || !std::isfinite(h) || !std::isfinite(m_v0) || !std::isfinite(m_v1))
    return _QZV_ERROR(QZV_FAULT, "invalid profile limits: vmax {}, amax {}, jmax {}", m_vmax, m_amax, m_jmax);
  const double vs = m_v0, ve = m_v1;
  // Building up and removing the full acceleration already gains amax^2 / jmax of speed; if that
  // exceeds the gap to vmax, the ramp has no constant-acceleration part.
  m_accReached = m_amax * m_amax <= (m_vmax - vs) * m_jmax;
  m_decReached = m_amax * m_amax <= (m_vmax - ve) * m_jmax;
  if (m_vmax < vs || m_vmax < ve) return _QZV_ERROR(QZV_FAULT, "boundary velocity condition not valid");

  if (m_accReached) {
    m_tj1 = m_amax / m_jmax;
    m_ta = m_tj1 + (m_vmax - vs) / m_amax;
  } else {
    m_tj1 = std::sqrt((m_vmax - vs) / m_jmax);
    m_ta = 2.0 * m_tj1;
  }
  if (m_decReached) {
    m_tj2 = m_amax / m_jmax;
    m_td = m_tj2 + (m_vmax - ve) / m_amax;
  } else {
    m_tj2 = std::sqrt((m_vmax - ve) / m_jmax);
    m_td = 2.0 * m_tj2;
  }
  // The time left for cruising at vmax. With vmax 5, zero end speeds and ramps of 3.5 each, h 30
  // gives 6 - 3.5 = 2.5, while h 10 gives -1.5 and leads to the search below.
  m_tv = h / m_vmax - (m_ta / 2.0) * (1.0 + vs / m_vmax) - (m_td / 2.0) * (1.0 + ve / m_vmax);

  if (!(m_tv > 0.0)) {
    int round = 0;
    for (;; ++round) {
      if (round >= kMaxLimitReductions)
        return _QZV_ERROR(QZV_FAULT, "no double-S profile found for distance {} with vs {} and ve {}", h, vs, ve);
      // Lowers m_amax by one percent per round until both ramps are longer than their two jerk
      // phases. The lowered value stays in the member. If delta is negative the durations are NaN,
      // every comparison fails and the search goes on.
      computeAccDuration();
      if (m_ta < 1e-9) {
        m_ta = 0.0;
        m_tj1 = 0.0;
        m_td = 2.0 * h / (vs + ve);
        // Deceleration only. F is zero when the two jerk phases fill the whole ramp: vs 2, ve 0, h
        // 4 and jmax 0.5 give m_tj2 = 2, half of m_td = 4. A small negative F is taken as
        // rounding.
        double F = m_jmax * (m_jmax * h * h + (ve - vs) * (ve + vs) * (ve + vs));
        if (F < 0.0 && std::fabs(F) < 1e-5) F = 0.0;
        if (F < 0.0)
          return _QZV_ERROR(QZV_FAULT, "the speed {} cannot come down to {} within the distance {} under the jerk "
                            "limit {}", vs, ve, h, m_jmax);
        m_tj2 = (m_jmax * h - std::sqrt(F)) / (m_jmax * (ve + vs));
        if (std::isnan(m_tj2)) return _QZV_ERROR(QZV_FAULT, "m_tj2 is nan");
        break;
      }
      if (m_td < 1e-9) {
        m_td = 0.0;
        m_tj2 = 0.0;
        m_ta = 2.0 * h / (vs + ve);
        double G = m_jmax * h * h - (ve - vs) * (ve + vs) * (ve + vs);
        // Acceleration only: here the jerk limit is raised until the ramp fits. For vs 0, ve 2, h
        // 2 and jmax 1, G goes from -4 to -2 to 1, ending at jmax 2.25.
        while (G <= 1e-9) {
          m_jmax *= 1.5;
          G = m_jmax * h * h - (ve - vs) * (ve + vs) * (ve + vs);
          if (!std::isfinite(m_jmax)) return _QZV_ERROR(QZV_FAULT, "no jerk limit fits the acceleration-only profile");
        }
        m_tj1 = (m_jmax * h - std::sqrt(m_jmax * G)) / (m_jmax * (ve + vs));
        break;
      }
      if (m_ta > 2.0 * m_tj1 && m_td > 2.0 * m_tj2) break;
      m_amax *= 0.99;
    }
    m_tv = 0.0;
  }

  // The peaks actually reached, which can lie below the requested limits.
  m_alimA = m_jmax * m_tj1;
  m_alimD = -m_jmax * m_tj2;
  m_vlim = vs + (m_ta - m_tj1) * m_alimA;
  m_duration = m_ta + m_tv + m_td;
  // Stored last with release order, so a thread that sees true with an acquire load also sees the
  // finished profile.
  m_ready.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt DoubleSTrajectory::createStationaryTrajectory(double duration) {
  m_q0 = m_q1 = 0.0;
  m_stationary = true;
  m_duration = duration;
  return QZV_OK;
}

QzvSt DoubleSTrajectory::evaluate(double t, double* pos, double* vel, double* acc, double* jerk) const {
  if (!pos || !vel || !acc || !jerk) return _QZV_ERROR(QZV_FAULT, "pos, vel, acc, jerk pointer did not initialize!");
  const double s = m_sigma;
  const double T = m_duration;
  if (T < kEps || m_stationary) {
    *pos = s * m_q1;
    *vel = *acc = *jerk = 0.0;
    return QZV_OK;
  }
  const double q0 = m_q0, q1 = m_q1, vs = m_v0, ve = m_v1, j = m_jmax;
  const double Ta = m_ta, Tv = m_tv, Td = m_td, Tj1 = m_tj1, Tj2 = m_tj2;
  const double vlim = m_vlim, aA = m_alimA, aD = m_alimD;
  const double tau = std::fabs(t);
  // Time since the deceleration began; the deceleration phases are measured back from q1, so the
  // end position is met exactly.
  const double d = tau - T + Td;
  double p, v, a, jk;
  if (tau >= 0.0 && tau < Tj1) {
    p = q0 + vs * tau + j * tau * tau * tau / 6.0;
    v = vs + j * tau * tau / 2.0;
    a = j * tau;
    jk = j;
  } else if (tau >= Tj1 && tau < Ta - Tj1) {
    p = q0 + vs * tau + (aA / 6.0) * (3.0 * tau * tau - 3.0 * Tj1 * tau + Tj1 * Tj1);
    v = vs + aA * (tau - Tj1 / 2.0);
    a = j * Tj1;
    jk = 0.0;
  } else if (tau >= Ta - Tj1 && tau < Ta) {
    const double r = Ta - tau;
    p = q0 + (vlim + vs) * Ta / 2.0 - vlim * r + j * r * r * r / 6.0;
    v = vlim - j * r * r / 2.0;
    a = j * r;
    jk = -j;
  } else if (tau >= Ta && tau < Ta + Tv) {
    p = q0 + (vlim + vs) * Ta / 2.0 + vlim * (tau - Ta);
    v = vlim;
    a = 0.0;
    jk = 0.0;
  } else if (tau >= T - Td && tau < T - Td + Tj2) {
    p = q1 - (vlim + ve) * Td / 2.0 + vlim * d - j * d * d * d / 6.0;
    v = vlim - j * d * d / 2.0;
    a = -j * d;
    jk = -j;
  } else if (tau >= T - Td + Tj2 && tau < T - Tj2) {
    p = q1 - (vlim + ve) * Td / 2.0 + vlim * d + (aD / 6.0) * (3.0 * d * d - 3.0 * Tj2 * d + Tj2 * Tj2);
    v = vlim + aD * (d - Tj2 / 2.0);
    a = -j * Tj2;
    jk = 0.0;
  } else if (tau >= T - Tj2 && tau <= T + 1e-9) {
    const double r = T - tau;
    p = q1 - ve * r - j * r * r * r / 6.0;
    v = ve + j * r * r / 2.0;
    a = -j * r;
    jk = j;
  } else if (tau > T + 1e-9) {
    // After the end the position holds and the speed is zero, even when ve is not.
    p = q1;
    v = a = jk = 0.0;
  } else if (tau < kEps) {
    p = q0;
    v = vs;
    a = 0.0;
    jk = j;
  } else {
    p = v = a = jk = 0.0;
  }
  *pos = s * p;
  *vel = s * v;
  *acc = s * a;
  *jerk = s * jk;
  return QZV_OK;
}

QzvSt DoubleSTrajectory::getBoundaryPosition(double* q0, double* q1) const {
  if (!q0 || !q1) return _QZV_ERROR(QZV_FAULT, "position pointer did not initialize!");
  *q0 = m_q0 * m_sigma;
  *q1 = m_q1 * m_sigma;
  return QZV_OK;
}

QzvSt DoubleSTrajectory::getBoundaryVelocity(double* vs, double* ve) const {
  if (!vs || !ve) return _QZV_ERROR(QZV_FAULT, "velocity pointer did not initialize!");
  *vs = m_v0 * m_sigma;
  *ve = m_v1 * m_sigma;
  return QZV_OK;
}

// Reports the limits as the search left them, multiplied by the direction sign, so a move towards
// smaller positions yields negative values.
QzvSt DoubleSTrajectory::getConstraints(double* vmax, double* amax, double* jmax) const {
  if (!vmax || !amax || !jmax) return _QZV_ERROR(QZV_FAULT, "constraint pointer did not initialize!");
  *vmax = m_vmax * m_sigma;
  *amax = m_amax * m_sigma;
  *jmax = m_jmax * m_sigma;
  return QZV_OK;
}

}  // namespace qzv

/*
 * Moves a stored position and velocity one sample at a time towards a target r that itself moves
 * at rate rd, under a speed limit maxV and an acceleration limit maxA. init sets the state and the
 * sample time and must come before run, which picks an acceleration, integrates it and keeps the
 * result for the next call.
 */
#include "SecondOrderTrajectoryFilter.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
constexpr double k_smallNum = 1e-9;
double sign(double x) { return (x > 0.0) - (x < 0.0); }
}  // namespace

void SecondOrderTrajectoryFilter::init(double initPos, double initVel, double sampleTime) {
  _QZV_ASSERT(sampleTime >= k_smallNum, "ts should be greater than 0.0");
  pos = initPos;
  vel = initVel;
  ts = sampleTime;
  initialized = true;
}

QzvSt SecondOrderTrajectoryFilter::run(double r, double rd, double maxV, double maxA, double* q, double* qd,
                                       double* qdd) {
  if (!initialized) return _QZV_ERROR(QZV_FAULT, "trajectory filter didnot initialize!");
  _QZV_ASSERT(maxV >= k_smallNum, "maxV should be greater than 0.0");
  _QZV_ASSERT(maxA >= k_smallNum, "maxA should be greater than 0.0");
  _QZV_ASSERT(q != nullptr, "q is a null pointer");
  const double U = maxA, V = maxV, T = ts;
  const double e = (pos - r) / U;
  const double ed = (vel - rd) / U;
  const double z = (e / T + ed / 2.0) / T;
  const double zd = ed / T;
  const double m = std::floor((1.0 + std::sqrt(1.0 + 8.0 * std::fabs(z))) / 2.0);
  const double s = zd + z / m + ((m - 1.0) / 2.0) * sign(z);
  // The last factor drops to 0 when a full step U * T would carry the speed past V in the
  // direction of u. With V = 2, U * T = 0.02, vel = 1.99 and s negative, 2 - 1.99 - 0.02 is below
  // zero and u becomes 0.
  const double u = -U * std::clamp(s, -1.0, 1.0) * (1.0 + sign(V + vel * sign(s) - U * T)) / 2.0;
  const double velNew = vel + T * u;
  const double posNew = pos + (T / 2.0) * (vel + velNew);
  pos = posNew;
  vel = velNew;
  *q = posNew;
  if (qd) *qd = velNew;
  if (qdd) *qdd = u;
  return QZV_OK;
}

}  // namespace qzv

#pragma once
// One-dimensional jerk-limited point-to-point profile with seven phases and
// given boundary velocities. Computed in a normalised form (direction sign σ)
// so that it always runs from a lower to a higher position.
//
// Most profiles are computed where they are made (the pieces of a path, built
// by a creation job): those own no job guard, so making or destroying one
// takes no token, no allocation beyond the profile and no lock. Only a profile
// computed in the background makes its guard, at its first such computation.
#include <atomic>
#include <memory>

#include "QzvBackgroundJob.h"
#include "QzvStatus.h"

namespace qzv {

class DoubleSTrajectory {
public:
  DoubleSTrajectory() = default;
  virtual ~DoubleSTrajectory() = default;

  // With async set the profile is computed by a task-pool job; isReady tells when it is usable.
  // Not while the computation of an earlier asynchronous call may still run (it reads and
  // writes the profile's members).
  QzvSt initialize(double q0, double q1, double vs, double ve, double vmax, double amax, double jmax, bool async);
  QzvSt createTrajectory();
  void computeAccDuration();
  QzvSt createStationaryTrajectory(double duration);
  QzvSt evaluate(double t, double* pos, double* vel, double* acc, double* jerk) const;
  QzvSt getBoundaryPosition(double* q0, double* q1) const;
  QzvSt getBoundaryVelocity(double* vs, double* ve) const;
  QzvSt getConstraints(double* vmax, double* amax, double* jmax) const;
  bool isReady() const { return m_ready.load(std::memory_order_acquire); }
  /// Whether a profile over the distance h > 0 can take the speed from vs to ve (both
  /// >= 0) within amax and jmax: the shortest change between them must fit in h (a
  /// profile that only speeds up or only slows down, its acceleration limited or not).
  /// Equal speeds always fit; other speeds never fit without positive limits.
  static bool reachable(double h, double vs, double ve, double amax, double jmax);

  double m_q0 = 0.0, m_q1 = 0.0;
  double m_sigma = 0.0;
  double m_v0 = 0.0, m_v1 = 0.0;
  double m_vmax = 0.0, m_amax = 0.0, m_jmax = 0.0;
  bool m_accReached = false, m_decReached = false;
  double m_tj1 = 0.0, m_tj2 = 0.0;
  double m_ta = 0.0, m_tv = 0.0, m_td = 0.0;
  double m_vlim = 0.0;
  double m_alimD = 0.0;
  double m_alimA = 0.0;
  double m_duration = 0.0;
  bool m_stationary = false;

private:
  std::atomic<bool> m_ready{false};  // written by the job, read by the sampling thread
  std::unique_ptr<BackgroundJobGuard> m_job;  // made by the first asynchronous computation; declared last:
                                              // retired first on destruction
};

}  // namespace qzv

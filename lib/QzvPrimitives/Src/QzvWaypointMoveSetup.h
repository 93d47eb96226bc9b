#pragma once
// Set-up steps shared by the waypoint moves of this library (Move, MoveSpline,
// MoveHybrid): the pose task at entry, the limits under the speed scale and
// their check before the trajectory is timed.
#include <algorithm>

#include "CTaskPosOri.h"
#include "QzvFrame.h"
#include "QzvPoseTaskHold.h"
#include "QzvStatus.h"

namespace qzv::waypointmove {

/// The pose task holds `flange` with the move's speed limits, unsaturated
/// orientation error, tolerances of the level (0.2 mm and 0.005 rad each),
/// no integral force and no feed-forward.
inline void holdPoseTask(CTaskPosOri& task, const QzvFrame& flange, double maxLinVel, double maxAngVel,
                         int tolLevel) {
  task.m_maxLinVel = maxLinVel;
  task.m_maxAngVel = maxAngVel;
  holdPoseTaskAt(task, flange, tolLevel);
}

/// Speed and acceleration limits scaled by the speed scale (clamped to 0..1).
inline void scaleLimits(double velocityScale, double& linVel, double& angVel, double& linAcc, double& angAcc) {
  const double s = velocityScale;  // 0 to 1, as the primitive system handed it over
  linVel *= s;
  angVel *= s;
  linAcc *= s;
  angAcc *= s;
}

/// Every speed and acceleration limit positive: a zero one (a speed scale of 0,
/// say) would divide by zero in the timing of the trajectory. The operator is told.
[[nodiscard]] inline QzvSt checkPositiveLimits(double linVel, double linAcc, double angVel, double angAcc) {
  if (!(linVel > 0.0) || !(linAcc > 0.0) || !(angVel > 0.0) || !(angAcc > 0.0)) {
    return _QZV_ERROR_UI(QZV_FAULT, "speed and acceleration limits must be positive ({}, {}, {}, {})", linVel, linAcc,
                         angVel, angAcc);
  }
  return QZV_OK;
}

}  // namespace qzv::waypointmove

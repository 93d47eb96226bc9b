#pragma once
// Set-up steps shared by the waypoint moves of this library (Move, MoveSpline,
// MoveHybrid): the pose task at entry and the limits under the speed scale.
#include <algorithm>

#include "CTaskPosOri.h"
#include "QzvFrame.h"
#include "QzvPoseTaskHold.h"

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
  const double s = std::clamp(velocityScale, 0.0, 1.0);
  linVel *= s;
  angVel *= s;
  linAcc *= s;
  angAcc *= s;
}

}  // namespace qzv::waypointmove

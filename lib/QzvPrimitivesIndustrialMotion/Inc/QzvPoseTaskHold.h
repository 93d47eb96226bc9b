#pragma once
// The pose task's set-up at the entry of a Cartesian move, shared by the
// moves of every primitive library.
#include "CTaskPosOri.h"
#include "QzvFrame.h"

namespace qzv {

/// The pose task holds `flange`: orientation error not saturated, no
/// feed-forward, no integral force, tolerances of the level `tolLevel`
/// (0.2 mm and 0.005 rad per level).
inline void holdPoseTaskAt(CTaskPosOri& task, const QzvFrame& flange, int tolLevel) {
  task.m_saturateOriError = false;
  task.setGoalPose(flange);
  task.m_goalLinVel.setZero();
  task.m_goalAngVel.setZero();
  task.m_goalLinAcc.setZero();
  task.m_goalAngAcc.setZero();
  task.m_posTolerance = tolLevel * 0.0002;
  task.m_oriTolerance = tolLevel * 0.005;
  task.resetIntegralForce();
}

}  // namespace qzv

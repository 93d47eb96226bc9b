#pragma once
// Ready: holds the TCP at its entry pose with force-capped, velocity-limited
// Cartesian control of the flange, a posture task in the null space and an
// optional workspace box. On a simulated robot the held pose follows the
// operator's Cartesian pose, at most 0.2 m and 1 rad per cycle, smoothed by a
// moving average. Never ends by itself.
#include <memory>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskCartConstraint.h"
#include "CTaskPosOriForceCap.h"
#include "CTaskPosture.h"
#include "MovingAverage.h"

namespace qzv {

class CPrimitiveReady : public CPrimitiveBase {
public:
  /// Largest angular step towards the operator's pose per cycle, rad.
  static constexpr double k_maxW = 1.0;
  /// Largest linear step towards the operator's pose per cycle, m.
  static constexpr double k_maxLinStep = 0.2;
  static constexpr int k_filterWindow = 80;
  /// Edge of the box that stands for a disabled workspace constraint, m.
  static constexpr double k_disabledBoxSize = 1e6;

  CPrimitiveReady();
  ~CPrimitiveReady() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  Eigen::Vector3d m_wsSize = Eigen::Vector3d::Zero();
  QzvFrame m_wsFrame;
  bool m_enableWS = false;
  std::unique_ptr<MovingAveragePose> m_filter;
  QzvFrame m_holdPose;
  QzvFrame m_flangeGoal;

private:
  QzvSt tasks(CTaskCartConstraint** cons, CTaskPosOriForceCap** cap) const;
};

}  // namespace qzv

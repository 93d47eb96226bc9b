#pragma once
// pbvs: each new detection of the object moves the commanded camera pose by a
// fixed fraction of its error against the wanted camera pose relative to the
// object, unless the two agree within the tolerances; the flange and TCP
// targets follow through the fixed transforms taken at entry.
#include "CPrimitiveVisualServoBase.h"

namespace qzv {

class CPrimitivePBVS : public CPrimitiveVisualServoBase {
public:
  CPrimitivePBVS();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// Moves `camPose` by a fraction of the error of `objInCam` against the wanted pose.
  [[nodiscard]] QzvSt computeGoalPBVS(const QzvFrame& objInCam, QzvFrame& camPose);

  QzvFrame m_camObjPose;  // wanted camera pose, object frame
  QzvFrame m_objInCam;    // object in the commanded camera frame, last detection
  Eigen::Vector3d m_kpPos = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_kpRot = Eigen::Vector3d::Zero();
  double m_posErrTol = 0.0;  // m
  double m_oriErrTol = 0.0;  // quaternion distance
  bool m_goalLatch = false;
};

}  // namespace qzv

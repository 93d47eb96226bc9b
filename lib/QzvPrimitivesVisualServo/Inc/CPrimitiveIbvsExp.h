#pragma once
// IbvsExp: every tick with ready features, the point-feature interaction
// matrix at the depth of the detected object in the camera, its
// pseudo-inverse times the feature error as the camera twist, that twist
// carried to the flange and the TCP, the three poses integrated a short step
// ahead, and the pose of the control point of the first task (camera, flange
// or TCP) sent to "PosOriControl"; "PostureControl" holds the posture of
// entry. No termination rule of its own.
#include <cstdint>

#include <Eigen/QR>

#include "CPrimitiveIbvsPointFeaturesBase.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "QzvFrame.h"

namespace qzv {

enum class DepthEstMethod : int { viaCamAndObjPose = 0 };

class CPrimitiveIbvsExp : public CPrimitiveIbvsPointFeaturesBase {
public:
  CPrimitiveIbvsExp();
  ~CPrimitiveIbvsExp() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  void updateDepthEstViaCam(bool print);
  bool updateAndCheckDepthEst(const DepthEstMethod& method, bool print);
  void updateCurPoses(bool print);
  void updateCmdPoses(bool print);
  bool updateControlFrame();
  void updateCmdVels(bool print);
  void updateInteraction(bool pseudoInverse, bool print);
  QzvSt sendControlCmd(QzvCmdSet* cmds);

  CTaskPosOri* m_taskPosOri = nullptr;
  CTaskPosture* m_taskPosture = nullptr;
  double m_depthEst = 0.3;
  DepthEstMethod m_depthEstMethod = DepthEstMethod::viaCamAndObjPose;
  Vector6d m_cmdCamVel = Vector6d::Zero();
  Vector6d m_cmdFlangeVel = Vector6d::Zero();
  Vector6d m_cmdTcpVel = Vector6d::Zero();
  QzvFrame m_curCamPose, m_curFlangePose, m_curTcpPose;
  QzvFrame m_cmdCamPose, m_cmdFlangePose, m_cmdTcpPose;
  std::uint8_t m_ctrlPoint = 0;

private:
  Eigen::Matrix<double, 6, 6> m_normalMat;
  Eigen::Matrix<double, 6, 6> m_normalMatInv;
  FtsNormal m_ftsErr;
  Eigen::CompleteOrthogonalDecomposition<Eigen::Matrix<double, 6, 6>> m_cod{6, 6};
};

}  // namespace qzv

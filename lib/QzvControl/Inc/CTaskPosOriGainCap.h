#pragma once
// Position and orientation task whose feedback law runs in joint space, so that
// the joint stiffness and damping it implies can be capped per joint on the real arm.
#include "CTaskPosOri.h"

namespace qzv {

class CTaskPosOriGainCap : public CTaskPosOri {
public:
  static const double k_maxKp[7];
  static const double k_maxKv[7];

  CTaskPosOriGainCap();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// The joint-space law; writes m_jntTorque (m_feedbackAcc holds its feedback joint torque).
  QzvSt computeJointTorqueGainCap(const QzvSensorData& sensor);

private:
  Eigen::MatrixXd m_kpTask;   // n x n
  Eigen::MatrixXd m_kvTask;   // n x n
  Eigen::MatrixXd m_kpJnt;    // n x n
  Eigen::MatrixXd m_kvJnt;    // n x n
  Eigen::MatrixXd m_inertia;  // M'
  Eigen::MatrixXd m_nx6;      // n x 6
};

}  // namespace qzv

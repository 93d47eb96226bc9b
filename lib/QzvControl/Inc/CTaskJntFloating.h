#pragma once
// Joint-space hand-guiding: each joint yields to the external torque the
// operator applies (dead band, admittance gain, virtual friction, a spring-back
// zone before the joint limits) and holds its position when it is not pushed
// and at rest; joints switched off for floating are held stiffly.
#include <vector>

#include <Eigen/Core>

#include "CTaskPosture.h"
#include "LpfButterworth.h"
#include "ObserverEstimators.h"

namespace qzv {

class CTaskJntFloating : public CTaskPosture {
public:
  /// Joints the gain and torque-limit tables cover.
  static constexpr int k_maxJoints = 7;

  CTaskJntFloating();
  ~CTaskJntFloating() override = default;

  /// The posture set-up and the floating state; refuses arms with more joints
  /// than the tables cover and gain vectors without one value per joint.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// No hold position, zero bias estimate, admittance scale 1.
  QzvSt reset();
  QzvSt computeJntLimitTorque(const Eigen::VectorXd& q, const Eigen::VectorXd& qd, Eigen::VectorXd& out);
  QzvSt computeFrictionTorque(const Eigen::VectorXd& qd, const Eigen::VectorXd& tauExt, Eigen::VectorXd& out);
  QzvSt computeAdmittanceForce(const Eigen::VectorXd& qd, const Eigen::VectorXd& tauExt, Eigen::VectorXd& out);
  /// Per-joint floating switch; refused unless it has one entry per joint.
  QzvSt setJointAdmitSwitch(const std::vector<bool>& sw);
  /// Hold position for the first cycle (one value per joint).
  void setDsrJntPos(const Eigen::VectorXd& jntPos);

  bool m_holdSet = false;
  Eigen::VectorXd m_posHold;
  Eigen::VectorXd m_holdDamping;
  Eigen::VectorXd m_holdStiffness;
  Eigen::VectorXd m_admitGain;
  Eigen::VectorXd m_admitDamping;
  std::vector<bool> m_resting;
  std::vector<bool> m_limitFlags;
  Eigen::VectorXd m_extTorque;
  std::vector<bool> m_jointAdmitSwitch;
  Eigen::VectorXd m_trqThreshold;
  Eigen::VectorXd m_trqThresholdBase;
  LpfButterworth<Eigen::VectorXd> m_trqFilter;
  DynamicJntTrqBias m_biasEstimator;
  Eigen::VectorXd m_bias;
  double m_admitScale = 1.0;

private:
  Eigen::VectorXd m_tauLim;
  Eigen::VectorXd m_tauFric;
  Eigen::VectorXd m_tauAdmit;
  Eigen::VectorXd m_tauSum;
  Eigen::VectorXd m_tauFiltered;
};

}  // namespace qzv

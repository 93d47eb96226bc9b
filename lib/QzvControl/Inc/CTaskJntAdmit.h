#pragma once
// Joint admittance: the estimated external joint torques (filtered, corrected
// by a slowly learned bias, through a dead band with saturation) drive a
// per-joint admittance that produces goal joint velocities, limited by the
// joint position limits, joint and Cartesian speed limits and an optional tube
// workspace around the flange; a joint PD law with inertia weighting tracks
// the integrated goal.
#include <Eigen/Core>

#include "CTaskPosture.h"
#include "CartTubeWorkSpace.h"
#include "LpfButterworth.h"
#include "ObserverEstimators.h"

namespace qzv {

class CTaskJntAdmit : public CTaskPosture {
public:
  CTaskJntAdmit();
  ~CTaskJntAdmit() override = default;

  /// The posture set-up and the admittance state; refuses "force_kp" or
  /// "force_kv" without one value per joint.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Stops every joint and clears the ramps; the goal positions stay.
  void reset();
  /// The tube around the flange that bounds the admittance (margin 0).
  QzvSt setWS(const QzvFrame& frame, double innerRadius, double outerRadius, double height);

  double m_maxCartLinVel = 0.0;
  double m_maxCartAngVel = 0.0;
  Eigen::VectorXd m_extJntTrq;
  Eigen::VectorXi m_admitJointEnabled;
  Eigen::VectorXd m_jntTrqDeadband;
  Eigen::VectorXd m_defaultJntTrqDeadband;
  DynamicJntTrqBias m_jntTrqBias;
  Eigen::VectorXd m_jntTrqBiasValue;
  CartTubeWorkSpace m_workspace;
  Eigen::VectorXd m_decelTime;
  Eigen::VectorXd m_decelRate;
  LpfButterworth<Eigen::VectorXd> m_extTrqFilter;

private:
  QzvSt computeDsrJntVel(const QzvSensorData& sensor, const Eigen::VectorXi& inDeadband, const Eigen::VectorXi& boundary);
  QzvSt cartBoundaryLimit(Eigen::VectorXi& boundary);
  QzvSt jntPosLimit(const QzvSensorData& sensor);
  QzvSt scaleDsrJntVel();
  QzvSt jntDeceletation(int joint);

  int m_flangeLinkId = -1;
  Eigen::VectorXd m_filtered;
  Eigen::VectorXi m_inDeadband;
  Eigen::VectorXi m_boundary;
  Eigen::MatrixXd m_flangeJacobian;
  Eigen::VectorXd m_acc;
  Eigen::VectorXd m_zero;
};

}  // namespace qzv

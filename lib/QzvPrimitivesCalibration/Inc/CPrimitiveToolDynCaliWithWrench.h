#pragma once
// Tool identification from the wrist force/torque sensor: mass and force bias
// by ordinary least squares on the mean forces of the eight static postures,
// centre of mass and torque bias by weighted least squares on the mean
// torques, then the inertia tensor from the torques and the flange twists
// recorded along the excitation. A posture that the move leaves before it has
// its 500 still samples is averaged over the samples it has (and dropped when
// it has none).
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveToolDynCaliBase.h"

namespace qzv {

class CPrimitiveToolDynCaliWithWrench : public CPrimitiveToolDynCaliBase {
public:
  CPrimitiveToolDynCaliWithWrench();
  ~CPrimitiveToolDynCaliWithWrench() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// The postures read in and the recordings of a run, sized for the arm.
  void reserveEntryStorage(Eigen::Index dofs) override;
  QzvSt updateInputParams() override;
  QzvSt caliToolCOM(const QzvStateSet& states) override;

  [[nodiscard]] QzvSt calcCOMRegMat();
  QzvSt calcCOMWithWrenchSensor();
  QzvSt inertialCaliDataRecord(const QzvStateSet& states) override;
  QzvSt calcInertialWithWrenchSensor();
  /// Regressor of I alpha + w x (I w) for (Ixx, Iyy, Izz, Ixy, Ixz, Iyz).
  static Eigen::Matrix<double, 3, 6> eulerRegressor(const Eigen::Vector3d& alpha, const Eigen::Vector3d& w);

  Eigen::Matrix<double, 6, 1> m_wrenchBias = Eigen::Matrix<double, 6, 1>::Zero();
  Eigen::Matrix<double, 6, 1> m_wrenchSum = Eigen::Matrix<double, 6, 1>::Zero();
  std::vector<Eigen::VectorXd> m_forceDataSampled, m_torqueDataSampled;
  std::vector<Eigen::MatrixXd> m_forceRegMat, m_torqueRegMat;
  std::vector<Eigen::VectorXd> m_toolVelInFlange, m_toolAccInFlange;
  std::vector<double> m_jntPosToCaliForceSensor[3];

protected:
  /// The base's beginning, then the recordings (sized at load) zeroed in place.
  [[nodiscard]] QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt queueInertialFit() override;
  /// Records the current posture's mean over the samples taken (none: the posture is dropped).
  [[nodiscard]] QzvSt recordPosture();
  Eigen::MatrixXd m_jac;
  Eigen::Matrix<double, 6, 1> m_twist;
};

}  // namespace qzv

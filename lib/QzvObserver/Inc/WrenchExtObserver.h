#pragma once
// External wrench observers at the tool centre point: the joint-torque based
// estimate of the base (pseudo-inverse of the transposed TCP Jacobian with a
// dead band and per-axis filters, plus the force/torque sensor state), the
// static-compensation observer on the force/torque sensor and the
// extended-momentum observer on a model extended by the sensor and the tool.
#include <map>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "LpfButterworth.h"
#include "QzvDynamicsBase.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "QzvSpatial.h"
#include "QzvSpatialTransform.h"
#include "QzvStatus.h"
#include "RBDynModel.h"
#include "TauExtObserver.h"

namespace qzv {

class WrenchExtObserverBase {
public:
  static constexpr int k_maxDofs = rigidbody::kMaxDof;
  /// n x 6 and 6 x n matrices with storage for up to k_maxDofs joints.
  using MatrixN6 = Eigen::Matrix<double, Eigen::Dynamic, 6, 0, k_maxDofs, 6>;
  using Matrix6N = Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, k_maxDofs>;

  WrenchExtObserverBase() = default;
  virtual ~WrenchExtObserverBase() = default;
  WrenchExtObserverBase(const WrenchExtObserverBase&) = delete;
  WrenchExtObserverBase& operator=(const WrenchExtObserverBase&) = delete;

  virtual QzvSt init(const QzvDynamicsBase* dynamics);
  /// One step. tauExt: the external joint torques; tauExt2 is not read by the
  /// base. The base writes wrenchRaw, wrench and state; the derived observers
  /// write ftSensorWrench and tcpWrench.
  virtual QzvSt run(bool updateJacobian, const QzvObvCmdData& cmd, const QzvSensorData& sensor,
                    const Eigen::VectorXd& tauExt, const Eigen::VectorXd& tauExt2, Vector6d* wrenchRaw,
                    Vector6d* wrench, Vector6d* ftSensorWrench, Vector6d* tcpWrench, QzvForceSensorState* state);

  QzvSt computeWrenchFromJntTorque(const Eigen::VectorXd& tauExt, const Eigen::VectorXd& tauExt2, Vector6d* wrenchRaw,
                                   Vector6d* wrench);
  /// Negated input with the per-joint soft dead band.
  QzvSt applyDeadband(const Eigen::VectorXd& in, Eigen::VectorXd& out) const;
  /// Truncated pseudo-inverse (singular values of 0.01 or less dropped) of an n x 6 matrix,
  /// from the 6 x 6 Gram matrix A^T A (its eigenvalues are the squared singular values):
  /// (A^T A)^+ A^T over the kept directions. When a bound on the smallest eigenvalue
  /// shows that every direction is kept, (A^T A)^-1 from its Cholesky factor;
  /// otherwise its eigen-decomposition.
  void svdDecomposition(const MatrixN6& A, Matrix6N& Apinv);
  void setState(QzvForceSensorState state);
  void printFTSensorOffset() const;

  const Vector6d& getFtSensorOffset() const { return m_ftSensorOffset; }
  QzvForceSensorState getFtSensorState() const { return m_ftSensorState; }
  const Matrix6N& getJacobianTransPinv() const { return m_jacobianTransPinv; }

protected:
  QzvSt initFilters();
  /// Wrench (f, n) rotated into the TCP axes.
  void toTcpAxes(const Vector6d& w, Vector6d* out) const;

  const QzvDynamicsBase* m_dynamics = nullptr;
  Matrix6N m_jacobian;
  Matrix6N m_jacobianTransPinv;
  Eigen::JacobiSVD<MatrixN6> m_svd;
  Eigen::Matrix<double, 6, 6> m_gram;
  Eigen::Matrix<double, 6, 6> m_gramPinv;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> m_gramEig;
  rigidbody::MatrixN m_gramFactor;  // the Gram matrix's Cholesky factor (fixed storage)
  Vector6d m_ftSensorOffset = Vector6d::Zero();
  QzvForceSensorState m_ftSensorState = QzvForceSensorState::Uncalibrated;
  bool m_ftSensorEnabled = false;
  std::vector<LpfButterworth<double>> m_wrenchFilters;
  LpfButterworth<Vector6d> m_ftSensorFilter;
  int m_dofs = 0;
  Eigen::VectorXd m_deadbandOut;  ///< workspace of the dead band
};

/// Force/torque sensor reading minus offset and static tool weight, expressed at the TCP.
class WrenchExtObserverStaticComp : public WrenchExtObserverBase {
public:
  QzvSt init(const QzvDynamicsBase* dynamics) override;
  QzvSt run(bool updateJacobian, const QzvObvCmdData& cmd, const QzvSensorData& sensor, const Eigen::VectorXd& tauExt,
            const Eigen::VectorXd& tauExt2, Vector6d* wrenchRaw, Vector6d* wrench, Vector6d* ftSensorWrench,
            Vector6d* tcpWrench, QzvForceSensorState* state) override;

  QzvSt computeWrenchFromFTSensor(const Vector6d& raw, Vector6d* out);
  QzvSt computePctFlangeToTcp(QzvSpatialTransform* out) const;

private:
  // The sensor-to-TCP transform of the TCP placement it was built for; built
  // again only when the tool or its TCP changes.
  QzvSpatialTransform m_flangeToTcp;
  QzvFrame m_flangeToTcpFor;
  bool m_flangeToTcpBuilt = false;
};

/// Generalized-momentum observer on the robot model extended by the sensor
/// (free joint on the end link) and the tool; its residual on the free joint
/// is the external wrench on sensor and tool.
class WrenchExtObserverExtendedMomentum : public WrenchExtObserverBase {
public:
  /// Largest robot model (bodies, base included) the observer extends.
  static constexpr int k_maxBodies = 8;

  WrenchExtObserverExtendedMomentum();
  ~WrenchExtObserverExtendedMomentum() override;

  QzvSt init(const QzvDynamicsBase* dynamics) override;
  QzvSt run(bool updateJacobian, const QzvObvCmdData& cmd, const QzvSensorData& sensor, const Eigen::VectorXd& tauExt,
            const Eigen::VectorXd& tauExt2, Vector6d* wrenchRaw, Vector6d* wrench, Vector6d* ftSensorWrench,
            Vector6d* tcpWrench, QzvForceSensorState* state) override;

  QzvSt createExtendedModel();
  QzvSt updateModel(const Eigen::VectorXd& q, const Eigen::VectorXd& dq);
  QzvSt computeExtendedMassMatrix();
  QzvSt computeExtendedCoriolisMatrix();
  QzvSt computeExtendedGravity();
  QzvSt computeWrenchFromFTSensor(const Vector6d& raw, Vector6d* ftSensorWrench, Vector6d* tcpWrench);

  const RBDynModel& extendedModel() const { return m_ext; }
  const Eigen::VectorXd& momentumIntegral() const { return m_momentumIntegral; }

private:
  RBDynModel m_ext;
  std::map<int, std::pair<int, int>> m_extCoordToJoint;
  Eigen::VectorXd m_extGravity;
  Eigen::MatrixXd m_extInertia;
  Eigen::MatrixXd m_extCoriolis;
  Eigen::MatrixXd m_gain;
  Eigen::VectorXd m_momentumIntegral;
  Eigen::VectorXd m_measJntVel;
  Eigen::VectorXd m_measJntTorque;
  // Per-cycle workspaces, sized with the extended model.
  Eigen::VectorXd m_extVel, m_extTorque, m_momentum, m_momentumError, m_bias, m_residual;
  int m_ftJoint = -1;  ///< body index of the sensor's free joint
};

}  // namespace qzv

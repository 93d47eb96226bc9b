#pragma once
// Abstract base of every control task of the multi-task controller: the task's
// configuration, its control link, its three joint-torque parts and the
// operational-space quantities of one cycle (projected Jacobian, task inertia,
// dynamically consistent inverse and the task's own null-space projector).
//
// A derived task writes m_jacobian in computeTaskDynamics, calls
// updateTaskDynamics, and forms its joint torques in computeJointTorque.
#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include "GridMap.h"
#include "QzvDynamicsBase.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"
#include "QzvTaskParams.h"

namespace qzv {

class CTaskBase {
public:
  CTaskBase() = default;
  virtual ~CTaskBase() = default;
  CTaskBase(const CTaskBase&) = delete;
  CTaskBase& operator=(const CTaskBase&) = delete;

  /// Copies the configuration, keeps the model, resolves the control link (not
  /// for joint-space types) and sizes the per-joint state.
  virtual QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics);
  virtual QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                    const GridMap* map) = 0;
  virtual QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                   const GridMap* map) = 0;
  /// Pointers to the gain vectors inside the task's own configuration, for changes in place.
  virtual QzvSt getTaskParamsPID(Eigen::VectorXd*& kp, Eigen::VectorXd*& kv, Eigen::VectorXd*& ki);
  virtual QzvSt enablePartialClosedLoopTrqMode(bool on);
  /// Projected Jacobian, task inertia, dynamically consistent inverse and null-space projector.
  virtual QzvSt updateTaskDynamics();

  /// Copies of the three gain vectors.
  QzvSt getTaskParamsPID(Eigen::VectorXd& kp, Eigen::VectorXd& kv, Eigen::VectorXd& ki) const;
  /// Replaces the three gain vectors; each must have dof entries, else nothing changes.
  QzvSt setTaskParamsPID(const Eigen::VectorXd& kp, const Eigen::VectorXd& kv, const Eigen::VectorXd& ki);
  /// Joint friction signed by `direction`, mapped into task space (m entries).
  QzvSt computeTaskFriction(const Eigen::VectorXd& direction, const Eigen::VectorXd& reference,
                            Eigen::VectorXd& taskFriction);
  /// Smooth pseudo-inverse: singular values at or below m_sigmaMin are dropped,
  /// those between the thresholds are faded in, larger ones inverted exactly.
  void svdDecomposition(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv);
  /// The same smooth pseudo-inverse for a symmetric matrix (only its lower
  /// triangle is read), from its eigen-decomposition: the singular values are
  /// the eigenvalues' magnitudes, so the cut-offs apply to |lambda|. No heap
  /// use up to k_maxSymDim rows; a non-square matrix, a larger one or a failed
  /// decomposition takes the general path above.
  void symmetricPseudoInverse(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv);

  /// Largest size the symmetric path handles without the heap.
  static constexpr int k_maxSymDim = 16;

  /// Task type of the concrete class.
  QzvTaskType type() const { return m_type; }
  const std::string& name() const { return m_taskParams.name; }
  std::uint32_t priority() const { return m_taskParams.priority; }

  Eigen::VectorXd m_jntTorque;
  Eigen::VectorXd m_pclJntTorque;
  Eigen::VectorXd m_ffJntTorque;
  Eigen::MatrixXd m_prevNullspace;
  Eigen::MatrixXd m_nullspace;
  Eigen::MatrixXd m_jacobian;
  Eigen::MatrixXd m_projJacobian;
  Eigen::MatrixXd m_dynConsistentInv;
  const QzvRobotData* m_robotData = nullptr;
  QzvTaskType m_type = QzvTaskType::TASK_UNKNOWN;
  int m_linkId = -1;
  bool m_active = false;
  bool m_pclMode = false;
  QzvTaskParams m_taskParams;
  const QzvDynamicsBase* m_dynamics = nullptr;
  Eigen::MatrixXd m_taskInertiaInv;
  Eigen::MatrixXd m_taskInertia;
  Eigen::VectorXd m_taskFriction;
  Eigen::VectorXd m_poseError;
  Eigen::VectorXd m_velError;
  Eigen::VectorXd m_taskVel;
  double m_sigmaMin = 1e-6;
  double m_sigmaMax = 0.001;
  double m_sigmaDecay = 0.02;

  /// (M + B)^-1 of the current cycle, lent by the controller for the duration of
  /// one computeTaskDynamics so that the tasks of a cycle share one inverse;
  /// null when the task runs on its own and inverts for itself.
  const Eigen::MatrixXd* m_sharedMassInv = nullptr;

protected:
  /// Joint count of the robot data (0 before init).
  int dofs() const;
  /// True for the task types that have no control link.
  static bool isJointSpaceType(QzvTaskType type);
  /// m_jacobian := rows [first, first + rows) of m_fullJacobian, without reallocating in steady state.
  void keepJacobianRows(int first, int rows);
  /// (M + B)^-1 into m_massInv; QZV_FAULT when M + B is not positive definite.
  QzvSt computeMassInverse();
  /// (M + B)^-1 of this cycle: the controller's shared one, or m_massInv after computeMassInverse.
  const Eigen::MatrixXd& massInverse() const { return m_sharedMassInv ? *m_sharedMassInv : m_massInv; }

  // Workspaces sized at init so that the cycle does not allocate.
  Eigen::MatrixXd m_fullJacobian;   // 6 x n, as the model returns it
  Eigen::MatrixXd m_massInv;        // n x n
  Eigen::MatrixXd m_massSum;        // n x n
  Eigen::LLT<Eigen::MatrixXd> m_massLlt;
  Eigen::MatrixXd m_minvJpT;        // n x m
  Eigen::MatrixXd m_svdS;           // pseudo-inverse scaling
  Eigen::MatrixXd m_svdTmp;
  Eigen::JacobiSVD<Eigen::MatrixXd> m_svd;
  using SymMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, k_maxSymDim, k_maxSymDim>;
  using SymVector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, k_maxSymDim, 1>;
  Eigen::SelfAdjointEigenSolver<SymMatrix> m_eig;
  SymMatrix m_eigScaled;
  SymVector m_eigGain;
  Eigen::VectorXd m_fricWork;       // n
};

}  // namespace qzv

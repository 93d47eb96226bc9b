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
#include "QzvSmallDense.h"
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

  /// The same smooth pseudo-inverse for a symmetric positive semi-definite
  /// matrix such as a task's J M^-1 J^T (lower triangle read). A Cholesky
  /// factorisation with diagonal pivoting, stopped where what remains is
  /// round-off, reveals the rank r and a factor A = W W^T (n x r): at full rank
  /// with every eigenvalue provably above the fade band the result is the
  /// Cholesky inverse; below full rank it is W U diag(f(s) / s^2) U^T W^T from
  /// the r x r eigen-decomposition W^T W = U diag(s) U^T (the nonzero
  /// eigenvalues of A). A matrix that is not semi-definite to round-off, or is
  /// ill-conditioned at full rank, takes symmetricPseudoInverse.
  void semiDefinitePseudoInverse(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv);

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

  /// Set by the controller for the duration of one computeTaskDynamics when no
  /// active task ranks below this one: updateTaskDynamics then leaves
  /// m_nullspace as it was (sized n x n) instead of forming a projector nobody uses.
  bool m_skipNullspace = false;

protected:
  /// Joint count of the robot data (0 before init).
  int dofs() const;
  /// True when A is square and exactly the identity (a joint-space task's Jacobian).
  static bool isExactIdentity(const Eigen::MatrixXd& A);
  /// True for the task types that have no control link.
  static bool isJointSpaceType(QzvTaskType type);
  /// m_jacobian := rows [first, first + rows) of m_fullJacobian, without reallocating in steady state.
  void keepJacobianRows(int first, int rows);
  /// (M + B)^-1 into m_massInv; QZV_FAULT when M + B is not positive definite.
  QzvSt computeMassInverse();
  /// The control link's frame; QZV_FAULT when the model cannot give it.
  QzvSt controlLinkFrame(QzvFrame& T) const;
  /// The control link's frame T, the control point (the configured offset in
  /// that frame) and rows [first, first + rows) of the link's Jacobian at that
  /// point in m_jacobian, for computeTaskDynamics.
  QzvSt controlPointJacobian(int first, int rows, QzvFrame& T, Eigen::Vector3d& point);
  /// QZV_FAULT unless the law of a three-row task can run: m_jacobian of three
  /// rows and dofs() columns, three kp and kv gains, dofs() joint velocities.
  QzvSt checkThreeRowLaw(const QzvSensorData& sensor) const;
  /// For the acceleration-based variants: the joint-space inertia (checked
  /// n x n) into M and the Jacobian's pseudo-inverse J^T (J J^T)^+ into jPinv,
  /// with jjt and jjtInv as workspaces.
  QzvSt jacobianPseudoInverse(const Eigen::MatrixXd*& M, Eigen::MatrixXd& jjt, Eigen::MatrixXd& jjtInv,
                              Eigen::MatrixXd& jPinv);
  /// The acceleration-based variants' extra joint torque on the real arm:
  /// w_j * jointAcc_j on the first seven joints.
  void addRealArmJointTerm(const Eigen::VectorXd& jointAcc);
  /// True on the real arm (its robot type), where the extra terms apply.
  bool onRealArm() const;
  /// (M + B)^-1 of this cycle: the controller's shared one, or m_massInv after computeMassInverse.
  const Eigen::MatrixXd& massInverse() const { return m_sharedMassInv ? *m_sharedMassInv : m_massInv; }

  // Workspaces sized at init so that the cycle does not allocate.
  Eigen::MatrixXd m_fullJacobian;   // 6 x n, as the model returns it
  Eigen::MatrixXd m_massInv;        // n x n
  Eigen::MatrixXd m_massSum;        // n x n
  rigidbody::MatrixN m_massFactor;  // Cholesky factor of M + B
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
  SymMatrix m_psdWork;              // pivoted Cholesky: remainder, then factor
  SymMatrix m_psdFactor;
  SymMatrix m_psdGram;
};

}  // namespace qzv

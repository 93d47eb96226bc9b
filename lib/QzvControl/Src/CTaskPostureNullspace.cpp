/*
 * Chooses a joint velocity on each cycle by solving a small quadratic program and passes it as the
 * goal to CTaskPosture, which computes the torque. The objective pulls towards the preferred
 * posture and, where weighted, along the manipulability gradients, within the joint speed limits.
 * init sets up the solver with identity matrices; after that a cycle changes only the bounds and
 * the objective vector.
 */
#include "CTaskPostureNullspace.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE_NULLSPACE, CTaskPostureNullspace)

QzvSt NullspaceGradientScaling::checkPositivity() const {
  // A refused weight is an input error of the calling primitive, not a reason
  // to stop the controller: report it and let the caller refuse the inputs.
  if (!(m_manipTrans >= 0.0 && m_manipOri >= 0.0 && m_preferJntPos >= 0.0)) {
    return _QZV_ERROR(QZV_FAULT,
                      "Nullspace gradient scaling aren't positive! (m_manipTrans >= 0.0 && m_manipOri >= 0.0 && "
                      "m_preferJntPos >= 0.0; weights {}, {}, {})",
                      m_manipTrans, m_manipOri, m_preferJntPos);
  }
  return QZV_OK;
}

CTaskPostureNullspace::CTaskPostureNullspace() {
  m_type = QzvTaskType::TASK_POSTURE_NULLSPACE;
  m_gradientScaling.m_manipTrans = 0.0;
  m_gradientScaling.m_manipOri = 0.0;
  m_gradientScaling.m_preferJntPos = 1.0;
}

CTaskPostureNullspace::~CTaskPostureNullspace() = default;

OsqpSparseMatrix CTaskPostureNullspace::sparseIdentity(int n) {
  OsqpSparseMatrix I(n, n);
  I.setIdentity();
  I.makeCompressed();
  return I;
}

QzvSt CTaskPostureNullspace::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskPosture::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize CTaskPosture");
  const int n = m_dynamics->m_dofs;
  // With identity for both matrices the joints are independent: the solution is the negated
  // objective entry, cut to that joint's speed limits.
  const OsqpSparseMatrix P = sparseIdentity(n);
  const OsqpSparseMatrix A = sparseIdentity(n);
  const QzvSt st = configureQPSolver(static_cast<unsigned>(n), P, A);
  if (st != QZV_OK) return st;
  m_preferredJntPos = Eigen::VectorXd::Zero(n);
  m_keepGoalJntPos = false;
  // The weights return to their defaults on each init, so custom ones must be set afterwards.
  m_gradientScaling.m_manipTrans = 0.0;
  m_gradientScaling.m_manipOri = 0.0;
  m_gradientScaling.m_preferJntPos = 1.0;
  return QZV_OK;
}

QzvSt CTaskPostureNullspace::configureQPSolver(unsigned n, const OsqpSparseMatrix& P, const OsqpSparseMatrix& A) {
  const auto nn = static_cast<Eigen::Index>(n);
  m_qpInstance.objectiveMatrix = P;
  m_qpInstance.objectiveMatrix.makeCompressed();
  m_qpInstance.objectiveVector = Eigen::VectorXd::Zero(nn);
  m_qpInstance.constraintMatrix = A;
  m_qpInstance.constraintMatrix.makeCompressed();
  // Placeholder bounds for the solver set-up; optimizeJntMotion writes the real speed limits
  // before each solve.
  m_qpInstance.lowerBounds = Eigen::VectorXd::Zero(nn);
  m_qpInstance.upperBounds = Eigen::VectorXd::Zero(nn);
  m_qpSettings.verbose = false;
  // Each solve starts from the previous solution, which lies close by when the inputs change
  // little between cycles.
  m_qpSettings.warm_start = true;
  if (m_qpSolver.init(m_qpInstance, m_qpSettings) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "Unable to initialize QP solver.");
  return QZV_OK;
}

// Returns nothing; the outcome is passed on through m_objectiveValid, which updateAndSolveQP
// checks before it solves.
void CTaskPostureNullspace::setTaskObjectiveVector(const QzvSensorData& sensor, const QzvObvStateData& obv) {
  const Eigen::Index n = m_qpInstance.objectiveVector.size();
  const NullspaceGradientScaling& w = m_gradientScaling;
  const Eigen::VectorXd& gTrans = obv.manipulability.transIndexGradient;
  const Eigen::VectorXd& gRot = obv.manipulability.rotIndexGradient;
  // A gradient enters only with a positive weight: with its weight at zero an
  // empty gradient (observer off or not yet run) does not matter.
  const bool useTrans = w.m_manipTrans != 0.0;
  const bool useRot = w.m_manipOri != 0.0;
  // Cleared first, so an early return cannot let the previous cycle's vector be solved again.
  m_objectiveValid = false;
  if (sensor.joint_positions.size() < n || m_preferredJntPos.size() < n) {
    _QZV_ERROR(QZV_FAULT, "joint positions ({:d}) or preferred joint positions ({:d}) are shorter than {:d} joints",
               sensor.joint_positions.size(), m_preferredJntPos.size(), n);
    return;
  }
  if ((useTrans && gTrans.size() != n) || (useRot && gRot.size() != n)) {
    _QZV_ERROR(QZV_FAULT, "manipulability gradients have {:d} and {:d} entries for {:d} joints", gTrans.size(),
               gRot.size(), n);
    return;
  }
  Eigen::VectorXd& q = m_qpInstance.objectiveVector;
  for (Eigen::Index i = 0; i < n; ++i) {
    // For a weight of 1, a measured position of 0.5 and a preferred one of 0.2, the entry is 0.3
    // and the solver answers with a velocity of -0.3, or -0.2 under a speed limit of 0.2.
    double v = w.m_preferJntPos * (sensor.joint_positions[i] - m_preferredJntPos[i]);
    // Subtracted because the solver minimises: the resulting velocity then follows the gradient
    // and raises the index.
    if (useTrans) v -= w.m_manipTrans * gTrans[i];
    if (useRot) v -= w.m_manipOri * gRot[i];
    q[i] = v;
  }
  m_objectiveValid = true;
}

QzvSt CTaskPostureNullspace::updateAndSolveQP(const QzvSensorData& sensor, const QzvObvStateData& obv) {
  setTaskObjectiveVector(sensor, obv);
  if (m_qpSolver.setBounds(m_qpInstance.lowerBounds, m_qpInstance.upperBounds) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "OSQP bounds update failed.");
  if (!m_objectiveValid || m_qpSolver.setObjectiveVector(m_qpInstance.objectiveVector) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "OSQP gradient update failed.");
  const OsqpExitCode code = m_qpSolver.solve();
  // Any other exit code is an error, and the caller returns before it touches the goals, which
  // keep their earlier values.
  if (code != OsqpExitCode::kOptimal)
    return _QZV_ERROR(QZV_FAULT, "OSQP solve failed with exit code: {:s}.", toString(code));
  return QZV_OK;
}

QzvSt CTaskPostureNullspace::optimizeJntMotion(const QzvSensorData& sensor, const QzvObvStateData& obv) {
  const Eigen::Index n = m_qpInstance.lowerBounds.size();
  // Extra entries are tolerated; only the first n are read.
  if (m_maxJntVel.size() < n)
    return _QZV_ERROR(QZV_FAULT, "joint speed limits have {:d} entries for {:d} joints", m_maxJntVel.size(), n);
  for (Eigen::Index i = 0; i < n; ++i) {
    m_qpInstance.lowerBounds[i] = -m_maxJntVel[i];
    m_qpInstance.upperBounds[i] = m_maxJntVel[i];
  }
  const QzvSt st = updateAndSolveQP(sensor, obv);
  if (st != QZV_OK) return st;
  // By default the goal position follows the measurement, so the velocity goal alone drives the
  // motion. With m_keepGoalJntPos set, the stored goal position stays in force beside that
  // velocity.
  if (!m_keepGoalJntPos) {
    if (m_goalJntPos.size() != sensor.joint_positions.size()) m_goalJntPos.resize(sensor.joint_positions.size());
    m_goalJntPos = sensor.joint_positions;
  }
  const auto x = m_qpSolver.primalSolution();
  if (m_goalJntVel.size() != x.size()) m_goalJntVel.resize(x.size());
  m_goalJntVel = x;
  // The program yields only a velocity, so no acceleration is requested.
  m_goalJntAcc.setZero();
  return QZV_OK;
}

QzvSt CTaskPostureNullspace::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                const GridMap* map) {
  // The goals must be renewed before the base class turns them into a torque.
  QzvSt st = optimizeJntMotion(sensor, obv);
  if (st != QZV_OK) return st;
  st = CTaskPosture::computeJointTorque(sensor, obv, map);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

// Swivel-angle task: set-up, reset, swivel angle, its Jacobian and velocity.
#include "CTaskPostureSwivelAngle.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE_SWIVELANGLE, CTaskPostureSwivelAngle)

namespace {

// Zero gives 0, which sets both the swivel angle and its Jacobian to zero when the sign term
// vanishes.
double sgn(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

/// Derivative of m / |m| with respect to m.
Eigen::Matrix3d normalizationDerivative(const Eigen::Vector3d& m) {
  // The length must not be zero; the caller checks this. The result removes any change along m,
  // since stretching a vector does not alter its direction: m = (0, 0, 2) gives the diagonal
  // matrix (0.5, 0.5, 0).
  const double len = m.norm();
  return Eigen::Matrix3d::Identity() / len - m * m.transpose() / std::pow(len, 3.0);
}

}  // namespace

CTaskPostureSwivelAngle::CTaskPostureSwivelAngle() {
  m_type = QzvTaskType::TASK_POSTURE_SWIVELANGLE;
  // reset writes the same two limits again, so a new default has to go into both places.
  m_cubicTrajMode.m_maxVel = 2.6179938779914944;
  m_cubicTrajMode.m_maxAcc = 6.1086523819801535;
  m_cubicTrajMode.m_t = 0.0;
  m_cubicTrajMode.m_active = false;
  m_cubicTrajMode.m_boundary = Eigen::Matrix4d::Zero();
  m_swivelGradientScaling.m_manipTrans = 0.0;
  m_swivelGradientScaling.m_manipOri = 0.0;
  m_swivelGradientScaling.m_preferJntPos = 1.0;
  m_swivelGradientScaling.m_stiffness = 0.0;
}

CTaskPostureSwivelAngle::~CTaskPostureSwivelAngle() = default;

QzvSt CTaskPostureSwivelAngle::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  // This calls CTaskBase::init directly, not the init of the posture or nullspace task, so the
  // goal vectors, the preferred posture and the solver are set up below.
  if (CTaskBase::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  const auto dof = m_taskParams.dof;
  if (dof != 1 || m_taskParams.kp.size() != 1 || m_taskParams.kv.size() != 1)
    return _QZV_ERROR(QZV_FAULT, "swivel angle task dofs = {:d} is not consistent with kp, kv size", dof);
  const int n = m_dynamics->m_dofs;
  const int m = static_cast<int>(dof);

  // The task has a single coordinate, the swivel angle, so its Jacobian is one row over n joints.
  // The Jacobians of the three arm points have six rows.
  m_jacobian = Eigen::MatrixXd::Zero(1, n);
  m_elbowJacobian = Eigen::MatrixXd::Zero(6, n);
  m_shoulderJacobian = Eigen::MatrixXd::Zero(6, n);
  m_wristJacobian = Eigen::MatrixXd::Zero(6, n);
  m_dArmNormalDq = Eigen::MatrixXd::Zero(3, n);
  m_dRefNormalDq = Eigen::MatrixXd::Zero(3, n);
  m_armNormalization.setZero();
  m_refNormalization.setZero();
  m_dCosDq = Eigen::MatrixXd::Zero(1, n);
  for (Eigen::VectorXd* v : {&m_swivelPosError, &m_swivelVelError, &m_ffAcc, &m_pdAcc, &m_addTaskForce, &m_taskForce})
    *v = Eigen::VectorXd::Zero(m);

  // The arm geometry rests on the origins of link2, link4 and link6 as shoulder, elbow and wrist.
  QzvSt st = m_dynamics->getLinkId("link2", &m_shoulderLinkId);
  if (st != QZV_OK) return st;
  st = m_dynamics->getLinkId("link4", &m_elbowLinkId);
  if (st != QZV_OK) return st;
  st = m_dynamics->getLinkId("link6", &m_wristLinkId);
  if (st != QZV_OK) return st;
  st = m_dynamics->getLinkId("link7", &m_lastLinkId);
  if (st != QZV_OK) return st;
  // The joint that moves the elbow link, from the link records; a link id is an
  // identifier of the dynamics model, not an index into the joint vectors.
  m_elbowJointIndex = -1;
  for (const auto& l : m_robotData->links)
    if (l.linkName == "link4") m_elbowJointIndex = l.jointIndex;
  if (m_elbowJointIndex < 0 || m_elbowJointIndex >= n)
    return _QZV_ERROR(QZV_FAULT, "the elbow link link4 is moved by no joint of the {:d} joints", n);

  m_preferredJntPos = Eigen::VectorXd::Zero(n);
  m_goalJntPos = Eigen::VectorXd::Zero(n);
  m_goalJntVel = Eigen::VectorXd::Zero(n);
  m_goalJntAcc = Eigen::VectorXd::Zero(n);
  resetMaxJntVel();

  try {
    // The cast yields a copy by value, which m_rbdModel keeps as its own working model. A model of
    // another type makes the cast throw, and the handler below turns that into an error code.
    m_rbdModel = boost::any_cast<RBDynModel>(m_dynamics->getRobotModel());
  } catch (const std::exception& e) {
    return _QZV_ERROR(QZV_FAULT,
                      "Swivel angle control only supports RBDyn dynamics engine for this implementation. Exception: {}",
                      e.what());
  }

  m_swivelIKDeriv = Eigen::VectorXd::Zero(n);
  m_ikRefJntPos = Eigen::VectorXd::Zero(n);
  const MultiBody& mb = m_rbdModel.mb;
  MultiBodyConfig& mbc = m_rbdModel.mbc;
  // The poses are computed at the zero configuration, so the link rotations read further down do
  // not depend on the current posture.
  mbc.zero(mb);
  forwardKinematics(mb, mbc);
  m_jointIndexMap.clear();
  unsigned next = 0;
  // Maps a flat joint coordinate to a joint and the coordinate within it. Joints without
  // coordinates take no number: counts of 0, 1, 1 map 0 to joint 1 and 1 to joint 2.
  for (int j = 0; j < mb.numBodies(); ++j)
    for (int k = 0; k < mb.joint(j).nq(); ++k) m_jointIndexMap[next++] = {j, k};
  // With a different count the flat indices would no longer line up with the joint vectors.
  if (static_cast<int>(next) != n)
    return _QZV_ERROR(QZV_FAULT, "the model copy has {:d} joint coordinates for {:d} joints", next, n);

  const int b1 = mb.bodyIndex("link1");
  const int b3 = mb.bodyIndex("link3");
  const int b4 = mb.bodyIndex("link4");
  const int b5 = mb.bodyIndex("link5");
  m_bodyLink2 = mb.bodyIndex("link2");
  m_bodyLink6 = mb.bodyIndex("link6");
  if (b1 < 0 || b3 < 0 || b4 < 0 || b5 < 0 || m_bodyLink2 < 0 || m_bodyLink6 < 0)
    return _QZV_ERROR(QZV_FAULT, "the model copy lacks one of the bodies link1 to link6");
  const auto E = [&](int b) -> const Eigen::Matrix3d& { return mbc.bodyPosW[static_cast<std::size_t>(b)].E; };
  // E takes world coordinates into body coordinates. Its transpose therefore holds the link1 axes
  // in the world, and the products below take link3 coordinates to link4 and link4 coordinates to
  // link5.
  m_link1Rot = E(b1).transpose();
  m_link3To4Rot = E(b4) * E(b3).transpose();
  m_link4To5Rot = E(b5) * E(b4).transpose();

  m_swivelGradientScaling.m_manipTrans = 0.0;
  m_swivelGradientScaling.m_manipOri = 0.0;
  m_swivelGradientScaling.m_preferJntPos = 1.0;
  m_swivelGradientScaling.m_stiffness = 0.0;
  const OsqpSparseMatrix P = sparseIdentity(1);
  const OsqpSparseMatrix A = sparseIdentity(1);
  // The program has one variable here, unlike the joint-sized one of the nullspace task.
  st = configureQPSolver(1, P, A);
  if (st != QZV_OK) return st;

  m_cartCompliance.setZero();
  m_cartStiffness.setZero();
  m_dComplianceDpsi.setZero();
  m_tcpJacobian = Eigen::MatrixXd::Zero(6, n);
  m_hcWork = Eigen::MatrixXd::Zero(6, n);
  m_scratchN = Eigen::VectorXd::Zero(n);
  m_jointCompliance = Eigen::MatrixXd::Zero(n, n);
  m_complianceValid = true;
  const auto& jp = m_robotData->system_robot_cfg.m_jointParams;
  for (int i = 0; i < n; ++i) {
    const double k = i < static_cast<int>(jp.size()) ? static_cast<double>(jp[static_cast<std::size_t>(i)].springConstant) : 0.0;
    if (k > 0.0) {
      // Compliance is the inverse of stiffness: a spring constant of 2000 gives 0.0005. A single
      // joint without a positive constant clears m_complianceValid for the whole arm, while its
      // own diagonal entry stays zero.
      m_jointCompliance(i, i) = 1.0 / k;
    } else {
      m_complianceValid = false;  // no stiffness term without every spring constant
    }
  }
  m_complianceDerivs.assign(static_cast<std::size_t>(n), Eigen::Matrix<double, 6, 6>::Zero());
  m_hessian.assign(static_cast<std::size_t>(n), Eigen::MatrixXd::Zero(6, n));
  m_stiffnessGradient = Eigen::VectorXd::Zero(1);
  m_jntTorqueCopy = Eigen::VectorXd::Zero(n);

  createCtrlFuncMap();
  // Comes last because reset reads the link ids and fills the matrices sized above. Without sensor
  // data the swivel velocity starts at zero.
  st = reset(nullptr);
  if (st != QZV_OK) return st;
  return QZV_OK;
}

// Recomputes the geometry from the dynamics model and then starts the stored angles and velocities
// from that result, so no target from before the reset survives. The frames come first, then the
// angle and the point Jacobians, then the swivel Jacobian that needs both.
QzvSt CTaskPostureSwivelAngle::reset(const QzvSensorData* sensor) {
  m_ctrlMode = SWIVEL_HOLD_POS;
  m_startCubicTraj = false;
  m_holdLatched = false;

  // A failure is reported but does not stop the reset; updateSwivelAngleVel falls back to the raw
  // velocity when the filter cannot run.
  if (m_swivelAngleVelFilter.init(CutoffFreqType::FREQ_NONE, FIRST_ORDER) != QZV_OK)
    _QZV_ERROR(QZV_FAULT, "failed to create higher order filter");

  m_cubicTrajMode.m_active = false;
  m_cubicTrajMode.m_maxVel = 2.6179938779914944;
  m_cubicTrajMode.m_maxAcc = 6.1086523819801535;
  m_cubicTrajMode.m_t = 0.0;

  QzvSt st = updateTransformationMatrices();
  if (st != QZV_OK) return st;
  st = updateSwivelAngle();
  if (st != QZV_OK) return st;
  m_inspection.swivelAngle = m_swivelAngleResults.swivelAngle;
  st = updateFrameJacobians();
  if (st != QZV_OK) return st;
  st = updateSwivelAngleJacobian();
  if (st != QZV_OK) return st;
  if (sensor != nullptr) {
    st = updateSwivelAngleVel(*sensor);
    if (st != QZV_OK) return st;
  } else {
    m_swivelAngleResults.swivelAngleVel = 0.0;
  }

  const double angle = m_swivelAngleResults.swivelAngle;
  const double vel = m_swivelAngleResults.swivelAngleVel;
  m_otg.setCycleTime(k_cycle);
  // The trajectory input begins at the present angle and velocity, with zero acceleration, so the
  // first step has no jump to make up.
  m_otgInput.current_position[0] = angle;
  m_otgInput.current_velocity[0] = vel;
  m_otgInput.current_acceleration[0] = 0.0;

  // The preferred, optimised and user angles all start at the current angle, which leaves no
  // difference between them after a reset.
  m_preferredSwivelAngle = angle;
  m_optSwivelAngle = angle;
  m_userSwivelAngle = angle;
  m_optSwivelAngleVel = vel;
  m_userSwivelAngleVel = vel;
  m_userSwivelAngleAcc = 0.0;
  m_stiffnessDirection.setZero();
  m_stiffnessGradient.setZero();

  m_desiredSwivelState = {angle, vel, 0.0};
  m_jntTorqueCopy.setZero();
  // The Jacobian was needed above for the velocity; computeTaskDynamics computes it anew before
  // using it.
  m_jacobian.setZero();
  resetMaxJntVel();
  m_addTaskForce.setZero();
  m_pdAcc.setZero();
  m_ffAcc.setZero();
  return QZV_OK;
}

// Must run before updateFrameJacobians and updateSwivelAngle, which both read the frame positions
// stored here.
QzvSt CTaskPostureSwivelAngle::updateTransformationMatrices() {
  if (m_dynamics->getTransformationMatrix(m_elbowLinkId, m_elbowFrame) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get elbow frame transformation");
  if (m_dynamics->getTransformationMatrix(m_shoulderLinkId, m_shoulderFrame) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get shoulder frame transformation");
  if (m_dynamics->getTransformationMatrix(m_wristLinkId, m_wristFrame) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get wrist frame transformation");
  return QZV_OK;
}

QzvSt CTaskPostureSwivelAngle::updateFrameJacobians() {
  // Taken at the frame origin, so the first three rows describe the motion of the elbow point
  // itself.
  if (m_dynamics->getJacobian(m_elbowLinkId, m_elbowFrame.m_pos, m_elbowJacobian) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get elbow point Jacobian");
  if (m_dynamics->getJacobian(m_shoulderLinkId, m_shoulderFrame.m_pos, m_shoulderJacobian) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get shoulder point Jacobian");
  if (m_dynamics->getJacobian(m_wristLinkId, m_wristFrame.m_pos, m_wristJacobian) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get wrist point Jacobian");
  return QZV_OK;
}

// The angle lies between two planes: one through shoulder, elbow and wrist, the other spanned by
// the vertical reference vector and the line from shoulder to wrist. Its size comes from the plane
// normals and its sign from a triple product.
QzvSt CTaskPostureSwivelAngle::updateSwivelAngle() {
  const Eigen::Vector3d& S = m_shoulderFrame.m_pos;
  const Eigen::Vector3d& E = m_elbowFrame.m_pos;
  const Eigen::Vector3d& W = m_wristFrame.m_pos;
  m_shoulderToWrist = W - S;
  m_shoulderToElbow = E - S;
  m_elbowToWrist = W - E;
  // Vertical, with the shoulder height as its length. At a height of zero the reference normal
  // vanishes and the angle is 0.
  m_refVector = Eigen::Vector3d(0.0, 0.0, S.z());

  m_refNormalRaw = m_refVector.cross(m_shoulderToWrist);
  m_armNormalRaw = m_shoulderToElbow.cross(m_elbowToWrist);
  m_refNormal = m_refNormalRaw;
  // A zero normal is left as it is, since dividing by its length would give NaN.
  if (m_refNormalRaw.squaredNorm() > 0.0) m_refNormal = m_refNormalRaw / m_refNormalRaw.norm();
  m_armNormal = m_armNormalRaw;
  if (m_armNormalRaw.squaredNorm() > 0.0) m_armNormal = m_armNormalRaw / m_armNormalRaw.norm();

  m_cosSwivel = m_refNormal.dot(m_armNormal);
  // Not a true sine but an unscaled triple product, of which only the sign is used. With the
  // shoulder at (0, 0, 1), elbow at (0.5, 0.5, 1) and wrist at (1, 0, 1), the cosine is 0 and this
  // value is -0.5, so the angle is minus a quarter turn.
  m_sinSwivel = m_refVector.cross(m_shoulderToElbow).dot(m_shoulderToWrist);
  // Rounding can push the product of two unit vectors slightly past 1, where acos returns NaN.
  const double c = std::clamp(m_cosSwivel, -1.0, 1.0);
  m_swivelAngleResults.swivelAngle = std::acos(c) * sgn(m_sinSwivel);
  return QZV_OK;
}

// Differentiates the cosine by the chain rule, from point motion to raw normals to unit normals,
// and then converts to the angle. It relies on the vectors and normals left by updateSwivelAngle
// and on current point Jacobians.
QzvSt CTaskPostureSwivelAngle::updateSwivelAngleJacobian() {
  const int n = static_cast<int>(m_jacobian.cols());
  // Column by column with fixed-size vectors: no temporaries on the cycle.
  for (int i = 0; i < n; ++i) {
    const Eigen::Vector3d dS = m_shoulderJacobian.block<3, 1>(0, i);
    const Eigen::Vector3d dE = m_elbowJacobian.block<3, 1>(0, i);
    const Eigen::Vector3d dW = m_wristJacobian.block<3, 1>(0, i);
    // d(narm_raw)/dq = [v_se](J_W - J_E) - [v_ew](J_E - J_S)
    m_dArmNormalDq.col(i) = m_shoulderToElbow.cross(dW - dE) - m_elbowToWrist.cross(dE - dS);
    // d(nref_raw)/dq = [v_ref](J_W - J_S); the reference vector is taken as constant.
    m_dRefNormalDq.col(i) = m_refVector.cross(dW - dS);
  }

  // A raw normal of zero length has no normalisation derivative: its term is
  // left out (the angle itself is 0 there).
  if (m_armNormalRaw.squaredNorm() > 0.0)
    m_armNormalization = normalizationDerivative(m_armNormalRaw);
  else
    m_armNormalization.setZero();
  if (m_refNormalRaw.squaredNorm() > 0.0)
    m_refNormalization = normalizationDerivative(m_refNormalRaw);
  else
    m_refNormalization.setZero();

  // The product rule for the dot product of the normals gives one term per normal. Applying the
  // transposed derivative to the other normal once reduces each column to two dot products.
  const Eigen::Vector3d a = m_armNormalization.transpose() * m_refNormal;
  const Eigen::Vector3d b = m_refNormalization.transpose() * m_armNormal;
  for (int i = 0; i < n; ++i) {
    const Eigen::Vector3d dArm = m_dArmNormalDq.col(i);
    const Eigen::Vector3d dRef = m_dRefNormalDq.col(i);
    m_dCosDq(0, i) = a.dot(dArm) + b.dot(dRef);
  }

  double r = 1.0 - m_cosSwivel * m_cosSwivel;
  // When the planes line up the slope of acos grows without bound; this floor keeps the factor
  // near 31623 at most.
  if (std::abs(r) < 1e-9) r = 1e-9;
  // The derivative of acos(c) is -1 / sqrt(1 - c * c), and the sign of the angle carries over. For
  // a cosine of 0 and a negative sign term the factor is +1.
  const double f = -sgn(m_sinSwivel) / std::sqrt(r);
  for (int i = 0; i < n; ++i) m_jacobian(0, i) = f * m_dCosDq(0, i);
  return QZV_OK;
}

QzvSt CTaskPostureSwivelAngle::updateSwivelAngleVel(const QzvSensorData& sensor) {
  const Eigen::Index n = m_jacobian.cols();
  if (sensor.joint_velocities.size() != n)
    return _QZV_ERROR(QZV_FAULT, "joint velocities have {:d} entries for {:d} joints", sensor.joint_velocities.size(), n);
  // Joint velocities reach the angle through the Jacobian row, so updateSwivelAngleJacobian must
  // have run for the same posture.
  const double raw = m_jacobian.row(0).dot(sensor.joint_velocities);
  double filtered = raw;
  if (m_swivelAngleVelFilter.run(raw, filtered) != QZV_OK) filtered = raw;
  m_swivelAngleResults.swivelAngleVel = filtered;
  m_inspection.swivelAngle = m_swivelAngleResults.swivelAngle;
  return QZV_OK;
}

// The cycle's calculation runs from frames to Jacobians, angle, swivel Jacobian and velocity, and
// each step reads members written by earlier ones. The first failure ends the chain, leaving the
// later results at their previous values.
QzvSt CTaskPostureSwivelAngle::computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData&,
                                                   const GridMap*) {
  QzvSt st = updateTransformationMatrices();
  if (st != QZV_OK) return st;
  st = updateFrameJacobians();
  if (st != QZV_OK) return st;
  st = updateSwivelAngle();
  if (st != QZV_OK) return st;
  st = updateSwivelAngleJacobian();
  if (st != QZV_OK) return st;
  st = updateSwivelAngleVel(sensor);
  if (st != QZV_OK) return st;
  st = updateTaskDynamics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

/*
 * Lets the tool be pushed along chosen tool axes like a light body with friction, while the other
 * axes are held at a goal pose by a spring and damper. computeTaskDynamics has to run first, since
 * it refreshes pose, twist, Jacobian and inertia. computeJointTorque then goes through friction,
 * external wrench, axis state, goal pose, impedance force and wrench scale, handing results on in
 * members. m_axisState marks the axes that float at present. Close to a joint limit or a singular
 * pose the goal freezes, and further in the task faults.
 */
#include "CTaskCartFloating.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::rotate6;
using interaction::sgn;

QZV_REGISTER_TASK_TYPE(TASK_CARTFLOATING, CTaskCartFloating)

namespace {
constexpr double k_deg = M_PI / 180.0;
// Per-axis at-rest speed: m/s, then 1 deg/s.
const Eigen::Matrix<double, 6, 1> k_staticVelThres =
    (Eigen::Matrix<double, 6, 1>() << 0.003, 0.003, 0.003, k_deg, k_deg, k_deg).finished();
constexpr double k_jntStaticVelThres = 2.0 * k_deg;
// The soft limits lie this far inside the joint range and the hard limits half as far.
constexpr double k_bufferJntLimit = 10.0 * k_deg;
constexpr double k_safetyAngErr = 10.0 * k_deg;
constexpr double k_safetyPosErr = 0.05;
// Reference for admitWrenchScale: up to this task inertia the force scale stays 1.
// k_cartBaseInertial does the same for rotation.
constexpr double k_cartBaseMass = 4.0;
constexpr double k_maxForceScale = 1.35;
constexpr double k_cartBaseInertial = 0.06;
constexpr double k_maxTorqueScale = 3.0;
constexpr double k_forceSaturation = 8.0;
constexpr double k_torqueSaturation = 4.0;
constexpr double k_maxOutputForce = 80.0;
constexpr double k_maxOutputTorque = 40.0;
// Joint-limit buffer ratio reaches 1 this far into the buffer.
constexpr double k_jntRatioSpan = 2.0 * k_deg;
// Manipulability below which the target freezes, below which the task stops, and the ramp span.
constexpr double k_manipFreeze = 0.11;
constexpr double k_manipStop = 0.08;
constexpr double k_manipSpan = 0.03;
}  // namespace

CTaskCartFloating::CTaskCartFloating() {
  m_type = QzvTaskType::TASK_CARTFLOATING;
  m_floatingAxis.setOnes();
}

QzvSt CTaskCartFloating::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskPosOri::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  const int n = dofs();
  if (n > interaction::k_maxJoints)
    return _QZV_ERROR(QZV_FAULT, "task {:s} supports at most {:d} joints", m_taskParams.name, interaction::k_maxJoints);
  const QzvTaskParams& p = m_taskParams;
  if (p.dof != 6 || p.kp.size() != 6 || p.kv.size() != 6 || p.forceKp.size() != 6 || p.forceKv.size() != 6 ||
      p.forceDeadband.size() != 6)
    return _QZV_ERROR(QZV_FAULT,
                      "task {:s} needs dof 6 and six \"kp\", \"kv\", \"force_kp\", \"force_kv\" and \"forceDeadband\" values",
                      p.name);
  // A dead band at or above the saturation would give the wrench a negative scale.
  const Eigen::VectorXd& d = p.forceDeadband;
  // The groups match those in computeExternalWrench: force as one vector, the torques about x and
  // y as a pair, the torque about z alone. A dead band of (3, 4, 0) N is thus a radius of 5 N. The
  // negated comparisons also reject NaN.
  if (d.minCoeff() < 0.0 || !(d.head<3>().norm() < k_forceSaturation) || !(d.segment<2>(3).norm() < k_torqueSaturation) ||
      !(d[5] < k_torqueSaturation))
    return _QZV_ERROR(QZV_FAULT,
                      "forceDeadband of task {:s} must be non-negative with a force norm below {} N and torques below {} N m",
                      p.name, k_forceSaturation, k_torqueSaturation);
  // Reciprocal of the mass the tool appears to have: 0.5 stands for 2 kg in translation.
  // computeJointTorque multiplies by it.
  m_invMass << 0.5, 0.5, 0.5, 1.0, 1.0, 5.0 / 3.0;
  m_effStiffness.setZero();
  m_effDamping.setZero();
  m_jntCoulomb = Eigen::VectorXd::Zero(n);
  m_jntViscous = Eigen::VectorXd::Zero(n);
  m_jntFrictionTorque = Eigen::VectorXd::Zero(n);
  m_axisState.setZero();
  m_deadband = d;
  for (LpfButterworth<Vector6d>* f : {&m_wrenchFilter, &m_frictionFilter, &m_scaleFilter}) {
    const QzvSt st = f->init(CutoffFreqType::FREQ_1, FIRST_ORDER);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  m_upperSoftLimit = Eigen::VectorXd::Zero(n);
  m_lowerSoftLimit = Eigen::VectorXd::Zero(n);
  m_upperHardLimit = Eigen::VectorXd::Zero(n);
  m_lowerHardLimit = Eigen::VectorXd::Zero(n);
  for (int j = 0; j < n; ++j) {
    // Joint j is described by link j + 1, so link 0 is skipped.
    const auto& link = m_robotData->links[static_cast<std::size_t>(j) + 1];
    m_jntCoulomb[j] = link.coulombFriction;
    m_jntViscous[j] = 1.0;
    // With an upper limit of 170 deg the soft limit is 160 deg and the hard limit 165 deg.
    m_upperSoftLimit[j] = link.jointLimitUpper - k_bufferJntLimit;
    m_lowerSoftLimit[j] = link.jointLimitLower + k_bufferJntLimit;
    m_upperHardLimit[j] = link.jointLimitUpper - 0.5 * k_bufferJntLimit;
    m_lowerHardLimit[j] = link.jointLimitLower + 0.5 * k_bufferJntLimit;
  }
  m_floatingDamping = Vector6d(p.forceKv);
  return QZV_OK;
}

QzvSt CTaskCartFloating::computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData&, const GridMap*) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  QzvFrame T;
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  m_curPos = T * m_taskParams.posInParent;
  m_curRot = T.m_rot;
  if (m_dynamics->getJacobian(m_linkId, m_curPos, m_fullJacobian) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get Jacobian");
  keepJacobianRows(0, 6);
  if (sensor.joint_velocities.size() != dofs())
    return _QZV_ERROR(QZV_FAULT, "joint velocities have {:d} entries, robot dofs = {:d}", sensor.joint_velocities.size(),
                      dofs());
  m_curLinVel.noalias() = m_jacobian.topRows(3) * sensor.joint_velocities;
  m_curAngVel.noalias() = m_jacobian.middleRows(3, 3) * sensor.joint_velocities;
  // Dead bands, axis states and gains belong to tool axes, so the twist is kept in those axes as
  // well.
  m_toolTwist << m_curRot.transpose() * m_curLinVel, m_curRot.transpose() * m_curAngVel;
  m_curQuat = T.getQuatVec();
  // Of q and -q, the same rotation, the one nearer to the goal is used, or the orientation error
  // could point the long way round. The E matrix depends on that sign and follows it.
  if ((m_curQuat - m_goalQuat).norm() > (m_curQuat + m_goalQuat).norm()) m_curQuat = -m_curQuat;
  computeEMatrix(m_curQuat);
  const QzvSt st = updateTaskDynamics();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Yields a pseudo-inverse, not the factors of a decomposition; the callers use the result as an
// inverse map.
void CTaskCartFloating::svdDecomposition(const MatrixMax& A, MatrixMax& out) const {
  interaction::hardPseudoInverse(A, out, 1e-5);
}

QzvSt CTaskCartFloating::updateVirtualFriction(const QzvSensorData& sensor) {
  const int n = dofs();
  for (int j = 0; j < n; ++j) {
    const double qd = sensor.joint_velocities[j];
    // The band of 2 deg/s around zero keeps the Coulomb part from flipping sign with velocity
    // noise at rest.
    const double s = qd > k_jntStaticVelThres ? 1.0 : (qd < -k_jntStaticVelThres ? -1.0 : 0.0);
    // Opposes the motion: with a Coulomb value of 3 and 0.1 rad/s the result is -3 - 1 * 0.1 =
    // -3.1.
    m_jntFrictionTorque[j] = -s * m_jntCoulomb[j] - m_jntViscous[j] * qd;
  }
  // updateImpParams runs later in the cycle, so these are the axis states of the previous cycle.
  const Vector6d S = m_axisState.cast<double>();
  Vector6d f = Vector6d::Zero();
  const Eigen::Vector3d u = S.head<3>().cwiseProduct(m_toolTwist.head<3>());
  // Friction is as strong as the dead band and points against the motion: 2 N per axis and motion
  // along x give (-2, 0, 0). The speed test also keeps u / u.norm() from dividing by zero.
  if (u.norm() > k_staticVelThres[0]) f.head<3>() = -(u / u.norm()).cwiseProduct(m_deadband.head<3>());
  const Eigen::Vector2d w = S.segment<2>(3).cwiseProduct(m_toolTwist.segment<2>(3));
  if (w.norm() > k_staticVelThres[3]) f.segment<2>(3) = -(w / w.norm()).cwiseProduct(m_deadband.segment<2>(3));
  if (std::abs(S[5] * m_toolTwist[5]) > k_staticVelThres[5]) f[5] = -sgn(m_toolTwist[5]) * m_deadband[5];
  Vector6d filtered = Vector6d::Zero();
  const QzvSt st = m_frictionFilter.run(f, filtered);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Masked a second time because the filter still holds force from earlier cycles, which must not
  // act on an axis that is held by now.
  m_frictionWrench = rotate6(m_curRot, filtered.cwiseProduct(S));
  return QZV_OK;
}

QzvSt CTaskCartFloating::computeExternalWrench(const QzvSensorData&, const QzvObvStateData& obv, Vector6d& out) {
  const int n = dofs();
  if (obv.tau_ext_sum.size() != n)
    return _QZV_ERROR(QZV_FAULT, "external joint torque estimate has {:d} entries, robot dofs = {:d}",
                      obv.tau_ext_sum.size(), n);
  const MatrixMax Jt = m_jacobian.transpose();
  MatrixMax P;
  svdDecomposition(Jt, P);
  // Uses the joint friction that updateVirtualFriction computed in this cycle, so that call has to
  // come first.
  const interaction::VectorMax tau = obv.tau_ext_sum - m_jntFrictionTorque;
  const Vector6d w = P * tau;
  Vector6d wt = rotate6(m_curRot.transpose(), w);
  // Locked axes are cleared before the norms are formed, so a push along them cannot lift the free
  // axes out of the dead band.
  for (int i = 0; i < 6; ++i) wt[i] *= static_cast<double>(m_floatingAxis[i]);
  m_deadbandFlag.setZero();
  {
    const double a = wt.head<3>().norm();
    const double b = m_deadband.head<3>().norm();
    // The test for zero covers a dead band of 0 with no force, where the scale below would be 0 /
    // 0.
    if (b > a || a == 0.0) {
      wt.head<3>().setZero();
      m_deadbandFlag.head<3>().setOnes();
    } else {
      // Cuts at the saturation, subtracts the dead band and keeps the direction: with b = 3, a
      // force of 5 N becomes 2 N and one of 10 N becomes 8 - 3 = 5 N.
      wt.head<3>() *= (std::min(a, k_forceSaturation) - b) / a;
    }
  }
  {
    const double a = wt.segment<2>(3).norm();
    const double b = m_deadband.segment<2>(3).norm();
    if (b > a || a == 0.0) {
      wt.segment<2>(3).setZero();
      m_deadbandFlag.segment<2>(3).setOnes();
    } else {
      wt.segment<2>(3) *= (std::min(a, k_torqueSaturation) - b) / a;
    }
  }
  if (m_deadband[5] > std::abs(wt[5])) {
    m_deadbandFlag[5] = 1;
    wt[5] = 0.0;
  } else {
    // Stays non-negative before the sign is applied because init requires the dead band to be
    // below the saturation.
    wt[5] = sgn(wt[5]) * (std::min(std::abs(wt[5]), k_torqueSaturation) - m_deadband[5]);
  }
  // The filter runs in base axes on the trimmed wrench, whereas m_deadbandFlag reflects the
  // unfiltered one and reacts at once.
  const QzvSt st = m_wrenchFilter.run(rotate6(m_curRot, wt), out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskCartFloating::updateImpParams(const QzvSensorData&) {
  const QzvTaskParams& p = m_taskParams;
  for (int i = 0; i < 6; ++i) {
    if (m_floatingAxis[i] == 0) {
      // A held axis starts to float as soon as its wrench leaves the dead band, but is held again
      // only when the wrench is back inside and the axis has nearly stopped. A tool released in
      // motion therefore glides to rest instead of being caught by the stiff spring.
      m_axisState[i] = 0;
    } else if (m_deadbandFlag[i] == 1 &&
               (m_axisState[i] == 0 || (m_axisState[i] == 1 && std::abs(m_toolTwist[i]) < k_staticVelThres[i]))) {
      m_axisState[i] = 0;
    } else {
      m_axisState[i] = 1;
    }
    const double s = static_cast<double>(m_axisState[i]);
    // s is 0 or 1, so this selects a gain set and does not blend. m_floatingDamping comes from the
    // previous updateTargetPose, which runs after this method.
    m_effStiffness[i] = s * p.forceKp[i] + (1.0 - s) * p.kp[i];
    m_effDamping[i] = s * m_floatingDamping[i] + (1.0 - s) * p.kv[i];
  }
  return QZV_OK;
}

// Spring and damper act in tool axes, where the gains are defined, and the result is turned back
// to base axes. On a floating axis updateTargetPose has just moved the goal to the tool, which
// leaves mainly damping.
QzvSt CTaskCartFloating::computeImpForce(Vector6d& out) {
  const Eigen::Matrix3d Rt = m_curRot.transpose();
  const Eigen::Vector3d ep = Rt * (m_goalPos - m_curPos);
  const Eigen::Vector3d eoBase = m_eMatrixT4 * m_goalQuat;  // fixed-size: no heap temporary for the nested product
  const Eigen::Vector3d eo = Rt * eoBase;
  const Eigen::Vector3d vt = Rt * m_curLinVel;
  const Eigen::Vector3d wt = Rt * m_curAngVel;
  Vector6d g;
  for (int i = 0; i < 3; ++i) {
    g[i] = m_effStiffness[i] * ep[i] - m_effDamping[i] * vt[i];
    g[3 + i] = m_effStiffness[3 + i] * eo[i] - m_effDamping[3 + i] * wt[i];
  }
  out = rotate6(m_curRot, g);
  return QZV_OK;
}

QzvSt CTaskCartFloating::admitWrenchScale(Vector6d& out) {
  Vector6d sigma;
  for (int i = 0; i < 3; ++i) {
    // Grows linearly from 1 at 4 kg to 1.35 at 8 kg: 6 kg gives 0.35 * 0.5 + 1 = 1.175. A push is
    // thus amplified where the arm is heavier; the rotational scale reaches 3 at twice its base
    // inertia.
    sigma[i] = std::clamp((k_maxForceScale - 1.0) * (m_taskInertia(i, i) / k_cartBaseMass - 1.0) + 1.0, 1.0,
                          k_maxForceScale);
    sigma[3 + i] = std::clamp((k_maxTorqueScale - 1.0) * (m_taskInertia(3 + i, 3 + i) / k_cartBaseInertial - 1.0) + 1.0,
                              1.0, k_maxTorqueScale);
  }
  const QzvSt st = m_scaleFilter.run(sigma, out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskCartFloating::jointLimitCheck(const Eigen::VectorXd& q, bool& ok, double& ratio) const {
  ok = true;
  ratio = 0.0;
  for (int j = 0; j < dofs(); ++j) {
    // Beyond the hard limit the task faults; between soft and hard limit it continues with ok
    // cleared.
    if (q[j] > m_upperHardLimit[j] || q[j] < m_lowerHardLimit[j])
      return _QZV_ERROR_UI(QZV_FAULT, "Joint[{}] violates joint limit!", j);
    double r = -1.0;
    if (q[j] > m_upperSoftLimit[j]) {
      r = q[j] - m_upperSoftLimit[j];
    } else if (q[j] < m_lowerSoftLimit[j]) {
      r = m_lowerSoftLimit[j] - q[j];
    }
    if (r >= 0.0) {
      // The ratio rises from 0 at the soft limit to 1 at 2 deg beyond it, so 1 deg gives 0.5.
      ratio = std::clamp(r / k_jntRatioSpan, 0.0, 1.0);
      ok = false;
      return QZV_OK;
    }
  }
  return QZV_OK;
}

QzvSt CTaskCartFloating::manipulabilityCheck(bool& linOk, bool& rotOk, double& linRatio, double& rotRatio) const {
  const Eigen::MatrixXd& J = m_dynamics->m_tcpJacobian;
  if (J.rows() != 6 || J.cols() != dofs())
    return _QZV_ERROR(QZV_FAULT, "TCP Jacobian is {:d} x {:d}, robot dofs = {:d}", J.rows(), J.cols(), dofs());
  MatrixMax P;
  // P maps a tool velocity to joint velocities; its left three columns belong to translation, the
  // right three to rotation.
  svdDecomposition(MatrixMax(J), P);
  const MatrixMax Plin = P.leftCols(3);
  const MatrixMax Prot = P.rightCols(3);
  const Eigen::JacobiSVD<MatrixMax> sl(Plin);
  const Eigen::JacobiSVD<MatrixMax> sr(Prot);
  const double smaxLin = sl.singularValues().size() ? sl.singularValues()[0] : 0.0;
  const double smaxRot = sr.singularValues().size() ? sr.singularValues()[0] : 0.0;
  // The largest singular value of the block is the joint speed needed in the worst direction, so
  // its reciprocal is the tool speed gained there per unit of joint speed. A zero value counts as
  // singular.
  const double muLin = smaxLin > 0.0 ? 1.0 / smaxLin : 0.0;
  const double muRot = smaxRot > 0.0 ? 1.0 / smaxRot : 0.0;
  linOk = muLin > k_manipFreeze;
  rotOk = muRot > k_manipFreeze;
  // A largest singular value of 10 gives 0.1: below 0.11, so the goal freezes with ratio 0.01 /
  // 0.03 = 0.33, yet above 0.08, so the task goes on. The ratio reaches 1 where the task stops.
  linRatio = std::clamp((k_manipFreeze - muLin) / k_manipSpan, 0.0, 1.0);
  rotRatio = std::clamp((k_manipFreeze - muRot) / k_manipSpan, 0.0, 1.0);
  if (muLin < k_manipStop || muRot < k_manipStop) return _QZV_ERROR_UI(QZV_FAULT, "Robot is reaching singurality!");
  return QZV_OK;
}

QzvSt CTaskCartFloating::updateTargetPose(const Eigen::VectorXd& q) {
  if (q.size() != dofs()) return _QZV_ERROR(QZV_FAULT, "{:d} joint positions, robot dofs = {:d}", q.size(), dofs());
  Eigen::Vector3d pd = m_goalPos;
  Eigen::Matrix3d Rd = interaction::rotationFromQuat(m_goalQuat);
  const QzvTaskParams& p = m_taskParams;
  const Vector6d D = p.forceKv;
  const Eigen::Vector3d ep = m_curRot.transpose() * (pd - m_curPos);
  // Rotation from the goal to the current orientation, expressed in goal axes.
  const Eigen::Vector4d mq = interaction::quatFromRotation(Rd.transpose() * m_curRot);
  const Eigen::Vector3d vec = mq.tail<3>();
  double theta = 0.0;
  Eigen::Vector3d axis = Eigen::Vector3d::UnitX();
  if (vec.norm() > 0.0) {
    // The absolute value picks the shorter of the two equivalent turns, at most 180 deg; the axis
    // is flipped to match when the scalar part is negative.
    theta = 2.0 * std::atan2(vec.norm(), std::abs(mq[0]));
    axis = (mq[0] < 0.0 ? -1.0 : 1.0) * vec / vec.norm();
  }
  // Tested before the goal moves, since following the tool would hide the error on floating axes.
  if (ep.norm() > k_safetyPosErr || std::abs(theta) > k_safetyAngErr)
    return _QZV_ERROR_UI(QZV_FAULT, "Position error is {}, angle error is {}, Reach safety pose error!", ep.norm(),
                         theta);
  bool jlOk = true, linOk = true, rotOk = true;
  double jlRatio = 0.0, linRatio = 0.0, rotRatio = 0.0;
  QzvSt st = jointLimitCheck(q, jlOk, jlRatio);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = manipulabilityCheck(linOk, rotOk, linRatio, rotRatio)) != QZV_OK) return _QZV_ERROR(st);
  // Starts from the configured damping again, so a value raised near a limit does not outlast it.
  m_floatingDamping = D;
  if (jlOk && linOk) {
    const Eigen::Vector3d m = ep.cwiseProduct(m_axisState.head<3>().cast<double>());
    // Puts the goal onto the tool along floating axes and keeps the error along held ones. If all
    // three float, pd becomes the current position.
    pd -= m_curRot * m;
    if (rotOk) {
      // Keeps the part of the turn about floating axes. For an axis of (0.6, 0.8, 0) with just x
      // floating, the goal turns about x by 0.6 * theta; with all axes floating it takes over the
      // whole rotation.
      const Eigen::Vector3d w = axis.cwiseProduct(m_axisState.tail<3>().cast<double>());
      const double wn = w.norm();
      const double angle = theta * wn;
      const Eigen::Vector3d dir = wn > 0.0 ? Eigen::Vector3d(w / wn) : w;
      if (angle != 0.0 && wn > 0.0) Rd = Rd * Eigen::AngleAxisd(angle, dir).toRotationMatrix();
      QzvFrame target(pd, Rd);
      // The goal is built on itself cycle after cycle, so rounding would slowly spoil the rotation
      // without this step.
      target.orthonormalizeRotationMatrix();
      m_goalPos = pd;
      m_goalQuat = interaction::quatFromRotation(target.m_rot);
    } else {
      // Neither goal is stored in this branch, so position stays frozen along with orientation.
      // Damping follows the ratio, half of kv at 0.5, and takes effect in the next cycle.
      for (int i = 3; i < 6; ++i) m_floatingDamping[i] = rotRatio * p.kv[i];
      m_frictionWrench.setZero();
    }
  } else {
    const double r = std::max(jlRatio, linRatio);
    for (int i = 0; i < 6; ++i) m_floatingDamping[i] = r * p.kv[i];
    // Applies at once, because computeJointTorque adds the friction wrench after this call.
    m_frictionWrench.setZero();
  }
  return QZV_OK;
}

QzvSt CTaskCartFloating::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap*) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  if (sensor.joint_positions.size() != dofs() || sensor.joint_velocities.size() != dofs() ||
      m_projJacobian.rows() != 6 || m_projJacobian.cols() != dofs())
    return _QZV_ERROR(QZV_FAULT, "task {:s}: joint state or Jacobian does not fit {:d} joints", m_taskParams.name, dofs());
  QzvSt st = updateVirtualFriction(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Vector6d fext = Vector6d::Zero();
  if ((st = computeExternalWrench(sensor, obv, fext)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateImpParams(sensor)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateTargetPose(sensor.joint_positions)) != QZV_OK) return _QZV_ERROR(st);
  Vector6d fimp;
  if ((st = computeImpForce(fimp)) != QZV_OK) return _QZV_ERROR(st);
  Vector6d s = Vector6d::Ones();
  if ((st = admitWrenchScale(s)) != QZV_OK) return _QZV_ERROR(st);
  Vector6d m;
  // Translation is shaped with the diagonal task inertia. Rotation uses 1, so there m_invMass
  // scales the moment directly.
  m << m_taskInertia(0, 0), m_taskInertia(1, 1), m_taskInertia(2, 2), 1.0, 1.0, 1.0;
  for (int i = 0; i < 6; ++i) {
    const double a = (fext[i] + m_frictionWrench[i]) * s[i] + fimp[i];
    // The push itself also acts on the tool, so it is subtracted to leave m * m_invMass * a in
    // total. With inertia 4, a push of 6 N, scale 1 and no friction or spring force, the command
    // is 4 * 0.5 * 6 - 6 = 6 N.
    m_taskWrench[i] = m[i] * m_invMass[i] * a - fext[i];
  }
  if (fext.head<3>().norm() > k_maxOutputForce || fext.tail<3>().norm() > k_maxOutputTorque)
    return _QZV_ERROR_UI(QZV_FAULT, "Controller output exceed limitation");
  m_taskForce = m_taskWrench;
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_taskWrench;
  // Joint friction is added after the mapping, so it does not pass through the projected Jacobian.
  m_jntTorque += m_jntFrictionTorque;
  return QZV_OK;
}

}  // namespace qzv

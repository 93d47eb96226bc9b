/*
 * Holds the TCP at a goal pose with an impedance task and lets chosen axes give way when the
 * external wrench leaves its deadband. Each execute() settles which axes float and in which frame,
 * lets singularity avoidance override both, then shifts the goal toward the measured TCP and
 * softens the gains on the floating axes. Two timers, one for force and one for moment, decide how
 * long an axis stays soft after the push ends. The helpers pass data through members rather than
 * arguments, so their call order in execute() matters. enter() must succeed first, since it
 * fetches the tasks and sets the timers, goal and Jacobian buffer.
 */
#include "CPrimitiveCartImpedanceFloating.h"

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include "CTaskJointConstraint.h"
#include "QzvMathDefs.h"
#include "QzvPtMotionCommon.h"

namespace qzv {
namespace {
// Added to both deadband timers on every execute(), so the time thresholds only hold in seconds if
// the cycle is 1 ms.
constexpr double k_dt = 0.001;
constexpr double k_degToRad = 0.017453292519943295;
constexpr int k_singularCheckCycle = 50;
const std::string k_tcpName = "tcp";
const std::string k_workName = "work";
}  // namespace

CPrimitiveCartImpedanceFloating::CPrimitiveCartImpedanceFloating() { m_typeName = "CARTIMPEDANCEFLOATING"; }

void CPrimitiveCartImpedanceFloating::reserveEntryStorage(Eigen::Index dofs) { m_jacBuf.setZero(6, dofs); }

// Stops at the first input that cannot be read; members assigned before that point keep their new
// values.
QzvSt CPrimitiveCartImpedanceFloating::updateInputParams() {
  ParamVector6i axis;
  QzvSt st = readInput(m_inputParams, "cartFloatingAxis", &axis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_floatingAxis = axis.cast<std::int32_t>();
  if ((st = readInput(m_inputParams, "cartFloatingFrame", &m_floatingFrameName)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "maxVel", &m_maxVel)) != QZV_OK) return _QZV_ERROR(st);
  double rotVel = 0.0;
  if ((st = readInput(m_inputParams, "maxRotVel", &rotVel)) != QZV_OK) return _QZV_ERROR(st);
  // The input is in degrees per second, the member in radians per second: 90 becomes about 1.571.
  m_maxRotVel = rotVel * k_degToRad;
  if ((st = readInput(m_inputParams, "forceDeadband", &m_forceDeadband)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "momentDeadband", &m_momentDeadband)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "forceDeadbandTimeThreshold", &m_forceDeadbandTimeThreshold)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if ((st = readInput(m_inputParams, "momentDeadbandTimeThreshold", &m_momentDeadbandTimeThreshold)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if ((st = readInput(m_inputParams, "enableJointFloating", &m_enableJointFloating)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector7d band;
  if ((st = readInput(m_inputParams, "jointTorqueDeadBand", &band)) != QZV_OK) return _QZV_ERROR(st);
  m_jntTorqueDeadBand = band;
  ParamVector6d v;
  if ((st = readInput(m_inputParams, "kpFloatingScale", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_kpFloatingScale = v;
  if ((st = readInput(m_inputParams, "kvFloatingScale", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_kvFloatingScale = v;
  if ((st = readInput(m_inputParams, "posSingularThresh", &m_posSingularThresh)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "oriSingularThresh", &m_oriSingularThresh)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartImpedanceFloating::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no sensor or observer data");
  }
  m_taskPosOri = dynamic_cast<CTaskPosOriImpedanceFloating*>(getControlTask("PosOriControl"));
  if (m_taskPosOri == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_taskPosOri->m_limitVel = false;
  m_taskPosOri->m_maxLinVel = m_maxVel;
  m_taskPosOri->m_maxAngVel = m_maxRotVel;

  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  const QzvRobotData* rd = m_controller->getRobotData();
  m_goalPose = dyn->m_tcpPose;
  m_taskPosOri->setGoalPose(m_goalPose);
  m_taskPosOri->resetIntegralForce();
  m_taskPosOri->m_goalLinVel.setZero();
  m_taskPosOri->m_goalAngVel.setZero();
  m_taskPosOri->m_goalLinAcc.setZero();
  m_taskPosOri->m_goalAngAcc.setZero();

  m_kpScale.setOnes();
  m_kvScale.setOnes();
  // Both timers start just past their thresholds, so the arm holds its pose after entry until a
  // push exceeds a deadband and resets a timer to zero.
  m_forceDeadbandTimer = m_forceDeadbandTimeThreshold + 1e-9;
  m_momentDeadbandTimer = m_momentDeadbandTimeThreshold + 1e-9;
  m_feedforwardWrench.setZero();
  if ((st = m_taskPosOri->setFeedforwardWrench(m_feedforwardWrench)) != QZV_OK) return _QZV_ERROR(st);

  if ((st = updateFloatingFrame(states)) != QZV_OK) return _QZV_ERROR(st);
  // Needs the frame resolved just above and the goal taken from the measured TCP pose.
  m_goalPoseInFloatingFrame = m_floatingFrame.inverse() * m_goalPose;

  if (dyn->m_tool != nullptr) {
    // The damping follows the tool when it can; a refused mass keeps the nominal damping.
    (void)m_taskPosOri->updateDampingFromTool(dyn->m_tool->m_mass);
  }
  if (isManualState(states.m_systemState)) {
    // The minimum can only tighten the configured limits: with a speed scale of 0.5 and a limit of
    // 0.2, a maxVel of 0.3 drops to 0.1, while 0.05 stays.
    m_maxVel = std::min(m_maxVel, rd->manual_speed_scale * rd->manual_tcp_speed_limit);
    m_maxRotVel = std::min(m_maxRotVel, rd->manual_speed_scale * rd->manual_tcp_angular_speed_limit);
  }
  if ((st = m_taskPosOri->setFloatingVelCap(m_maxVel, m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);

  auto* constraint = dynamic_cast<CTaskJointConstraint*>(getControlTask("JointConstraint"));
  if (constraint == nullptr) return _QZV_ERROR(QZV_FAULT);
  constraint->m_inertiaWeighted = false;
  // The joint torque deadband and the loop in isTrqInDeadBand() are fixed at seven joints, so an
  // arm of any other size is refused.
  if (rd->dof != 7 || states.m_obvStateData->tau_ext.size() != 7) {
    return _QZV_ERROR(QZV_FAULT, "external joint torque dimension does not match dof!");
  }
  m_jntTorqueExtAbs = states.m_obvStateData->tau_ext.cwiseAbs();

  m_taskPosture = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl"));
  if (m_taskPosture == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_taskPosture->m_limitJntVel = true;
  m_taskPosture->resetMaxJntVel();
  m_taskPosture->m_goalJntPos = states.m_sensorData->joint_positions;

  // Selects the observer's manipulability mode for the time this primitive runs; exit() switches
  // it back to the default.
  if (cmds != nullptr && cmds->m_obvCmdData != nullptr) cmds->m_obvCmdData->obv_cmd = QzvObvCmd::ManipulabilityPseudoInverse;
  m_jacBuf = Eigen::MatrixXd::Zero(6, rd->dof);
  if ((st = dyn->getLinkId(k_tcpName, &m_tcpLinkId)) != QZV_OK) return _QZV_ERROR(st);
  m_cycleCount = 0;
  m_motionEnabled = true;
  return QZV_OK;
}

QzvSt CPrimitiveCartImpedanceFloating::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Issued before the base exit, so the observer gets its default mode back even if that call
  // fails.
  if (cmds != nullptr && cmds->m_obvCmdData != nullptr) cmds->m_obvCmdData->obv_cmd = QzvObvCmd::ManipulabilityDefault;
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartImpedanceFloating::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_taskPosOri == nullptr || m_taskPosture == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  if (states.m_sensorData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no sensor or observer data");
  }
  const QzvObvStateData& obv = *states.m_obvStateData;
  m_extWrench = obv.jnt_wrench_a;
  // Scales are rebuilt from one each cycle, so locked axes and axes whose timer has run out return
  // to nominal gains.
  m_kpScale.setOnes();
  m_kvScale.setOnes();
  // The order matters: operator switches and the named frame are applied first, because
  // updateSingularityAvoidance() may then lock axes and rotate that frame.
  QzvSt st = checkFloatingAxis(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateFloatingFrame(states)) != QZV_OK) return _QZV_ERROR(st);
  m_forceDeadbandTimer += k_dt;
  m_momentDeadbandTimer += k_dt;
  m_forceNorm = m_extWrench.head<3>().norm();
  m_momentNorm = m_extWrench.tail<3>().norm();

  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  m_tcpPose = dyn->m_tcpPose;
  if ((st = dyn->getJacobian(m_tcpLinkId, m_tcpPose.m_pos, m_jacBuf)) != QZV_OK) return _QZV_ERROR(st);
  // The Jacobian has one column per joint, and the product below needs a velocity vector of the
  // same length.
  if (states.m_sensorData->joint_velocities.size() != m_jacBuf.cols()) {
    return _QZV_ERROR(QZV_FAULT, "measured joint velocities do not match the arm");
  }
  m_tcpVel.noalias() = m_jacBuf * states.m_sensorData->joint_velocities;

  if ((st = updateSingularityAvoidance(states)) != QZV_OK) return _QZV_ERROR(st);
  // Computed again after singularity avoidance, which may have turned the frame;
  // generateLinearMotionCmd() compares goal and TCP in this same frame.
  m_goalPoseInFloatingFrame = m_floatingFrame.inverse() * m_goalPose;

  // The count starts at 0 and rises at the end of each call, so this test can pass only in the
  // 51st execute() after entry. If it does, goals stop being updated until enter() sets
  // m_motionEnabled again.
  if (m_cycleCount == k_singularCheckCycle && (m_posSingular || m_oriSingular)) {
    _QZV_WARNING_UI("Robot is in singular pose. Please use joint jogging or joint floating to recover!");
    m_motionEnabled = false;
  } else if (m_motionEnabled) {
    if ((st = generateLinearMotionCmd(states)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = generateAngularMotionCmd(states)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_taskPosOri->setFeedforwardWrench(m_feedforwardWrench)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_taskPosOri->setFloatingFrame(m_floatingFrame)) != QZV_OK) return _QZV_ERROR(st);
    if (m_enableJointFloating) {
      if (obv.tau_ext.size() != 7) return _QZV_ERROR(QZV_FAULT, "external joint torque dimension does not match dof!");
      m_jntTorqueExtAbs = obv.tau_ext.cwiseAbs();
      // Once one joint is pushed beyond its band, the posture goal follows the measured joints, so
      // the arm stays in the new posture instead of being pulled back.
      if (!isTrqInDeadBand()) m_taskPosture->m_goalJntPos = states.m_sensorData->joint_positions;
    }
    if ((st = m_taskPosOri->scaleKpKv(m_kpScale, m_kvScale)) != QZV_OK) return _QZV_ERROR(st);
    m_taskPosOri->setGoalPose(m_goalPose);
  }
  if (k_debugInfoFlag && (st = printDebugInfo()) != QZV_OK) return _QZV_ERROR(st);
  // Published even when motion is disabled, so a primitive that starts from m_refPose, as
  // CPrimitiveCartFloatingSoft::enter() does, finds the current goal.
  m_controller->m_refPose.m_pos = m_taskPosOri->m_goalPos;
  m_controller->m_refPose.setRotVec(m_taskPosOri->m_goalQuat);
  m_controller->m_refJntPos = m_taskPosture->m_goalJntPos;
  ++m_cycleCount;
  return QZV_OK;
}

// Moves the goal position onto the TCP along floating axes only. With a goal of (0.5, 0, 0.3) and
// a TCP at (0.5, 0.02, 0.29) in the floating frame and only the second axis floating, the target
// is (0.5, 0.02, 0.3), so the goal shifts by 0.02 along that axis.
QzvSt CPrimitiveCartImpedanceFloating::generateLinearMotionCmd(const QzvStateSet& /*states*/) {
  const double T = m_forceDeadbandTimeThreshold;
  m_feedforwardWrench.head<3>().setZero();
  if (m_forceNorm > m_forceDeadband) m_forceDeadbandTimer = 0.0;
  const Eigen::Vector3d p = m_floatingFrame.inverse() * m_tcpPose.m_pos;
  Eigen::Vector3d target = m_goalPoseInFloatingFrame.m_pos;
  // Following goes on for T after the last cycle above the deadband. With T at zero this is never
  // true, so no linear axis floats.
  if (m_forceDeadbandTimer < T) {
    const double s = _Smoothstep(0.333 * T, T, m_forceDeadbandTimer);
    for (int i = 0; i < 3; ++i) {
      if (m_floatingAxis[i] != 1) continue;
      target[i] = p[i];
      // Blends from the floating scale at s = 0 back to nominal at s = 1, which avoids a stiffness
      // step when floating ends. For a floating scale of 0.2, s = 0.5 gives 0.6.
      m_kpScale[i] = s + (1.0 - s) * m_kpFloatingScale[i];
      m_kvScale[i] = s + (1.0 - s) * m_kvFloatingScale[i];
    }
  }
  // Only the difference is rotated back, so the frame's origin cancels out and locked axes
  // contribute zero.
  m_goalPose.m_pos += m_floatingFrame.m_rot * (target - m_goalPoseInFloatingFrame.m_pos);
  return QZV_OK;
}

// Takes out of the goal orientation the part of its offset from the TCP that lies on floating
// axes. Once the timer has run out it returns early, leaving the goal and the nominal scales
// untouched.
QzvSt CPrimitiveCartImpedanceFloating::generateAngularMotionCmd(const QzvStateSet& /*states*/) {
  const double T = m_momentDeadbandTimeThreshold;
  m_feedforwardWrench.tail<3>().setZero();
  if (m_momentNorm > m_momentDeadband) m_momentDeadbandTimer = 0.0;
  if (m_momentDeadbandTimer >= T) return QZV_OK;
  const Eigen::Matrix3d& Rc = m_tcpPose.m_rot;
  const Eigen::Matrix3d& RF = m_floatingFrame.m_rot;
  // Rotation from the TCP to the goal, with its axis in TCP coordinates; kF is the same axis seen
  // in the floating frame.
  const Eigen::AngleAxisd aa(Eigen::Matrix3d(Rc.transpose() * m_goalPose.m_rot));
  const double theta = aa.angle();
  Eigen::Vector3d kF = RF.transpose() * Rc * aa.axis();
  const double s = _Smoothstep(0.333 * T, T, m_momentDeadbandTimer);
  bool anyFloating = false;
  for (int i = 3; i < 6; ++i) {
    if (m_floatingAxis[i] == 1) {
      anyFloating = true;
      m_kpScale[i] = s + (1.0 - s) * m_kpFloatingScale[i];
      m_kvScale[i] = s + (1.0 - s) * m_kvFloatingScale[i];
    } else {
      kF[i - 3] = 0.0;
    }
  }
  if (anyFloating) {
    const double n = kF.norm();
    // The norm is zero when the whole offset lies on locked axes; the goal then stays, and the
    // division below is avoided.
    if (n > 0.0) {
      const Eigen::Vector3d k1 = Rc.transpose() * RF * (kF / n);
      // Undoes n * theta about the remaining axis. With theta = 0.1, kF = (0.6, 0.8, 0) and only
      // the first rotation axis floating, n is 0.6 and 0.06 rad is removed. With all three
      // floating, n is 1 and the goal lands on the TCP orientation.
      m_goalPose.m_rot = m_goalPose.m_rot * Eigen::AngleAxisd(n * theta, k1).toRotationMatrix().transpose();
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveCartImpedanceFloating::updateSingularityAvoidance(const QzvStateSet& states) {
  const QzvManipulability& man = states.m_obvStateData->manipulability;
  m_manipulability.head<3>() = man.transSingularValues;
  m_manipulability.tail<3>() = man.rotSingularValues;
  const Eigen::Matrix3d& D = man.transDirections;
  int S[3], H[3];
  int ns = 0, nh = 0;
  for (int m = 0; m < 3; ++m) {
    // S collects weak translation directions, as column indices of D; H collects the floating
    // frame axes that are already locked.
    if (m_posSingularThresh > m_manipulability[m]) S[ns++] = m;
    if (m_floatingAxis[m] == 0) H[nh++] = m;
  }
  m_posSingular = false;
  m_oriSingular = false;
  if (ns > 0) {
    m_posSingular = true;
    if (nh > 0) {
      using KT = Eigen::Matrix<double, Eigen::Dynamic, 3, 0, 6, 3>;
      // Each row is a direction that must not float: singular ones first, then the locked axes.
      // There are at most 3 + 3 rows, which fits the fixed maximum of KT.
      KT Kt(ns + nh, 3);
      for (int i = 0; i < ns; ++i) Kt.row(i) = D.col(S[i]).transpose();
      for (int i = 0; i < nh; ++i) Kt.row(ns + i) = m_floatingFrame.m_rot.col(H[i]).transpose();
      Eigen::CompleteOrthogonalDecomposition<KT> cod(Kt);
      const Eigen::Index r = cod.rank();
      // The blocked directions span all of space, so no translation is left to float.
      if (r >= 3) {
        m_floatingAxis.head<3>().setZero();
      } else {
        const Eigen::Matrix3d Z = cod.matrixZ();
        // The first r columns of V span the blocked directions and the rest are orthogonal to
        // them. If x is singular and z is locked, r is 2 and the third column lies along y, so
        // only that axis floats.
        const Eigen::Matrix3d V = cod.colsPermutation() * Z.transpose();
        m_floatingFrame.m_rot = V;
        for (int i = 0; i < 3; ++i) m_floatingAxis[i] = i < r ? 0 : 1;
      }
    } else {
      // With no locked axis to respect, the singular directions themselves become the frame. If
      // only index 2 is weak, the flags become 1, 1, 0.
      for (int i = 0; i < 3; ++i) m_floatingAxis[i] = 1;
      for (int i = 0; i < ns; ++i) m_floatingAxis[S[i]] = 0;
      m_floatingFrame.m_rot = D;
    }
    // A translation singularity also locks all rotation, whichever branch ran above.
    m_floatingAxis.tail<3>().setZero();
  }
  // One weak rotation direction is enough to lock all six axes.
  if (m_oriSingularThresh > m_manipulability.tail<3>().minCoeff()) {
    m_floatingAxis.setZero();
    m_oriSingular = true;
  }
  return QZV_OK;
}

// Resolves the frame name afresh on each call, so a tcp frame moves with the arm and a rotation
// set by singularity avoidance is replaced. While teaching is in force the operator's frame name
// overwrites the configured one.
QzvSt CPrimitiveCartImpedanceFloating::updateFloatingFrame(const QzvStateSet& states) {
  const QzvUserInputData* ui = states.m_userInput;
  if (ui != nullptr && ui->teach_mode.mode == QzvTeachMode::cartAdmit && ui->teach_in_force) {
    m_floatingFrameName = ui->teach_mode.floating_frame;
  }
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  if (m_floatingFrameName == k_tcpName) {
    m_floatingFrame = tcp;
  } else if (m_floatingFrameName == k_workName) {
    m_floatingFrame = QzvFrame();
  } else {
    const QzvCoordinate* c = nullptr;
    if (m_paramPool != nullptr) {
      c = m_paramPool->getCoordinate(m_floatingFrameName);
      // Workpiece coordinates are searched only if no plain coordinate has that name; if neither
      // matches, or there is no pool, the TCP frame is used.
      if (c == nullptr) c = m_paramPool->getWorkpieceCoordinate(m_floatingFrameName);
    }
    if (c != nullptr) {
      m_floatingFrame = c->frame;
    } else {
      _QZV_WARNING("floating frame [{}] is not found, tcp frame is used!", m_floatingFrameName);
      m_floatingFrame = tcp;
    }
  }
  return QZV_OK;
}

// Outside active cartAdmit teaching the axes stay as they are. During it, the six switches replace
// them, linear axes first, and joint floating follows its own switch.
QzvSt CPrimitiveCartImpedanceFloating::checkFloatingAxis(const QzvStateSet& states) {
  const QzvUserInputData* ui = states.m_userInput;
  if (ui == nullptr || ui->teach_mode.mode != QzvTeachMode::cartAdmit || !ui->teach_in_force) return QZV_OK;
  const std::vector<bool>& flags = ui->teach_mode.cart_enable_flags;
  if (flags.size() != 6) return _QZV_ERROR(QZV_FAULT, "UI admittance switch size is not consistant.");
  for (int i = 0; i < 6; ++i) m_floatingAxis[i] = flags[static_cast<std::size_t>(i)] ? 1 : 0;
  m_enableJointFloating = ui->teach_mode.cartFloatingJntEnable;
  return QZV_OK;
}

QzvSt CPrimitiveCartImpedanceFloating::printDebugInfo() const {
  // Rounding keeps a time such as 0.3, which may scale to just under 300, on the 100 ms print
  // grid.
  const long ms = std::lround(m_ptTime * 1000.0);
  if (ms % 100 == 0) {
    _QZV_INFO("linear  velocity: {:f}", m_tcpVel.head<3>().norm());
    _QZV_INFO("angular velocity: {:f}", m_tcpVel.tail<3>().norm());
    _QZV_INFO("======================");
  }
  return QZV_OK;
}

bool CPrimitiveCartImpedanceFloating::isTrqInDeadBand() const {
  for (int j = 0; j < 7; ++j) {
    // A torque equal to its band still counts as inside; a single joint above its own band ends
    // the deadband for the arm.
    if (m_jntTorqueExtAbs[j] > m_jntTorqueDeadBand[j]) return false;
  }
  return true;
}

}  // namespace qzv

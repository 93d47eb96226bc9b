/*
 * Lets an operator push the tool by hand: outside forces become a tool velocity, which is solved
 * into joint motion for the "PostureControl" task. Each cycle runs from the measured wrench to
 * m_admitVel in tool axes, m_goalVel in base axes, the desired joints and finally the target pose.
 * Held axes are drawn back to the target, while free axes let the target follow the arm. A private
 * robot model looks ahead along the motion, slowing or stopping it near singular poses. enter must
 * succeed before execute, because it prepares the model, the task and the joint buffers.
 */
#include "CPrimitiveCartFloating.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"

namespace qzv {
namespace {
using Vector6d = CPrimitiveCartFloating::Vector6d;

constexpr double k_dt = 0.001;
/// Standstill thresholds per tool axis: 5 mm/s, 1.5 deg/s.
const Vector6d k_staticVelThres = (Vector6d() << 0.005, 0.005, 0.005, 0.026179938779914945, 0.026179938779914945,
                                   0.026179938779914945)
                                      .finished();
// Width of the band before a joint limit in which outward motion is stopped; half of it marks
// where the primitive fails.
constexpr double k_bufferJntLimit = 0.17453292519943295;  // 10 deg
constexpr double k_safetyAngErr = 0.17453292519943295;    // 10 deg
constexpr double k_safetyPosErr = 0.05;                   // m
constexpr double k_maxForce = 8.0;                        // N
constexpr double k_maxMoment = 4.0;                       // N m
constexpr double k_brakeAngle = 2.356194490192345;        // 135 deg
// Manipulability below which a motion that lowers it further is stopped. Between this value and
// k_capManip the speed limits are only reduced.
constexpr double k_stopManip = 0.065;
constexpr double k_capManip = 0.1;
// At 1 ms per cycle the look-ahead reaches 15 ms.
constexpr int k_lookAheadCycles = 15;
constexpr double k_autoPostureSpeed = 0.2;
constexpr int k_shoulderLinkId = 3;
// The link table holds joint i at entry i + 1, as the limit loop in enter shows, so link id 3 goes
// with entry 4.
constexpr std::size_t k_shoulderLinkEntry = 4;
// Column 2 is left out: posture mode 0 solves with six joints and keeps the third one still.
constexpr int k_mode0Cols[6] = {0, 1, 3, 4, 5, 6};
const std::string k_tcpLinkName = "tcp";

// Gives the direction of a friction force: opposite to v, and none at standstill.
double negSign(double v) { return v > 0.0 ? -1.0 : (v < 0.0 ? 1.0 : 0.0); }

/// Largest singular value of a matrix with three columns (square root of the largest eigenvalue of M^T M).
template <class M>
double largestSingular3(const M& m) {
  const Eigen::Matrix3d g = m.transpose() * m;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(g, Eigen::EigenvaluesOnly);
  // Rounding can leave an eigenvalue slightly below zero, which the lower bound keeps out of the
  // square root.
  return std::sqrt(std::max(0.0, es.eigenvalues().maxCoeff()));
}
}  // namespace

CPrimitiveCartFloating::CPrimitiveCartFloating() { m_typeName = "CARTFLOATING"; }
CPrimitiveCartFloating::~CPrimitiveCartFloating() = default;

QzvSt CPrimitiveCartFloating::updateInputParams() {
  ParamVector6i axis;
  QzvSt st = m_inputParams.getData("admitAxis", &axis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_inputParams.getData("postureMode", &m_postureMode);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_postureMode < 0 || m_postureMode > 3) {
    return _QZV_ERROR(QZV_FAULT, "posture mode {:d} is not one of 0 to 3", m_postureMode);
  }
  m_admitAxis = axis.cast<std::int32_t>();
  // Mode 3 moves only the posture, so every tool axis is held.
  if (m_postureMode == 3) m_admitAxis.setZero();
  if ((st = m_inputParams.getData("forceDeadband", &m_forceDeadband)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("torqueDeadband", &m_torqueDeadband)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Passes on only the TCP offset, with no rotation. computeExternalWrench uses it as the lever arm
// for the estimated moments.
QzvSt CPrimitiveCartFloating::computePctTcpToFlange(QzvSpatialTransform& out) const {
  const QzvDynamicsBase* dyn = m_controller ? m_controller->getDynamics() : nullptr;
  if (dyn == nullptr) return _QZV_ERROR(QZV_FAULT, "no robot model");
  out.init(Eigen::Matrix3d::Identity(), dyn->m_tcpInFlange.m_pos);
  return QZV_OK;
}

// Builds the private model for the configured engine and mounts the controller's tool on it. Every
// failure leaves m_model null, so a half-prepared model can neither match nor be used by execute.
QzvSt CPrimitiveCartFloating::buildModel(const QzvRobotData& rd, const QzvDynamicsBase& dyn) {
  QzvSt st = QZV_OK;
  m_model.reset();
  if (rd.dynamics == "rbdl") {
    m_model = std::make_unique<RbdlDynamics>();
  } else if (rd.dynamics == "rbdyn") {
    m_model = std::make_unique<RigidBodyDyn>();
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not support the dynamics engine {:s}", rd.dynamics);
  }
  if ((st = m_model->init(rd)) != QZV_OK) {
    m_model.reset();
    return _QZV_ERROR(st, "failed to initialise the private robot model");
  }
  // The look-ahead must see the same TCP as the controller's model.
  if (dyn.m_tool != nullptr && (st = m_model->addTool(dyn.m_tool)) != QZV_OK) {
    m_model.reset();
    return _QZV_ERROR(st, "failed to mount the tool on the private robot model");
  }
  if ((st = m_model->getLinkId(k_tcpLinkName, &m_tcpLinkIdPrivate)) != QZV_OK) {
    m_model.reset();
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

bool CPrimitiveCartFloating::modelMatches(const QzvRobotData& rd, const QzvDynamicsBase& dyn) const {
  if (m_model == nullptr) return false;
  const QzvDynamicsBase& m = *m_model;
  // Exact comparison is intended: any change of tool, mass or TCP calls for a rebuild. Mass and
  // TCP are compared besides the tool pointer, so a change behind the same pointer is noticed too.
  return m.m_robotData.dynamics == rd.dynamics && m.m_robotData.dof == rd.dof && m.m_tool == dyn.m_tool &&
         m.m_toolMass == dyn.m_toolMass && m.m_tcpInFlange.m_pos == dyn.m_tcpInFlange.m_pos &&
         m.m_tcpInFlange.m_rot == dyn.m_tcpInFlange.m_rot;
}

QzvSt CPrimitiveCartFloating::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                   QzvLEDController* led) {
  const QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Made here once, off the cycle; a robot that cannot have it fails the entry with the reason.
  const QzvRobotData* rd = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  const QzvDynamicsBase* dyn = m_controller != nullptr ? m_controller->getDynamics() : nullptr;
  // Joint count and link table meet the same bounds as in enter, so no model is built for an arm
  // that the entry would refuse.
  if (rd != nullptr && dyn != nullptr && rd->dof >= 1 && rd->dof <= 7 &&
      static_cast<int>(rd->links.size()) >= rd->dof + 1 && (rd->dynamics == "rbdl" || rd->dynamics == "rbdyn")) {
    if (buildModel(*rd, *dyn) != QZV_OK) m_model.reset();  // reported; the entry tries again
  }
  return QZV_OK;
}

// Gives the joint buffers their size and zeroes them, so that later assignments of the same size
// need no new memory.
void CPrimitiveCartFloating::reserveEntryStorage(Eigen::Index dofs) {
  m_dsrJntPos.setZero(dofs);
  m_dsrJntVel.setZero(dofs);
  m_qLook.setZero(dofs);
  m_jacBuf.setZero(6, dofs);
  m_upperThres10.setZero(dofs);
  m_lowerThres10.setZero(dofs);
  m_upperThres5.setZero(dofs);
  m_lowerThres5.setZero(dofs);
}

QzvSt CPrimitiveCartFloating::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no sensor or observer data");
  }
  // This call also proves that the controller and its model exist, which the lines below rely on
  // without testing again.
  if ((st = computePctTcpToFlange(m_pctTcpToFlange)) != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* rd = m_controller->getRobotData();
  QzvDynamicsBase* dyn = m_controller->getDynamics();
  if (rd == nullptr) return _QZV_ERROR(QZV_FAULT, "no robot data");
  const int n = rd->dof;
  if (n < 1 || n > 7) return _QZV_ERROR(QZV_FAULT, "Cartesian floating supports 1 to 7 joints, not {:d}", n);
  if (static_cast<int>(rd->links.size()) < n + 1) return _QZV_ERROR(QZV_FAULT, "link parameters missing");

  // The look-ahead model made at init serves while it still matches the controller's
  // (engine, joints, tool and TCP); otherwise it is made anew here.
  if (!modelMatches(*rd, *dyn) && (st = buildModel(*rd, *dyn)) != QZV_OK) return _QZV_ERROR(st);

  m_admitVel.setZero();
  m_goalVel.setZero();
  m_targetPose = dyn->m_tcpPose;
  // The target rotation is built up by repeated products in updateTargetPose, so it has to start
  // as a proper rotation matrix.
  m_targetPose.orthonormalizeRotationMatrix();

  if (states.m_sensorData->joint_positions.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "measured joint positions ({:d}) do not match the arm ({:d})",
                      states.m_sensorData->joint_positions.size(), n);
  }
  m_dsrJntPos = states.m_sensorData->joint_positions;
  m_dsrJntVel = Eigen::VectorXd::Zero(n);
  m_qLook = Eigen::VectorXd::Zero(n);
  m_jacBuf = Eigen::MatrixXd::Zero(6, n);

  m_taskPosture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (m_taskPosture == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_taskPosture->m_limitJntVel = false;
  m_taskPosture->m_goalJntPos = m_dsrJntPos;
  m_taskPosture->m_goalJntVel = m_dsrJntVel;
  m_taskPosture->m_goalJntAcc = Eigen::VectorXd::Zero(n);

  m_maxLinVel = rd->manual_speed_scale * rd->manual_tcp_speed_limit;
  m_maxAngVel = rd->manual_speed_scale * rd->manual_tcp_angular_speed_limit;
  // The caps start at the full manual speed; manipulabilityCheck lowers them near singular poses.
  m_linVelCap = m_maxLinVel;
  m_angVelCap = m_maxAngVel;

  m_upperThres10.resize(n);
  m_lowerThres10.resize(n);
  m_upperThres5.resize(n);
  m_lowerThres5.resize(n);
  for (int i = 0; i < n; ++i) {
    const double up = rd->links[i + 1].jointLimitUpper;
    const double lo = rd->links[i + 1].jointLimitLower;
    // For a joint limited to 160 degrees above, the outer threshold lies at 150 degrees and the
    // inner one at 155.
    m_upperThres10[i] = up - k_bufferJntLimit;
    m_lowerThres10[i] = lo + k_bufferJntLimit;
    m_upperThres5[i] = up - k_bufferJntLimit / 2.0;
    m_lowerThres5[i] = lo + k_bufferJntLimit / 2.0;
  }
  return QZV_OK;
}

// Runs one cycle, and the order matters: computeDesiredPosture may set m_goalVel to zero at a
// singular pose or joint limit, and updateTargetPose must see that, or the target would run on
// while the joints stand still.
QzvSt CPrimitiveCartFloating::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_model == nullptr || m_taskPosture == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  if (states.m_sensorData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no sensor or observer data");
  }
  QzvSt st = checkAdmitAxis(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeAdmitVel(states)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeDesiredPosture(states)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateTargetPose(states)) != QZV_OK) return _QZV_ERROR(st);
  m_taskPosture->m_goalJntPos = m_dsrJntPos;
  m_taskPosture->m_goalJntVel = m_dsrJntVel;
  m_controller->m_refPose = m_targetPose;
  m_controller->m_refJntPos = m_dsrJntPos;
  m_controller->m_refJntVel = m_dsrJntVel;
  return QZV_OK;
}

QzvSt CPrimitiveCartFloating::checkAdmitAxis(const QzvStateSet& states) {
  const QzvUserInputData* ui = states.m_userInput;
  if (ui == nullptr || ui->teach_mode.mode != QzvTeachMode::cartAdmit || !ui->teach_in_force) return QZV_OK;
  const std::vector<bool>& flags = ui->teach_mode.cart_enable_flags;
  if (flags.size() != 6) return _QZV_ERROR(QZV_FAULT, "UI admittance switch size is not consistance.");
  for (int i = 0; i < 6; ++i) m_admitAxis[i] = flags[static_cast<std::size_t>(i)] ? 1 : 0;
  return QZV_OK;
}

// Yields the outside wrench in tool axes, taken from the flange sensor if it is enabled and
// otherwise from the observer's estimate in base axes. A sensor that is not calibrated stops the
// cycle with an error.
QzvSt CPrimitiveCartFloating::computeExternalWrench(const QzvStateSet& states, Vector6d& w) {
  const QzvObvStateData& obv = *states.m_obvStateData;
  const QzvRobotData* rd = m_controller->getRobotData();
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  if (rd->force_sensor.enable) {
    if (obv.force_sensor_state != QzvForceSensorState::Calibrated) {
      return _QZV_ERROR(QZV_FAULT, "6D force sensor has not been calibrated yet");
    }
    const Eigen::Matrix3d Rt = dyn->m_tcpInFlange.m_rot.transpose();
    w.head<3>() = Rt * obv.ext_wrench_a.head<3>();
    w.tail<3>() = Rt * obv.ext_wrench_a.tail<3>();
  } else {
    const Eigen::Matrix3d Rt = dyn->m_tcpPose.m_rot.transpose();
    const Eigen::Vector3d f = Rt * obv.jnt_wrench_b.head<3>();
    const Eigen::Vector3d m = Rt * obv.jnt_wrench_b.tail<3>();
    w.head<3>() = f;
    // The lever arm adds the moment of the force. With an offset of (0, 0, 0.1) m, a force of (10,
    // 0, 0) N adds (0, 1, 0) N m.
    w.tail<3>() = m + m_pctTcpToFlange.r().cross(f);
  }
  for (int i = 0; i < 6; ++i) {
    // Held axes are cleared before the norms are taken, so a push along them neither lifts the
    // rest over the deadband nor uses up the force limit.
    if (m_admitAxis[i] == 0) w[i] = 0.0;
  }
  m_deadbandFlag.setZero();
  const double fn = w.head<3>().norm();
  // The deadband judges the three forces together and only sets flags; the force itself stays in w
  // for computeAdmitVel.
  if (fn < m_forceDeadband) {
    m_deadbandFlag.head<3>().setOnes();
  } else if (fn > k_maxForce) {
    // Scaling the whole vector keeps its direction: (6, 8, 0) N has a norm of 10 and becomes (4.8,
    // 6.4, 0) N.
    w.head<3>() *= k_maxForce / fn;
  }
  const double mn = w.tail<3>().norm();
  if (mn < m_torqueDeadband) {
    m_deadbandFlag.tail<3>().setOnes();
  } else if (mn > k_maxMoment) {
    w.tail<3>() *= k_maxMoment / mn;
  }
  return QZV_OK;
}

// Treats the tool as a mass with friction and damping, pushed by the wrench, and integrates its
// velocity in tool axes. The result is capped and then turned into base axes with the target's
// rotation.
QzvSt CPrimitiveCartFloating::computeAdmitVel(const QzvStateSet& states) {
  Vector6d w;
  QzvSt st = computeExternalWrench(states, w);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Vector6d a = Vector6d::Zero();
  for (int i = 0; i < 6; ++i) {
    double& v = m_admitVel[i];
    const double s = negSign(v);
    if (m_admitAxis[i] == 0) {
      // Inside the deadband a slow axis is set to rest. A faster one goes through the equations
      // below, where friction and damping slow it first.
      v = 0.0;
    } else if (m_deadbandFlag[i] != 0 && std::abs(v) < k_staticVelThres[i]) {
      v = 0.0;
    } else if (i < 3) {
      // The term 2.0 * s is a friction of 2 N against the motion, absent at standstill. At the 8 N
      // limit the speed settles where 0.045 * (8 - 2) equals 1.5 * v, which is 0.18 m/s, unless
      // the cap is lower.
      a[i] = 0.045 * (w[i] + 2.0 * s) - 1.5 * v;
    } else if (i < 5) {
      a[i] = w[i] + 0.6 * s - 2.0 * v;
    } else {
      a[i] = 4.0 * (w[i] + 0.4 * s) - 1.5 * v;
    }
  }
  const Eigen::Vector3d f = w.head<3>();
  const Eigen::Vector3d vl = m_admitVel.head<3>();
  const double fn = f.norm();
  const double vn = vl.norm();
  if (fn > m_forceDeadband && vn > 0.005) {
    // Rounding may push the cosine just past 1, where acos gives no number.
    const double c = std::clamp(vl.dot(f) / (vn * fn), -1.0, 1.0);
    // A force more than 135 degrees away from the motion is taken as braking, so the linear
    // acceleration is made five times stronger.
    if (std::acos(c) > k_brakeAngle) a.head<3>() *= 5.0;
  }
  m_admitVel += a * k_dt;
  if ((st = capGoalVel()) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Matrix3d& R = m_targetPose.m_rot;
  m_goalVel.head<3>() = R * m_admitVel.head<3>();
  m_goalVel.tail<3>() = R * m_admitVel.tail<3>();
  return QZV_OK;
}

// Shortens the linear and the angular velocity separately and keeps their directions. The caps are
// those left by the previous cycle's manipulability check, which runs later in the cycle.
QzvSt CPrimitiveCartFloating::capGoalVel() {
  const double vl = m_admitVel.head<3>().norm();
  if (vl > m_linVelCap) m_admitVel.head<3>() *= (vl > 0.0 ? m_linVelCap / vl : 0.0);
  const double va = m_admitVel.tail<3>().norm();
  if (va > m_angVelCap) m_admitVel.tail<3>() *= (va > 0.0 ? m_angVelCap / va : 0.0);
  return QZV_OK;
}

// Moves the target by the goal velocity, then pulls it onto the measured TCP on the free axes
// only. Held axes thus keep their reference, against which computeDesiredPosture corrects.
QzvSt CPrimitiveCartFloating::updateTargetPose(const QzvStateSet& /*states*/) {
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  const Eigen::Matrix3d& Rt = tcp.m_rot;
  const Eigen::Vector3d& pt = tcp.m_pos;
  const Eigen::Vector3d p1 = m_targetPose.m_pos + k_dt * m_goalVel.head<3>();
  const Eigen::Vector3d e = Rt.transpose() * (p1 - pt);
  const Eigen::Vector3d m = m_admitAxis.head<3>().cast<double>();
  // If the offset is (0.01, 0.02, 0) m in tool axes and only x is free, the x part is dropped and
  // the target keeps its 0.02 m offset in y.
  m_targetPose.m_pos = p1 - Rt * m.cwiseProduct(e);

  const Eigen::Vector3d wd = m_goalVel.tail<3>() * k_dt;
  const Eigen::Matrix3d Rd = (Eigen::AngleAxisd(wd.z(), Eigen::Vector3d::UnitZ()) *
                              Eigen::AngleAxisd(wd.y(), Eigen::Vector3d::UnitY()) *
                              Eigen::AngleAxisd(wd.x(), Eigen::Vector3d::UnitX()))
                                 .toRotationMatrix();
  // The step is multiplied from the left because the angular velocity is in base axes.
  const Eigen::Matrix3d R1 = Rd * m_targetPose.m_rot;
  const Eigen::Matrix3d E = R1.transpose() * Rt;
  const Eigen::Vector3d eul = E.eulerAngles(0, 1, 2);
  // The offset is split into turns about x, y and z, and only those of the free axes are applied.
  // With all three free the target takes the measured rotation; with none it stays at R1.
  m_targetPose.m_rot = R1 * (Eigen::AngleAxisd(m_admitAxis[3] * eul[0], Eigen::Vector3d::UnitX()) *
                             Eigen::AngleAxisd(m_admitAxis[4] * eul[1], Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(m_admitAxis[5] * eul[2], Eigen::Vector3d::UnitZ()))
                                .toRotationMatrix();
  // The errors are measured before the pull onto the TCP, so a large lag on a free axis also ends
  // the primitive.
  const double posErr = (p1 - pt).norm();
  const double angErr = Eigen::AngleAxisd(E).angle();
  if (posErr > k_safetyPosErr || angErr > k_safetyAngErr) {
    return _QZV_ERROR_UI(QZV_FAULT, "Position error is {}, angle error is {}, Reach safety pose error!", posErr,
                         angErr);
  }
  return QZV_OK;
}

// ---- joint solution ------------------------------------------------------------

void CPrimitiveCartFloating::pseudoInverse(const MatMax& A, MatMax& Ainv, bool damped) {
  // Inverts through the singular values and works for both wide and tall matrices. The damped form
  // bounds joint speeds near a singular pose; the plain form shows the true gain and drops only
  // values up to 0.00001.
  m_svd.compute(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Index k = std::min(A.rows(), A.cols());
  const auto& s = m_svd.singularValues();
  m_sInv.resize(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    const double si = s[i];
    if (damped) {
      // Damping begins below 0.08 and grows smoothly from zero. A singular value of 0.04 gets
      // lambda2 = 0.0075 and is inverted to about 4.4 instead of 25.
      const double lambda2 = si > 0.08 ? 0.0 : (1.0 - (si / 0.08) * (si / 0.08)) * 0.01;
      const double den = si * si + lambda2;
      m_sInv[i] = den > 0.0 ? si / den : 0.0;
    } else {
      m_sInv[i] = si > 0.00001 ? 1.0 / si : 0.0;
    }
  }
  Ainv.resize(A.cols(), A.rows());
  Ainv.noalias() = m_svd.matrixV().leftCols(k) * m_sInv.asDiagonal() * m_svd.matrixU().leftCols(k).transpose();
}

void CPrimitiveCartFloating::svdDecomposition(const MatMax& A, MatMax& Ainv) { pseudoInverse(A, Ainv, false); }
void CPrimitiveCartFloating::dampSVD(const MatMax& A, MatMax& Ainv) { pseudoInverse(A, Ainv, true); }

// Rates the pose q on the private model, separately for translation (mt) and rotation (mr). Each
// value is the inverse of the largest joint speed needed per unit of tool speed, so a small value
// means a nearly singular pose. The controller's own model is left untouched.
QzvSt CPrimitiveCartFloating::manipulabilityAt(const Eigen::VectorXd& q, double& mt, double& mr) {
  QzvSt st = m_model->updateKinematicsOnly(q);
  if (st != QZV_OK) return _QZV_ERROR(st, "look-ahead kinematics failed");
  if ((st = m_model->getLinkId(k_tcpLinkName, &m_tcpLinkIdPrivate)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_model->getJacobian(m_tcpLinkIdPrivate, m_model->m_tcpPose.m_pos, m_jacBuf)) != QZV_OK) {
    return _QZV_ERROR(st, "look-ahead Jacobian failed");
  }
  // A model that "succeeds" with non-finite numbers has failed all the same.
  if (!m_jacBuf.allFinite()) return _QZV_ERROR(QZV_FAULT, "look-ahead Jacobian is not finite");
  if (m_postureMode == 0) {
    // Rated with the same six columns that the solution uses, as joint 2 cannot help in this mode.
    m_Jq.resize(6, 6);
    for (int c = 0; c < 6; ++c) m_Jq.col(c) = m_jacBuf.col(k_mode0Cols[c]);
  } else {
    m_Jq = m_jacBuf;
  }
  // The plain inverse is needed here, since damping would limit the gain and hide how close the
  // singular pose is.
  svdDecomposition(m_Jq, m_Pq);
  const double st3 = largestSingular3(m_Pq.leftCols(3));
  const double sr3 = largestSingular3(m_Pq.middleCols(3, 3));
  mt = st3 > 0.0 ? 1.0 / st3 : std::numeric_limits<double>::infinity();
  mr = sr3 > 0.0 ? 1.0 / sr3 : std::numeric_limits<double>::infinity();
  if (std::isnan(mt) || std::isnan(mr)) return _QZV_ERROR(QZV_FAULT, "look-ahead manipulability is not a number");
  return QZV_OK;
}

double CPrimitiveCartFloating::manipulabilityCapScale(double m) {
  // The line keeps falling below the stop threshold (0 at 0.05625); a negative
  // cap would flip the direction of the capped velocity, so it stops at 0.
  return std::max(0.0, 0.2 + 0.8 * (m - k_stopManip) / (k_capManip - k_stopManip));
}

// Compares the manipulability at q with that 15 ms ahead of the desired joints along qDot. The two
// flags are only ever cleared here, so callers must set them to true first.
QzvSt CPrimitiveCartFloating::manipulabilityCheck(const Eigen::VectorXd& q, const VecMax& qDot, bool& posOk,
                                                  bool& oriOk, bool& improving, bool updateCaps) {
  double mt = 0.0, mr = 0.0, mt1 = 0.0, mr1 = 0.0;
  QzvSt st = manipulabilityAt(q, mt, mr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int n = dofs();
  if (m_postureMode == 0) {
    m_qLook = m_dsrJntPos;
    for (int c = 0; c < 6; ++c) m_qLook[k_mode0Cols[c]] += k_lookAheadCycles * k_dt * qDot[k_mode0Cols[c]];
  } else {
    for (int j = 0; j < n; ++j) m_qLook[j] = m_dsrJntPos[j] + k_lookAheadCycles * k_dt * qDot[j];
  }
  if ((st = manipulabilityAt(m_qLook, mt1, mr1)) != QZV_OK) return _QZV_ERROR(st);
  // Both parts are needed: the pose must be poor and getting worse. The operator can therefore
  // still move out of a singular region.
  if (mt < k_stopManip && mt > mt1) {
    posOk = false;
    _QZV_INFO("curPosManip is {}", mt);
  }
  if (mr < k_stopManip && mr > mr1) {
    oriOk = false;
    _QZV_INFO("curOirManip is {}", mr);
  }
  // Judged by the weaker of the two values, so a gain in translation cannot hide a loss in
  // rotation.
  improving = std::min(mt1, mr1) > std::min(mt, mr);
  // postureAdjustAuto passes false, because its trial motion must not change the operator's speed
  // limits.
  if (updateCaps) {
    if (mt < k_capManip) m_linVelCap = manipulabilityCapScale(mt) * m_maxLinVel;
    if (mr < k_capManip) m_angVelCap = manipulabilityCapScale(mr) * m_maxAngVel;
  }
  return QZV_OK;
}

// Gives the Jacobian of the shoulder link at its own origin and the joint axis in base axes. Both
// come from the controller's model.
QzvSt CPrimitiveCartFloating::getShoulderJntAxisJaco(Eigen::Vector3d& axis, MatMax& Js) {
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  QzvFrame T;
  if (dyn->getTransformationMatrix(k_shoulderLinkId, T) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  }
  if (dyn->getJacobian(k_shoulderLinkId, T.m_pos, m_jacBuf) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot get Jacobian");
  }
  // Copied out because m_jacBuf is shared and manipulabilityAt overwrites it.
  Js = m_jacBuf;
  const QzvRobotData* rd = m_controller->getRobotData();
  if (rd->links.size() <= k_shoulderLinkEntry) {
    return _QZV_ERROR_UI(QZV_FAULT, "Can't find the shouler link parameters of linkId in robot model");
  }
  const std::int32_t code = rd->links[k_shoulderLinkEntry].jointType;
  if (code < 0 || code > 2) return _QZV_ERROR_UI(QZV_FAULT, "shoulder joint should be be a rotate joint");
  // The joint type picks the link axis: 0 is x, 1 is y and 2 is z.
  axis = (T.m_rot * Eigen::Vector3d::Unit(code)).normalized();
  return QZV_OK;
}

// Finds a posture motion that leaves the tool in place: a unit velocity along the shoulder axis is
// turned into joint speeds and projected into the null space of J. The result has length 1, or 0
// if nothing remains, and the caller sets the speed.
QzvSt CPrimitiveCartFloating::postureAdjustAuto(VecMax& z, const Eigen::VectorXd& q, const MatMax& J,
                                                const MatMax& Jinv) {
  Eigen::Vector3d a;
  QzvSt st = getShoulderJntAxisJaco(a, m_Js);
  if (st != QZV_OK) return _QZV_ERROR(st);
  dampSVD(m_Js, m_Jsinv);
  Vector6d t = Vector6d::Zero();
  t.head<3>() = a;
  m_tmpN.noalias() = m_Jsinv * t;
  const int n = dofs();
  m_nullProj.noalias() = -Jinv * J;
  // Completes the projector, identity minus Jinv * J, which removes the part that would move the
  // tool.
  m_nullProj.diagonal().array() += 1.0;
  z.resize(n);
  z.noalias() = m_nullProj * m_tmpN;
  const double zn = z.norm();
  if (zn > 0.0) z /= zn;
  bool posOk = true, oriOk = true, improving = false;
  if ((st = manipulabilityCheck(q, z, posOk, oriOk, improving, false)) != QZV_OK) return _QZV_ERROR(st);
  // The null-space motion can run either way; if the look-ahead shows no improvement, the opposite
  // way is taken.
  if (!improving) z = -z;
  return QZV_OK;
}

// Turns a push on the arm into a posture motion. The outside joint torques become a force at the
// shoulder link, its part along the shoulder axis sets a velocity, and the null-space projection
// keeps the tool in place. The result is not normalised, so a stronger push moves the arm faster.
QzvSt CPrimitiveCartFloating::postureAdjustManual(VecMax& z, const Eigen::VectorXd& /*q*/,
                                                  const Eigen::VectorXd& tauExt, const MatMax& J, const MatMax& Jinv) {
  Eigen::Vector3d a;
  QzvSt st = getShoulderJntAxisJaco(a, m_Js);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int n = dofs();
  if (tauExt.size() != n) return _QZV_ERROR(QZV_FAULT, "external joint torques ({:d}) do not match the arm", tauExt.size());
  m_J6 = m_Js.transpose();
  dampSVD(m_J6, m_J6inv);  // 6 x n
  const Vector6d F = m_J6inv * tauExt;
  const Eigen::Vector3d f = F.head<3>();
  Eigen::Vector3d fa = f.dot(a) * a;
  const double fan = fa.norm();
  if (fan > k_maxForce) {
    fa *= k_maxForce / fan;
  } else if (fan < m_forceDeadband) {
    fa.setZero();
  } else {
    // Taking off the deadband lets the motion start from zero: with a deadband of 2 N, a push of 5
    // N counts as 3 N.
    fa *= (fan - m_forceDeadband) / fan;
  }
  dampSVD(m_Js, m_Jsinv);
  Vector6d t = Vector6d::Zero();
  // Half a metre per second for each newton, before the projection.
  t.head<3>() = 0.5 * fa;
  m_tmpN.noalias() = m_Jsinv * t;
  m_nullProj.noalias() = -Jinv * J;
  m_nullProj.diagonal().array() += 1.0;
  z.resize(n);
  z.noalias() = m_nullProj * m_tmpN;
  return QZV_OK;
}

// Solves the goal velocity and the correction of the held axes into joint velocities, adds the
// posture motion of modes 2 and 3, and integrates the desired joints. It may clear m_admitVel and
// m_goalVel on the way, which stops the operator's motion but not the holding.
QzvSt CPrimitiveCartFloating::computeDesiredPosture(const QzvStateSet& states) {
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  const int n = dofs();
  const Eigen::Matrix3d& Rt = dyn->m_tcpPose.m_rot;
  const Eigen::Vector3d& pt = dyn->m_tcpPose.m_pos;

  // 1. Hold correction of the held axes, in tool axes, then back to base axes.
  Eigen::Vector3d vLin = 5.0 * Rt.transpose() * (m_targetPose.m_pos - pt);
  // Without a rotation error the angle is 0, so the axis chosen has no effect.
  const Eigen::AngleAxisd aa(Eigen::Matrix3d(m_targetPose.m_rot * Rt.transpose()));
  Eigen::Vector3d vAng = 5.0 * aa.angle() * (Rt.transpose() * aa.axis());
  for (int i = 0; i < 3; ++i) {
    // The correction acts on held axes only: a 2 mm error there gives 0.01 m/s, while a free axis
    // gets 0 so as not to work against the operator.
    vLin[i] *= (1 - m_admitAxis[i]);
    vAng[i] *= (1 - m_admitAxis[i + 3]);
  }
  Vector6d vc;
  vc.head<3>() = Rt * vLin;
  vc.tail<3>() = Rt * vAng;

  // 2-3. Joint velocity of the goal motion.
  if (dyn->m_tcpJacobian.rows() != 6 || dyn->m_tcpJacobian.cols() != n) {
    return _QZV_ERROR(QZV_FAULT, "the TCP Jacobian does not match the arm");
  }
  m_J = dyn->m_tcpJacobian;
  m_qDotGoal.setZero(n);
  if (m_postureMode == 0) {
    if (n != 7) return _QZV_ERROR(QZV_FAULT, "posture mode 0 needs a seven-joint arm");
    m_J6.resize(6, 6);
    for (int c = 0; c < 6; ++c) m_J6.col(c) = m_J.col(k_mode0Cols[c]);
    dampSVD(m_J6, m_J6inv);
    const Vector6d qd6 = m_J6inv * m_goalVel;
    for (int c = 0; c < 6; ++c) m_qDotGoal[k_mode0Cols[c]] = qd6[c];
  } else {
    dampSVD(m_J, m_Jinv);
    m_qDotGoal.noalias() = m_Jinv * m_goalVel;
  }

  // 4. Manipulability look-ahead.
  bool posOk = true, oriOk = true, improving = false;
  // Only the operator's motion is looked at, without the hold correction. The inverses computed
  // above stay valid, because the look-ahead uses m_Jq and m_Pq instead.
  QzvSt st = manipulabilityCheck(m_dsrJntPos, m_qDotGoal, posOk, oriOk, improving, true);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!posOk) {
    // A poor translation stops everything, whereas a poor rotation below stops only the turning.
    // Clearing m_admitVel as well makes the motion build up again from rest.
    m_admitVel.setZero();
    m_goalVel.setZero();
  }
  if (!oriOk) {
    m_admitVel.tail<3>().setZero();
    m_goalVel.tail<3>().setZero();
  }

  // 5. Joint limits.
  for (int j = 0; j < n; ++j) {
    const double q = m_dsrJntPos[j];
    if (q > m_upperThres5[j] || q < m_lowerThres5[j]) {
      return _QZV_ERROR_UI(QZV_FAULT, "Joint[{}] is Reaching joint limit!", j);
    }
    // Within the outer band only motion toward the limit is stopped, so the joint can still be led
    // back. The whole tool velocity is cleared, since dropping one joint alone would bend the
    // path.
    if ((q > m_upperThres10[j] && m_qDotGoal[j] > 0.0) || (q < m_lowerThres10[j] && m_qDotGoal[j] < 0.0)) {
      m_admitVel.setZero();
      m_goalVel.setZero();
      break;
    }
  }

  // 6-7. Total velocity and desired joint velocities.
  const Vector6d v = vc + m_goalVel;
  // Solved again because the goal velocity may have been cleared since; the hold correction then
  // remains as the only motion.
  if (m_postureMode == 0) {
    const Vector6d qd6 = m_J6inv * v;
    for (int c = 0; c < 6; ++c) m_dsrJntVel[k_mode0Cols[c]] = qd6[c];
  } else {
    m_dsrJntVel.noalias() = m_Jinv * v;
  }

  // 8. Null-space posture motion.
  if (m_postureMode == 2) {
    if ((st = postureAdjustAuto(m_z, states.m_sensorData->joint_positions, m_J, m_Jinv)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
    m_z *= k_autoPostureSpeed;
    const int nl = std::min(3, n);
    const int na = std::max(0, std::min(3, n - 3));
    // The automatic posture motion runs only while the arm is moving. It is dropped when joints 0
    // to 2 and joints 3 to 5 are both below their standstill thresholds.
    if (m_dsrJntVel.head(nl).norm() < k_staticVelThres[0] && m_dsrJntVel.segment(3, na).norm() < k_staticVelThres[3]) {
      m_z.setZero();
    }
    m_dsrJntVel += m_z;
  } else if (m_postureMode == 3) {
    // This call reuses m_J6 and m_J6inv for the shoulder, which does no harm as only mode 0 needs
    // their earlier contents.
    if ((st = postureAdjustManual(m_z, states.m_sensorData->joint_positions, states.m_obvStateData->tau_ext, m_J,
                                  m_Jinv)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
    m_dsrJntVel += m_z;
  }

  // 9. Integration.
  m_dsrJntPos += k_dt * m_dsrJntVel;
  return QZV_OK;
}

}  // namespace qzv

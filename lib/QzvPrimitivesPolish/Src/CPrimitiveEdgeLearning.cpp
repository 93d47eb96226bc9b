#include "CPrimitiveEdgeLearning.h"

#include <cmath>

#include "CTaskPostureBlending.h"
#include "QzvPolishCommon.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

namespace {
double signOf(double x) { return x >= 0.0 ? 1.0 : -1.0; }
double safeAcos(double x) { return std::acos(std::clamp(x, -1.0, 1.0)); }
}  // namespace

CPrimitiveEdgeLearning::CPrimitiveEdgeLearning() { m_typeName = "EDGELEARNING"; }

QzvSt CPrimitiveEdgeLearning::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                   QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  // The entry starts the filters over in the storage made here.
  if (st == QZV_OK) st = m_angleFilter.init(CutoffFreqType::FREQ_20, FIRST_ORDER);
  if (st == QZV_OK) st = m_velFilter.init(CutoffFreqType::FREQ_20, FIRST_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_pathFileName.reserve(TaughtPathRecorder::k_reservedNameChars);
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector3d dir;
  double angVelDeg = 0.0, mm = 0.0;
  QzvSt st = readInput(in, "normalDir", &m_normalDir);
  if (st == QZV_OK) st = readInput(in, "initMotionCtrlDir", &dir);
  if (st == QZV_OK) st = readInput(in, "targetForce", &m_targetForce);
  if (st == QZV_OK) st = readInput(in, "maxTcpForce", &m_maxTcpForce);
  if (st == QZV_OK) st = readInput(in, "maxPosError", &m_maxPosError);
  if (st == QZV_OK) st = readInput(in, "motionVel", &m_motionVel);
  if (st == QZV_OK) st = readInput(in, "maxAngAdjustVel", &angVelDeg);
  if (st == QZV_OK) st = readInput(in, "velAdjustRatio", &m_velAdjustRatio);
  if (st == QZV_OK) st = readInput(in, "estimatedFriction", &m_estimatedFriction);
  if (st == QZV_OK) st = readInput(in, "maxFreeMotionDuration", &m_maxFreeMotionDuration);
  if (st == QZV_OK) st = readInput(in, "maxEdgeTraversalDistance", &m_maxEdgeTraversalDistance);
  if (st == QZV_OK) st = readInput(in, "maxEdgeTraversalTime", &m_maxEdgeTraversalTime);
  if (st == QZV_OK) st = readInput(in, "recordTrajFlag", &m_recordTrajFlag);
  if (st == QZV_OK) st = readInput(in, "waypointDist", &mm);
  if (st == QZV_OK) st = readInput(in, "pathFileName", &m_pathFileName);
  if (st == QZV_OK) st = readInput(in, "recordedTrajVel", &m_recordedTrajVel);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetTolLevel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Vector3d m(dir);
  if (!(m.norm() > 0.0) || !m.allFinite()) return _QZV_ERROR(QZV_FAULT, "initMotionCtrlDir must be a non-zero direction");
  m_frame.col(0) = m.normalized();
  Eigen::Vector3d n = m_normalDir * Eigen::Vector3d(-m_frame(1, 0), m_frame(0, 0), 0.0);
  if (n.norm() > 0.0) n.normalize();
  m_frame.col(1) = n;
  m_frame.col(2) = m_frame.col(0).cross(n);
  m_motionVel = std::fabs(m_motionVel);
  m_maxAngAdjustVel = std::fabs(angVelDeg) * k_deg2rad;
  m_waypointDist = mm * 0.001;
  if (!(m_motionVel > 0.0)) return _QZV_ERROR(QZV_FAULT, "motionVel must not be zero");
  m_traversalTime = m_maxEdgeTraversalDistance / m_motionVel + m_motionVel / k_profileAcc;
  if (m_traversalTime > m_maxEdgeTraversalTime && m_maxEdgeTraversalTime > 2.0 * m_motionVel / k_profileAcc)
    m_traversalTime = m_maxEdgeTraversalTime;
  if (m_targetTolLevel < 1 || m_targetTolLevel > 10)
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel {:d} should be  in the range of {:d} to {:d}", m_targetTolLevel, 1, 10);
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_freeMotionClock = m_traversalClock = m_turnAngle = 0.0;
  m_travelled = m_travelledAtLast = 0.0;
  QzvSt st = m_angleFilter.init(CutoffFreqType::FREQ_20, FIRST_ORDER);
  if (st == QZV_OK) st = m_velFilter.init(CutoffFreqType::FREQ_20, FIRST_ORDER);
  if (st == QZV_OK) st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_desiredPose = m_controller->getDynamics()->m_tcpPose;
  m_task = dynamic_cast<CTaskUnifiedImpedanceMotionForce*>(getControlTask("UnifiedControl"));
  if (m_task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  CTaskUnifiedImpedanceMotionForce& t = *m_task;
  t.m_pathFrame.m_pos.setZero();
  t.m_pathFrame.m_rot = m_frame;
  m_goalWrench << 0, m_targetForce, 0, 0, 0, 0;
  t.setGoalWrench(m_goalWrench, true);
  t.m_goalWrenchScale = 1.0;
  t.setGoalPose(m_desiredPose);
  t.m_limitVel = false;
  t.m_enableForceRamp = false;  // pressing from the first cycle: the tool approaches the edge under force control
  t.m_posTolerance = m_targetTolLevel * 0.0002;
  t.m_oriTolerance = m_targetTolLevel * 0.005;
  if ((st = t.setForceConstraintAxis(CTaskUnifiedMotionForce::Vector6i(0, 1, 0, 0, 0, 0))) != QZV_OK)
    return _QZV_ERROR(st);
  t.resetIntegralForce();
  auto* posture = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PostureControl", m_ptName);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  polish::publishForceFrame(cmds, m_frame.transpose());
  if (cmds != nullptr) cmds->m_forceFrame.m_wrench = m_goalWrench;
  m_recorder.reset(m_pathFileName);
  if (m_recordTrajFlag) {
    m_lastRefPos = m_desiredPose.m_pos;
    if ((st = addPointToTraj(m_desiredPose)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::addPointToTraj(const QzvFrame& pose) {
  Vector6d force;
  force << 0, m_targetForce, 0, 0, 0, 0;
  (void)m_recorder.add(pose, force, m_recordedTrajVel, 2.0 * m_recordedTrajVel);  // false once handed over
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::forceCtrlFrameAngAdjustCalc(const QzvStateSet& states) {
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer data");
  QzvSt st = m_velFilter.run(m_task->m_curLinVel, m_filteredVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Matrix3d& R = m_desiredPose.m_rot;
  const Eigen::Vector3d v = R.transpose() * m_filteredVel;
  const Eigen::Vector3d f = states.m_obvStateData->ext_wrench.head<3>();
  if (f.norm() > m_maxTcpForce) {
    m_terminated = true;
    return QZV_OK;
  }
  if (m_freeMotionClock > m_maxFreeMotionDuration) {
    m_terminated = true;
    return QZV_OK;
  }
  if (!m_task->m_inContact) {
    m_freeMotionClock += k_ptCycleTime;
    return QZV_OK;
  }
  const Eigen::Vector3d m = m_frame.col(0), n = m_frame.col(1), z = m.cross(n);
  double av = 0.0;
  const double vm = v.dot(m);
  if (std::fabs(vm) > std::min(0.6 * m_motionVel, 0.03) && v.norm() > 0.0)
    av = safeAcos(m.dot(v) / v.norm()) * signOf(m.cross(v).dot(z));
  double af = 0.0;
  const double fn = n.dot(f);
  if (std::fabs(fn) > std::min(0.6 * m_targetForce, 5.0)) {
    double ft = m.dot(f);
    if (std::fabs(ft) > m_estimatedFriction) ft -= m_estimatedFriction * signOf(ft);
    Eigen::Vector3d r = fn * n + ft * m;
    r.z() = 0.0;
    if (r.norm() > 0.0) {
      r.normalize();
      af = safeAcos(n.dot(r)) * signOf(n.cross(r).dot(z));
    }
  }
  double a = af * (1.0 - m_velAdjustRatio) + m_velAdjustRatio * av;
  if (std::fabs(a) / k_ptCycleTime > m_maxAngAdjustVel) a = signOf(a) * m_maxAngAdjustVel * k_ptCycleTime;
  if ((st = m_angleFilter.run(a, m_turnAngle)) != QZV_OK) return _QZV_ERROR(st);
  m_freeMotionClock = 0.0;
  if (m_recordTrajFlag && !m_recorder.writeQueued()) {
    const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
    const double d = (tcp.m_pos - m_lastRefPos).norm();
    if (d > k_minStep) {
      m_travelled += d;
      m_lastRefPos = tcp.m_pos;
    }
    if (m_travelled - m_travelledAtLast >= m_waypointDist) {
      if ((st = addPointToTraj(tcp)) != QZV_OK) return _QZV_ERROR(st);
      m_travelledAtLast = m_travelled;
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::updateForceCtrlFrameDir() {
  const double c = std::cos(m_turnAngle), s = std::sin(m_turnAngle);
  Eigen::Matrix3d rz;
  rz << c, -s, 0, s, c, 0, 0, 0, 1;
  m_frame = Eigen::Matrix3d(m_frame * rz);
  return QZV_OK;
}

double CPrimitiveEdgeLearning::trapezoidalMotion() const {
  const double t = m_traversalClock, ta = m_motionVel / k_profileAcc, T = m_traversalTime;
  if (t < ta) return k_profileAcc * t;
  if (t <= T - ta) return m_motionVel;
  return std::max(0.0, m_motionVel - k_profileAcc * (t - (T - ta)));
}

QzvSt CPrimitiveEdgeLearning::computeDesiredPose(const QzvStateSet&) {
  const Eigen::Matrix3d& R = m_desiredPose.m_rot;
  const Eigen::Vector3d e = R.transpose() * (m_controller->getDynamics()->m_tcpPose.m_pos - m_desiredPose.m_pos);
  if (e.norm() > m_maxPosError) {
    m_terminated = true;
    return QZV_OK;
  }
  const Eigen::Vector3d m = m_frame.col(0), n = m_frame.col(1);
  m_desiredPose.m_pos += n.dot(e) * (R * n) + trapezoidalMotion() * k_ptCycleTime * (R * m);
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive not entered");
  QzvSt st = forceCtrlFrameAngAdjustCalc(states);
  if (st == QZV_OK && !m_terminated) st = updateForceCtrlFrameDir();
  if (st == QZV_OK && !m_terminated) st = computeDesiredPose(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_task->m_pathFrame.m_rot = m_frame;
  m_task->setGoalPose(m_desiredPose);
  m_controller->m_refPose = m_desiredPose;
  m_controller->m_refWrench = m_goalWrench;
  m_traversalClock += k_ptCycleTime;
  polish::publishForceFrame(cmds, m_frame.transpose());
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_traversalClock > m_traversalTime) {
    if (!m_recordTrajFlag) {
      m_terminated = true;
    } else {
      // The path of an earlier run still being written: this run's points are handed over in a later cycle.
      if (!m_recorder.writeQueued() && !m_recorder.writerBusy()) {
        const QzvSt st = m_recorder.startWriteBelow(m_controller->getRobotData()->config_path);
        if (st != QZV_OK) return _QZV_ERROR(st);
      }
      if (m_recorder.state() == TaughtPathRecorder::State::failed)
        return _QZV_ERROR(QZV_FAULT, "taught path [{:s}] was not written", m_pathFileName);
      if (m_recorder.written()) m_terminated = true;
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveEdgeLearning::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_task != nullptr) m_task->m_pathFrame = QzvFrame();
  polish::resetForceFrame(cmds);
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

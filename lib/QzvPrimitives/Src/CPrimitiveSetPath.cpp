#include "CPrimitiveSetPath.h"

#include <algorithm>

#include "CPrimitiveMoveMicroLine.h"
#include "SplineInterpolate.h"
#include "TrajectoryParser.h"

namespace qzv {

namespace {
constexpr double k_cycle = 0.001;
}  // namespace

CPrimitiveSetPath::CPrimitiveSetPath() { m_typeName = "SETPATH"; }

CPrimitiveSetPath::~CPrimitiveSetPath() { m_job.stop(); }

void CPrimitiveSetPath::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointSpaceMoveBase::reserveEntryStorage(dofs);
  m_splinePos.setZero(dofs);
  m_splineVel.setZero(dofs);
  m_splineAcc.setZero(dofs);
}

QzvSt CPrimitiveSetPath::updateInputParams() {
  QzvSt st = CPrimitiveJointSpaceMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "pathfile", &m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.stop();  // the job of an earlier run ends before its members are reset
  m_ready.store(false, std::memory_order_release);
  m_onPath = true;
  m_replayTime = 0.0;
  m_waypoints.clear();
  m_timeStamps.clear();
  const QzvSt st = CPrimitiveJointSpaceMoveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::loadPath(const std::string& folder, const std::string& fileName) {
  std::string path;
  QzvSt st = fileInFolder(folder + "/jointpath", fileName, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  TrajectoryParser parser;
  std::vector<Eigen::VectorXd> points;
  std::vector<double> times;
  st = parser.parseFile(path, JOINTPATH);
  if (st == QZV_OK) st = parser.getPath(points, times);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (points.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 configuration.");
  const Eigen::Index n = m_controller->getRobotData()->dof;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].size() != n || !points[i].allFinite())
      return _QZV_ERROR(QZV_FAULT, "point {:d} of [{:s}] has {:d} values for {:d} joints", i + 1, fileName,
                        points[i].size(), n);
    if (i > 0 && !(times[i] > times[i - 1]))
      return _QZV_ERROR(QZV_FAULT, "point {:d} of [{:s}]: time {} does not follow {}", i + 1, fileName, times[i],
                        times[i - 1]);
  }
  m_waypoints.insert(m_waypoints.end(), points.begin(), points.end());
  m_timeStamps.insert(m_timeStamps.end(), times.begin(), times.end());
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_ready.store(false, std::memory_order_release);
  QzvSt st = loadPath(m_controller->getRobotData()->config_path, m_fileName);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  const Eigen::VectorXd q = states.m_sensorData->joint_positions;
  for (std::size_t i = 1; m_relative && i < m_waypoints.size(); ++i) m_waypoints[i] += m_waypoints[i - 1];
  if ((st = checkJointWaypoints(m_waypoints, m_lowerLimitDeg, m_upperLimitDeg)) != QZV_OK) return _QZV_ERROR(st);
  // The replay follows the file's times: no stretch may ask for more than the joint speed limits.
  for (std::size_t i = 1; i < m_waypoints.size(); ++i) {
    const Eigen::VectorXd v = (m_waypoints[i] - m_waypoints[i - 1]).cwiseAbs() / (m_timeStamps[i] - m_timeStamps[i - 1]);
    for (Eigen::Index j = 0; j < v.size() && j < m_maxJntVel.size(); ++j) {
      if (v[j] > m_maxJntVel[j] * (1.0 + 1e-9))
        return _QZV_ERROR_UI(QZV_FAULT, "joint {:d} needs {} rad/s before point {:d} of [{:s}], above its limit {} rad/s",
                             j + 1, v[j], i + 1, m_fileName, m_maxJntVel[j]);
    }
  }
  m_onPath = (q - m_waypoints.front()).cwiseAbs().maxCoeff() <= k_jointAngleReachError;
  if ((st = m_spline.reset()) != QZV_OK) return _QZV_ERROR(st);
  if (m_waypoints.size() == 1) {
    // One point: a spline that stays there.
    std::vector<Eigen::VectorXd> twice(2, m_waypoints.front());
    st = SplineInterpolate(twice, std::vector<double>{0.0, k_cycle}, m_spline);
  } else {
    st = SplineInterpolate(m_waypoints, m_timeStamps, m_spline);
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_onPath) {
    m_finalTraj.reset();
    m_noMotion = false;
    if ((st = generateTrajectory({q, m_waypoints.front()})) != QZV_OK) return _QZV_ERROR(st);
    m_trajGenerated.store(true, std::memory_order_release);
  }
  if (m_job.cancelled()) return QZV_OK;
  m_ready.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!ready()) {
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (m_onPath) {
    const double s = velocityScale();
    const double t = std::min(m_replayTime, m_timeStamps.back());
    m_replayTime += k_cycle * s;
    if (m_spline.evaluate(t, m_splinePos) < 0 || m_spline.derivative(t, m_splineVel) < 0 ||
        m_spline.acceleration(t, m_splineAcc) < 0)
      return _QZV_ERROR(QZV_FAULT, "the path of [{:s}] could not be evaluated", m_ptName);
    // The replay runs at the speed scale: rates in real time shrink with it.
    m_splineVel *= s;
    m_splineAcc *= s * s;
    posture->m_goalJntPos = m_splinePos;
    posture->m_goalJntVel = m_splineVel;
    posture->m_goalJntAcc = m_splineAcc;
    commandJointState(m_splinePos, m_splineVel, m_splineAcc);
    return QZV_OK;
  }
  const QzvSt st = CPrimitiveJointSpaceMoveBase::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_finalTraj && !(trajDuration() > m_ptTime - m_trajStartTime) && posture->reachedJntPos(m_waypoints.front())) {
    m_onPath = true;
    m_replayTime = 0.0;
    m_trajStartTime = m_ptTime;
  }
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (ready() && m_onPath && m_replayTime >= m_timeStamps.back()) {
    CTaskPosture* posture = postureTask();
    if (posture == nullptr)
      return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
    if (posture->reachedJntPos(m_waypoints.back())) {
      m_reached = true;
      m_terminated = true;
      _QZV_INFO("[PrimitiveSetConfigurations] reached goal");
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

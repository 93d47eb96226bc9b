#include "CPrimitiveMovePTP.h"

#include <algorithm>

namespace qzv {

CPrimitiveMovePTP::CPrimitiveMovePTP() {
  m_typeName = "MOVEPTP";
  m_maxJerk = 500.0;
}

CPrimitiveMovePTP::~CPrimitiveMovePTP() { m_job.stop(); }

QzvSt CPrimitiveMovePTP::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector7d maxVel, maxAcc, prefer;
  QzvSt st = readInput(in, "maxJntVel", &maxVel);
  if (st == QZV_OK) st = readInput(in, "maxJntAcc", &maxAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  m_dofs = data->dof;
  if (m_dofs != 7) {
    return _QZV_ERROR(QZV_FAULT, "(m_maxV.size() == m_maxA.size()) && (m_maxA.size() == m_dofs): {:d} joints",
                      m_dofs);
  }
  if ((st = readInput(in, "preferJntPos", &prefer)) != QZV_OK) return _QZV_ERROR(st);
  setJointLimits(maxVel, maxAcc);
  m_preferJntPos = prefer * k_deg2rad;
  if ((st = readInput(in, "target", &m_targetCoord)) != QZV_OK) return _QZV_ERROR(st);
  m_viaCoords.clear();
  if ((st = readInput(in, "waypoints", &m_viaCoords)) != QZV_OK) return _QZV_ERROR(st);
  int level = 0;
  if ((st = readInput(in, "targetTolLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  m_tolLevel = level;
  m_relative = false;
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.stop();
  const QzvRobotData* data = m_controller ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  jointLimitsDeg(*data, &m_lowerLimitDeg, &m_upperLimitDeg);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_inTolCount = 0;
  m_reached = false;
  m_trajGenerated.store(false, std::memory_order_release);
  m_trajReady.store(false, std::memory_order_release);
  if ((st = enterAtMeasuredStart(states)) != QZV_OK) return _QZV_ERROR(st);
  // The job builds in the first slot (the job before is over); the cycle reads it once built.
  useFirstSlot();
  st = queueJob(states, cmds, "CPrimitiveMovePTP-ConfigureTrajectoryGenerator",
                [this](const QzvStateSet& s, QzvCmdSet* c) { return configureTrajectoryGeneration(s, c); });
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_inTolCount = 0;
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::solveIK(const QzvFrame& pose, const Eigen::VectorXd& seed, Eigen::VectorXd& q) const {
  if (!m_ikModel) return _QZV_ERROR(QZV_FAULT, "no model for the inverse kinematics");
  q = seed;
  const QzvSt st = m_ikModel->solveLevenbergMarquandIK(seed, pose, IK_POS_ORI, q);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = setUpWaypoints(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The inverse kinematics runs on a model of this job's own, never on the controller's.
  if ((st = makeJobModel(*m_controller->getDynamics(), *m_controller->getRobotData(), &m_ikModel)) != QZV_OK)
    return _QZV_ERROR(st);
  Eigen::VectorXd q;
  for (std::size_t i = 1; i < m_waypointsWrd.size(); ++i) {
    if (m_job.cancelled()) return QZV_OK;
    if ((st = solveIK(m_waypointsWrd[i], m_preferJntPos, q)) != QZV_OK) return _QZV_ERROR(st);
    m_jntWaypoints.push_back(q);
  }
  m_ikModel.reset();
  if ((st = checkWaypointLimits()) != QZV_OK) return _QZV_ERROR(st);
  // A trajectory that cannot be built is a failure of the job, not a silent hold.
  if ((st = configureTrajGenerator(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

#include "CPrimitiveComposedMoveHybrid.h"

#include "CTaskPostureNullspace.h"
#include "QzvObvData.h"

namespace qzv {

CPrimitiveComposedMoveHybrid::CPrimitiveComposedMoveHybrid() { m_typeName = "COMPOSEDMOVEHYBRID"; }

CPrimitiveComposedMoveHybrid::~CPrimitiveComposedMoveHybrid() { m_job.stop(); }

QzvSt CPrimitiveComposedMoveHybrid::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.clear();
  if ((st = updateCommonInput()) != QZV_OK) return _QZV_ERROR(st);
  ParamVector6i axes;
  st = readInput(m_inputParams, "forceAxis", &axes);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxForceVel", &m_maxForceVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxForceAcc", &m_maxForceAcc);
  if (st == QZV_OK) st = readInput(m_inputParams, "frictionViscousCoeff", &m_frictionViscousCoeff);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_forceAxis = axes.cast<std::int32_t>();
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitiveComposedMove::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.wrenchVel = m_maxForceVel;
  rec.wrenchAcc = m_maxForceAcc;
  for (int i = 0; i < 6; ++i) rec.forceAxis[static_cast<std::size_t>(i)] = m_forceAxis[i];
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::preparePlanner(const EntryRecord& rec) {
  const QzvSt st = CPrimitiveComposedMove::preparePlanner(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The rates a planner is made with (N/s, N/s^2), kept when the entry's rates
  // are refused (below 1e-9, reported by the planner).
  rec.planner->maxWrenchVel = 100.0;
  rec.planner->maxWrenchAcc = 1000.0;
  (void)rec.planner->setWrenchTransitionRate(rec.wrenchVel, rec.wrenchAcc);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::parseConstraints(std::istream& in, double* vel, double* acc, ZoneLevel* zone,
                                                     Vector6d* wrench) {
  std::string word;
  in >> *vel >> *acc >> word;
  // Missing wrench values count as zero.
  Vector6d w = Vector6d::Zero();
  for (int i = 0; i < 6; ++i) {
    double v = 0.0;
    if (in >> v) w[i] = v;
  }
  const QzvSt st = parseZoneLevelProto(word, zone);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *wrench = w;
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_goalWrench.setZero();
  if (states.m_obvStateData != nullptr) {
    for (int i = 0; i < 6; ++i) m_goalWrench[i] = states.m_obvStateData->ext_wrench[i] * (m_forceAxis[i] != 0 ? 1 : 0);
  }
  m_unifiedTask = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  CTaskUnifiedMotionForce& t = *m_unifiedTask;
  QzvFrame tcp = m_controller->getDynamics()->m_tcpPose;
  t.setGoalPose(tcp);
  t.m_posTolerance = m_targetTolLevel * 0.0002;
  t.m_oriTolerance = m_targetTolLevel * 0.005;
  t.m_saturateOriError = false;
  t.setGoalWrench(m_goalWrench, true);
  m_controller->m_refWrench = m_goalWrench;
  t.m_enableForceRamp = false;
  QzvSt st = t.setForceConstraintAxis(m_forceAxis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  t.m_goalWrenchScale = 1.0;
  t.m_frictionViscousCoeff = m_frictionViscousCoeff;
  t.resetIntegralForce();
  t.m_pathFrame = QzvFrame();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (auto* ns = dynamic_cast<CTaskPostureNullspace*>(posture)) ns->m_preferredJntPos = m_preferJntPos;
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::updateControlUnified(const QzvStateSet& states, QzvCmdSet* cmds,
                                                         CTaskUnifiedMotionForce* task, bool flange) {
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  QzvSt st = updateControl(states, cmds, task, flange);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (int i = 0; i < 6; ++i) m_goalWrench[i] = m_forceAxis[i] != 0 ? m_sampleWrench[i] * m_forceAxis[i] : 0.0;
  task->setGoalWrench(m_goalWrench, false);
  m_controller->m_refWrench = m_goalWrench;
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (takeEntryRoute()) return QZV_OK;  // the pose task holds the pose of the entry one cycle more
  if (const QzvSt missing = pathFileMissing(); missing != QZV_OK) return _QZV_ERROR(missing);
  if (!plannerReady()) return QZV_OK;
  // Stepped at the capped speed scale like the other path moves, so that the
  // stop primitive's deceleration and the manual and reduced caps apply.
  double scale = 0.0;
  QzvSt st = pathSpeedScale(states, &scale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = stepPlanner(true, scale)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateControlUnified(states, cmds, m_unifiedTask, false)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  if (plannerReady() && !m_planner->endReached && m_unifiedTask->reachedHybridPose(m_goalPose)) m_reachedTarget = true;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMoveHybrid::decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveCartesianMoveBase::decelEnter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_unifiedTask = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  m_goalWrench.setZero();
  m_unifiedTask->setGoalWrench(m_goalWrench, false);
  m_controller->m_refWrench.setZero();
  return QZV_OK;
}

}  // namespace qzv

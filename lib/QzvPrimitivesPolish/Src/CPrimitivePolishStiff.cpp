/*
 * Extends the polishing primitive with a contact angle, so that the tool can keep the orientation
 * it had at the start. configureRoute() computes the rotation in the job and applies it to the
 * waypoints, adoptRoute() brings it to the control side, and updateControlUnified() undoes it in
 * the task's path frame.
 */
#include "CPrimitivePolishStiff.h"

namespace qzv {

CPrimitivePolishStiff::CPrimitivePolishStiff() { m_typeName = "POLISHSTIFF"; }

CPrimitivePolishStiff::~CPrimitivePolishStiff() { m_job.stop(); }

QzvSt CPrimitivePolishStiff::updateInputParams() {
  QzvSt st = CPrimitiveComposedMoveHybrid::updateInputParams();
  if (st == QZV_OK) st = readInput(m_inputParams, "contactAngCtrlEnable", &m_contactAngCtrlEnable);
  if (st == QZV_OK) st = updateEdgeLearningInputs();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolishStiff::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitivePolish::configureControlTasks(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  task->m_pathFrame = QzvFrame();
  task->m_goalWrenchScale = k_goalWrenchRatio;
  return QZV_OK;
}

QzvSt CPrimitivePolishStiff::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitivePolish::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.contactAngle = m_contactAngCtrlEnable;
  return QZV_OK;
}

QzvSt CPrimitivePolishStiff::configureRoute(EntryRecord& rec) {
  QzvSt st = CPrimitivePolish::configureRoute(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  PatternRoute& r = rec.route;
  // Set before the early return, so a route without contact angle carries no rotation.
  r.contactRot.setIdentity();
  if (!rec.contactAngle || r.poses.empty()) return QZV_OK;
  // Since contactRot = R0^T * Rs, the first waypoint becomes R0 * R0^T * Rs = Rs, exactly the
  // start orientation. The others get the same rotation on the right.
  r.contactRot = r.poses.front().m_rot.transpose() * r.start.m_rot;
  for (QzvFrame& w : r.poses) w.m_rot = Eigen::Matrix3d(w.m_rot * r.contactRot);
  return QZV_OK;
}

void CPrimitivePolishStiff::adoptRoute(PatternRoute& route) {
  CPrimitivePolish::adoptRoute(route);
  m_contactRot = route.contactRot;
}

QzvSt CPrimitivePolishStiff::updateControlUnified(const QzvStateSet& states, QzvCmdSet* cmds,
                                                  CTaskUnifiedMotionForce* task, bool flange) {
  QzvSt st = CPrimitivePolish::updateControlUnified(states, cmds, task, flange);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_contactAngCtrlEnable) return QZV_OK;
  task->m_pathFrame.m_pos.setZero();
  // The inverse rotation takes the turned tool orientation back to the one in the file: (Ri * C) *
  // C^T = Ri. This overwrites an edge frame the base call may have written, which is why that one
  // is built again below.
  task->m_pathFrame.m_rot = m_contactRot.transpose();
  // With the edge-path frame on as well, it replaces the contact-angle frame whenever it can be built.
  if ((st = updateControlForEdgeLearntTraj(cmds, task)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

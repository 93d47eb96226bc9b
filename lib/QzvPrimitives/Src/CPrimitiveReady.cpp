/*
 * Holds the TCP at its entry pose and, where an operator pose is supplied, lets that held pose
 * chase it in limited, averaged steps. m_holdPose is the shared state: enter sets it from the
 * dynamics model, execute moves it, and both pass it on as TCP goal to CartConstraint and as
 * flange goal to PosOriControlForceCap. updateInputParams must have run before enter, which needs
 * the box and m_enableWS. A missing task makes enter or execute fail.
 */
#include "CPrimitiveReady.h"

#include <algorithm>

#include "QzvMathDefs.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveReady::CPrimitiveReady() : m_filter(std::make_unique<MovingAveragePose>()) {
  m_typeName = "READY";
  (void)m_filter->init(k_filterWindow);  // a non-zero window: never refused; its storage is made here
}

CPrimitiveReady::~CPrimitiveReady() = default;

QzvSt CPrimitiveReady::updateInputParams() {
  const char* names[] = {"minX", "maxX", "minY", "maxY", "minZ", "maxZ"};
  // Filled in the order of names, so even entries are minima and odd ones maxima; the size and
  // centre below depend on that pairing.
  double b[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    const QzvSt st = m_inputParams.getData(names[i], &b[i]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  bool enable = false;
  const QzvSt st = m_inputParams.getData("enableWS", &enable);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Members change only from here on, after all seven reads succeeded; a failed read leaves the
  // earlier box and switch in place.
  m_enableWS = enable;
  // Bounds become size and centre: minX = -0.2 and maxX = 0.6 give a size of 0.8 and a centre at
  // 0.2. The default frame contributes the box's orientation.
  m_wsSize = Eigen::Vector3d(b[1] - b[0], b[3] - b[2], b[5] - b[4]);
  m_wsFrame = QzvFrame();
  m_wsFrame.m_pos = Eigen::Vector3d((b[0] + b[1]) / 2.0, (b[2] + b[3]) / 2.0, (b[4] + b[5]) / 2.0);
  return QZV_OK;
}

// Looks both tasks up by name and checks their type with dynamic_cast, so on QZV_OK neither
// pointer is null and callers can use them directly.
QzvSt CPrimitiveReady::tasks(CTaskCartConstraint** cons, CTaskPosOriForceCap** cap) const {
  *cons = dynamic_cast<CTaskCartConstraint*>(getControlTask("CartConstraint"));
  if (*cons == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task CartConstraint", m_ptName);
  *cap = dynamic_cast<CTaskPosOriForceCap*>(getControlTask("PosOriControlForceCap"));
  if (*cap == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControlForceCap", m_ptName);
  return QZV_OK;
}

QzvSt CPrimitiveReady::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  CTaskCartConstraint* cons = nullptr;
  CTaskPosOriForceCap* cap = nullptr;
  if ((st = tasks(&cons, &cap)) != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PostureControl", m_ptName);
  const QzvDynamicsBase* model = m_controller->getDynamics();
  m_holdPose = model->m_tcpPose;
  m_controller->m_desiredTcpPose = m_holdPose;
  if (!m_enableWS) {
    // The constraint task has no switch of its own: a box no motion can leave disables it.
    QzvFrame everywhere;
    everywhere.m_pos = m_holdPose.m_pos;
    if ((st = cons->setWorkspace(everywhere, Eigen::Vector3d::Constant(k_disabledBoxSize))) != QZV_OK)
      return _QZV_ERROR(st);
    cons->setGoalPose(m_holdPose);
  } else {
    if ((st = cons->setWorkspace(m_wsFrame, m_wsSize)) != QZV_OK) return _QZV_ERROR(st);
    cons->setGoalPose(m_holdPose);
    cons->resetIntegralForce();
    // Starting outside the box is refused rather than corrected: the entry pose is already the
    // goal, and it would violate the constraint from the first cycle.
    if (!cons->withinWorkspace(m_holdPose.m_pos))
      return _QZV_ERROR(QZV_FAULT, "current position is outside workspace");
  }
  // The force-cap task is given a flange goal. TCP = flange * tcpInFlange, so multiplying by the
  // inverse on the right recovers the flange pose; the order of the factors matters.
  m_flangeGoal = m_holdPose * model->m_tcpInFlange.inverse();
  cap->m_limitVel = true;
  cap->setGoalPose(m_flangeGoal);
  cap->resetIntegralForce();
  cap->m_maxLinVel = 0.2;
  cap->m_maxAngVel = k_maxW;
  cap->m_forceCapDir = Eigen::Vector3d(0.0, 0.0, -1.0);
  cap->m_forceCap = 40.0;
  preferredJointPositions(*m_controller->getRobotData(), &posture->m_goalJntPos);
  m_filter->reset();  // made at construction: an entry only restarts the mean
  if ((st = m_filter->init(k_filterWindow)) != QZV_OK) return _QZV_ERROR(st);
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

QzvSt CPrimitiveReady::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskCartConstraint* cons = nullptr;
  CTaskPosOriForceCap* cap = nullptr;
  QzvSt st = tasks(&cons, &cap);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  if (data->robot_type != QzvRobotType::Zarnik && states.m_userInput != nullptr && m_filter) {
    const QzvFrame& P = states.m_userInput->operator_pose;
    const Vector6d rel = m_holdPose.computeRelativeVelocity(P, 1.0);
    const double d = rel.head<3>().norm();
    const double a = rel.tail<3>().norm();
    // Fraction of the way to the operator pose allowed in this step. If d is four times
    // k_maxLinStep, t is 0.25; within the limit it is 1. The 1e-9 test avoids dividing by zero
    // when the poses coincide.
    const double t = d > 1e-9 ? std::min(1.0, k_maxLinStep / d) : 1.0;
    const double s = a > 1e-9 ? std::min(1.0, k_maxW / a) : 1.0;
    QzvFrame next;
    next.m_pos = t * P.m_pos + (1.0 - t) * m_holdPose.m_pos;
    const Eigen::Quaterniond q0(m_holdPose.m_rot), q1(P.m_rot);
    next.m_rot = _InterpolateQuaternion(q0, q1, s).toRotationMatrix();
    // The filtered pose is written back to m_holdPose, so the next step is measured from the
    // averaged pose, not from next. Both task goals are derived after this, which keeps them
    // consistent with each other.
    if ((st = m_filter->run(next, &m_holdPose)) != QZV_OK) return _QZV_ERROR(st);
    m_flangeGoal = m_holdPose * m_controller->getDynamics()->m_tcpInFlange.inverse();
    cap->setGoalPose(m_flangeGoal);
    cons->setGoalPose(m_holdPose);
  }
  m_controller->m_desiredTcpPose = m_holdPose;
  return QZV_OK;
}

}  // namespace qzv

/*
 * Presses the tool with a set force along one tool axis while turning it about another, and looks
 * for the orientation at which the TCP has advanced furthest in the pressing direction. enter
 * configures the hybrid force and motion task, and after a hold time execute calls oriAlignment
 * once per cycle. That step compares the present advance with the best so far, reverses the turn
 * when the advance falls back, and sets m_alignContacted, which stops further steps. The best
 * advance, the check point and the search flags live across cycles and are reset at entry.
 */
#include "CPrimitiveEdgeAlignContact.h"

#include <cmath>

#include "CTaskHybridCtrl.h"
#include "QzvContactPrimitiveCommon.h"

namespace qzv {

CPrimitiveEdgeAlignContact::CPrimitiveEdgeAlignContact() { m_typeName = "EDGEALIGNCONTACT"; }

QzvSt CPrimitiveEdgeAlignContact::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_velFilter.init(CutoffFreqType::FREQ_1, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveEdgeAlignContact::updateInputParams() {
  std::string text;
  QzvSt st = readInput(m_inputParams, "contactDir", &text);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!contactpt::signedAxis(text, m_contactDir))
    return _QZV_ERROR_UI(QZV_FAULT, "contactDir shoule be X/-X, Y/-Y or Z/-X");
  if ((st = readInput(m_inputParams, "alignmentDir", &text)) != QZV_OK) return _QZV_ERROR(st);
  Eigen::Vector3i a;
  if (!contactpt::signedAxis(text, a)) return _QZV_ERROR_UI(QZV_FAULT, "alignmentDir shoule be X/-X, Y/-Y or Z/-X");
  m_alignAxis = a.cast<double>();
  if ((st = readInput(m_inputParams, "targetForce", &m_targetForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "alignVelScale", &m_alignVelScale)) != QZV_OK) return _QZV_ERROR(st);
  double edge = 0.0;
  if ((st = readInput(m_inputParams, "edgeLength", &edge)) != QZV_OK) return _QZV_ERROR(st);
  m_halfEdgeLength = 0.5 * edge;
  return QZV_OK;
}

QzvSt CPrimitiveEdgeAlignContact::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr || m_controller->getDynamics() == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_turnedAngle = 0.0;
  m_alignContacted = false;
  m_progress = m_edgeFound = m_reversedWithoutProgress = m_checkPtSet = false;
  m_maxAdvance = 0.0;
  // k_oriAlignTol is a ratio of depth to half the edge length, so a longer edge tolerates a
  // proportionally larger depth change before the search reacts.
  m_depthTol = std::fabs(m_halfEdgeLength * k_oriAlignTol);
  m_targetPose = model.m_tcpPose;
  if ((st = m_velFilter.init(CutoffFreqType::FREQ_1, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  m_hybridTask = contactpt::findTask<CTaskHybridCtrl>(*this, "HybridCtrl");
  if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_hybridTask->m_taskFrame = model.m_tcpInFlange;
  m_hybridTask->m_pluckerReady = false;
  m_hybridTask->m_forceSelection.setZero();
  // The selection marks the pressed axis whatever its sign, and the sign goes into the wrench. For
  // a contact direction of (0, 0, -1) and a target force of 10, the selection is (0, 0, 1) and the
  // force is (0, 0, -10).
  for (int i = 0; i < 3; ++i) m_hybridTask->m_forceSelection[i] = m_contactDir[i] != 0 ? 1.0 : 0.0;
  m_hybridTask->m_desiredWrench.setZero();
  m_hybridTask->m_desiredWrench.head<3>() = m_targetForce * m_contactDir.cast<double>();
  st = contactpt::holdAtEntry(*this, *m_hybridTask, model.m_flangePose, states.m_sensorData->joint_positions);
  if (st != QZV_OK) return _QZV_ERROR(st);
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

QzvSt CPrimitiveEdgeAlignContact::oriAlignment(const QzvStateSet& /*states*/) {
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  // The check point is taken at the first alignment step, not at entry, so movement during the
  // hold time does not count as advance.
  if (!m_checkPtSet) {
    m_checkPtPose = tcp;
    m_checkPtSet = true;
  }
  // The displacement is expressed in the tool axes of the check point, because m_contactDir is
  // given in tool axes. Its projection e is the signed advance in the pressing direction.
  const Eigen::Vector3d rel = m_checkPtPose.m_rot.transpose() * (tcp.m_pos - m_checkPtPose.m_pos);
  const double e = m_contactDir.cast<double>().dot(rel);
  double f = e - m_maxAdvance;
  const double d = m_depthTol;
  // A half length of zero gives false, which avoids the division. Alignment can then be declared
  // only by a new best advance after the edge was found.
  const auto within = [&]() { return m_halfEdgeLength != 0.0 && k_oriAlignTol >= std::fabs(f) / m_halfEdgeLength; };
  bool aligned = false;
  // A new best beyond the tolerance means the turn is going the right way. After the edge has been
  // found, it also ends the search.
  if (f > d) {
    m_maxAdvance = e;
    m_progress = true;
    m_reversedWithoutProgress = false;
    f = 0.0;
    aligned = m_edgeFound;
  } else if (m_reversedWithoutProgress) {
    aligned = m_edgeFound && within();
  } else if (m_edgeFound) {
    // After the reversal at the edge, the turn goes on until the advance is back near its best.
    // With a tolerance of 0.0005 and a best of 0.004, an advance of 0.0034 triggers the reversal
    // (f = -0.0006), and a later 0.0036 counts as aligned (f = -0.0004).
    aligned = within();
  } else if (f < -d && m_progress) {
    m_alignAxis = -m_alignAxis;
    m_progress = false;
    m_edgeFound = true;
    aligned = within();
  } else if (f < -d) {
    m_alignAxis = -m_alignAxis;
    m_reversedWithoutProgress = true;
  }
  m_alignContacted = aligned;
  double w = 0.0;
  // The filter smooths the turning rate, so the rotation does not begin with a step.
  const QzvSt st = m_velFilter.run(m_alignVelScale * k_maxCompliantW, w);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_hybridTask->m_goalAngVel = w * (m_targetPose.m_rot * m_alignAxis);
  const double angle = w * contactpt::k_cycle;
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(angle, m_alignAxis).toRotationMatrix();
  // Multiplying on the right turns the target about its own tool axis. The target's position stays
  // as it was at entry.
  m_targetPose.m_rot = m_targetPose.m_rot * turn;
  // The axis has a single entry of 1 or -1, so its sum is the sign of the turn. A step of 0.001
  // about (0, -1, 0) adds -0.001, and turning back cancels earlier turning.
  m_turnedAngle += m_alignAxis.sum() * angle;
  // After enough net turning the reference moves to the present pose. The best advance must
  // restart at 0 with it, as it is measured from the check point; the search flags are kept.
  if (std::fabs(m_turnedAngle) > k_checkPtAngThres) {
    m_checkPtPose = tcp;
    m_maxAdvance = 0.0;
    m_turnedAngle = 0.0;
  }
  return QZV_OK;
}

QzvSt CPrimitiveEdgeAlignContact::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  // Returning here leaves the last goal in the task, so pressing continues with the orientation
  // reached.
  if (m_alignContacted || m_terminated || m_ptTime < k_holdTime) return QZV_OK;
  if (m_hybridTask == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT, "edge alignment executed before its entry");
  QzvSt st = oriAlignment(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_hybridTask->setGoalPose(m_targetPose * m_controller->getDynamics()->m_tcpInFlange.inverse());
  m_controller->m_desiredTcpWrench.setZero();
  // The controller's copy of the force is rotated by the target orientation, while the task's own
  // wrench from enter stays in tool axes.
  m_controller->m_desiredTcpWrench.head<3>() = m_targetForce * (m_targetPose.m_rot * m_contactDir.cast<double>());
  m_controller->m_desiredTcpPose = m_targetPose;
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitiveEdgeAlignContact::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  const QzvSt st = setStateData("alignContacted", &m_alignContacted);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

/*
 * Holds the TCP orientation found on entry, as goal of the OriControl task and in the reference
 * pose, while the position reference follows the dynamics' current TCP on each execute.
 */
#include "CPrimitivePosAdmit.h"

#include "CTaskOri.h"

namespace qzv {

CPrimitivePosAdmit::CPrimitivePosAdmit() { m_typeName = "POS_ADMIT"; }

QzvSt CPrimitivePosAdmit::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_entryPose = m_controller->getDynamics()->m_tcpPose;
  auto* ori = dynamic_cast<CTaskOri*>(getControlTask("OriControl"));
  if (ori == nullptr) return _QZV_ERROR(QZV_FAULT);
  ori->m_goalQuat = m_entryPose.getQuatVec();
  m_controller->m_refPose = m_entryPose;
  return QZV_OK;
}

QzvSt CPrimitivePosAdmit::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  if (!m_terminated) {
    m_controller->m_refPose.m_rot = m_entryPose.m_rot;
    // Taking over the current position leaves no position offset to correct; once m_terminated is
    // set the reference stays where it was.
    m_controller->m_refPose.m_pos = m_controller->getDynamics()->m_tcpPose.m_pos;
  }
  return QZV_OK;
}

}  // namespace qzv

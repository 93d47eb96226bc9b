/*
 * Runs the linear move on top of an impedance task. init stores the configured stiffness once,
 * updateInputParams takes in the scaling and the wrench maximum, enter turns them into gains,
 * tolerances and starting limits, and execute adapts the limits to the observed wrench. init has
 * to succeed before enter, which scales the stiffness stored there. m_contactWrenchLimit carries
 * the limits from one cycle to the next.
 */
#include "CPrimitiveMoveCompliance.h"

#include <algorithm>
#include <cmath>

#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveMoveCompliance::CPrimitiveMoveCompliance() { m_typeName = "MOVE_COMPLIANCE"; }

QzvSt CPrimitiveMoveCompliance::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                     QzvLEDController* led) {
  (void)CPrimitiveMoveL::init(cfg, controller, led);  // goes on whatever it reports; the task look-up decides
  auto* task = dynamic_cast<CTaskPosOriImpedance*>(getControlTask("PosOriControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvSt st = task->getTaskParamsPID(m_kp, m_kv, m_ki);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_kp.size() != 6) return _QZV_ERROR(QZV_FAULT, "the impedance task has {:d} stiffness gains, not 6", m_kp.size());
  // Kept apart from the task because enter overwrites the task's gains: a nominal 200 scaled by
  // 0.5 gives 100 at each entry, not 100 and then 50.
  m_nominalStiffness = m_kp;
  return QZV_OK;
}

QzvSt CPrimitiveMoveCompliance::updateInputParams() {
  QzvSt st = CPrimitiveMoveL::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  ParamVector6d v;
  if ((st = readInput(m_inputParams, "stiffnessScaling", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_stiffnessScaling = v;
  if ((st = readInput(m_inputParams, "enableMaxContactWrench", &m_enableMaxContactWrench)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if ((st = readInput(m_inputParams, "maxContactWrench", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxContactWrench = v;
  return QZV_OK;
}

QzvSt CPrimitiveMoveCompliance::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveMoveL::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* task = dynamic_cast<CTaskPosOriImpedance*>(getControlTask("PosOriControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  if ((st = task->getTaskParamsPID(m_kp, m_kv, m_ki)) != QZV_OK) return _QZV_ERROR(st);
  for (int i = 0; i < 6; ++i) m_kp[i] = m_nominalStiffness[i] * m_stiffnessScaling[i];
  m_ki.setZero();
  if ((st = task->setTaskParamsPID(m_kp, m_kv, m_ki)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = task->m_stiffnessFilter.init(CutoffFreqType::FREQ_NONE, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  task->m_enableMaxContactWrench = m_enableMaxContactWrench;
  const double L = static_cast<double>(m_targetTolLevel);
  // The softest axis of the three sets the tolerance: level 2 with a lowest scaling of 0.5 gives 2
  // * 0.002 / 0.5 = 0.008, and for the orientation 2 * 0.05 / 0.5 = 0.2.
  task->m_posTolerance = L * 0.002 / m_stiffnessScaling.head<3>().minCoeff();
  task->m_oriTolerance = L * 0.05 / m_stiffnessScaling.tail<3>().minCoeff();
  m_contactWrenchLimit = m_maxContactWrench;
  // A maximum the task refuses would leave it on limits of an earlier move.
  if ((st = task->setMaxContactWrench(m_contactWrenchLimit)) != QZV_OK) {
    return _QZV_ERROR(st, "maxContactWrench needs at least {:.0f} N and {:.0f} Nm on every axis", k_minContactForce,
                      k_minContactMoment);
  }
  return QZV_OK;
}

void CPrimitiveMoveCompliance::updateContactLimit(const Vector6d& observed) {
  for (int i = 0; i < 6; ++i) {
    const double m = m_maxContactWrench[i];
    double c = m_contactWrenchLimit[i];
    const double w = std::abs(observed[i]);
    // The climb comes before the drop, so a lasting contact pins the limit: with m = 40 and w =
    // 80, a limit of 20 rises to 20.04 and is cut back to 40 * 40 / 80 = 20.
    if (m > c) c += 0.001 * m;
    c = std::min(c, m);
    if (w > m) c = std::min(c, m * m / w);
    // Below its floor the task would refuse all six limits and keep old ones.
    c = std::max(c, i < 3 ? k_minContactForce : k_minContactMoment);
    m_contactWrenchLimit[i] = c;
  }
}

QzvSt CPrimitiveMoveCompliance::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  auto* task = dynamic_cast<CTaskPosOriImpedance*>(getControlTask("PosOriControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  (void)CPrimitiveMoveL::execute(states, cmds);  // the line move's status does not stop the compliance
  // Without observer data the contact counts as zero, so the limits climb towards their maximum.
  const Vector6d observed = states.m_obvStateData != nullptr ? states.m_obvStateData->ext_wrench : Vector6d::Zero();
  updateContactLimit(observed);
  const QzvSt st = task->setMaxContactWrench(m_contactWrenchLimit);
  if (st != QZV_OK) return _QZV_ERROR(st);
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

}  // namespace qzv

/*
 * Provides three nodes that steer a plan instead of moving the arm, each doing its work in enter
 * and nothing in execute. One is finished as soon as it is entered, one turns its entry into an
 * error with an optional message, and one redirects the plan to a node named by an input. The last
 * needs init first, because the transition it hooks in is built there.
 */
#include "CPrimitiveFlow.h"

namespace qzv {
namespace {

// The first input of that name as text; reports the cause (the caller adds its own report).
QzvSt readTextInput(const PtIOParams& inputs, const char* name, std::string& out) {
  const ParamBase* p = inputs.find(name);
  if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  // The type is checked before getData, because out can take nothing but text.
  const bool isText = p->m_type == ParamType::STRING || p->m_type == ParamType::MSG ||
                      p->m_type == ParamType::OBJNAME || p->m_type == ParamType::TYPE || p->m_type == ParamType::FILE;
  if (!isText || p->getData(&out) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
  }
  return QZV_OK;
}

}  // namespace

CPrimitiveEnd::CPrimitiveEnd() { m_typeName = k_endPtType; }

// Skips the base entry, so neither init nor inputs are required. With m_terminated already set,
// the inherited checkTermination reports the end with a time of 0.
QzvSt CPrimitiveEnd::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_terminated = true;
  m_ptTime = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveEnd::execute(const QzvStateSet& states, QzvCmdSet* cmds) { return QZV_OK; }

CPrimitiveFault::CPrimitiveFault() { m_typeName = k_faultPtType; }

// Fails on each path, since the error is how this node stops the plan. A non-empty message goes to
// the user interface, passed as an argument so that braces in it are not read as format fields.
QzvSt CPrimitiveFault::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  std::string message;
  if (readTextInput(m_inputParams, "errorMessage", message) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (!message.empty()) return _QZV_ERROR_UI(QZV_FAULT, "{}", message);
  return _QZV_ERROR(QZV_FAULT);
}

QzvSt CPrimitiveFault::execute(const QzvStateSet& states, QzvCmdSet* cmds) { return QZV_OK; }
QzvSt CPrimitiveFault::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) { return QZV_OK; }

CPrimitiveGoTo::CPrimitiveGoTo() { m_typeName = k_goToPtType; }

QzvSt CPrimitiveGoTo::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The transition and room for the node names are made here, so that an entry only renames its ends.
  m_transitConfig.m_triggerCondition.m_type = TCType::NO_CHECK;
  if ((st = m_transition.init(&m_transitConfig)) != QZV_OK) return _QZV_ERROR(st);
  m_transitConfig.m_startNodeName.reserve(k_nodeNameRoom);
  m_transitConfig.m_endNodeName.reserve(k_nodeNameRoom);
  m_transitions.reserve(m_transitions.size() + 1);
  return QZV_OK;
}

QzvSt CPrimitiveGoTo::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The transition points to m_transitConfig only after init, so this catches an entry without it.
  // Because it refers to that record, the names written below reach it without another init.
  if (m_transition.config() != &m_transitConfig) return _QZV_ERROR(QZV_FAULT, "the go-to node is not initialised");
  if (readTextInput(m_inputParams, "nodeName", m_transitConfig.m_endNodeName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_transitConfig.m_startNodeName = m_nodeName;
  m_transitions.clear();  // the plan owns the transitions it added; they are only unhooked
  if ((st = addTransition(&m_transition)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveGoTo::execute(const QzvStateSet& states, QzvCmdSet* cmds) { return QZV_OK; }

}  // namespace qzv

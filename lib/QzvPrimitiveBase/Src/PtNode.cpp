/*
 * Gives a plan node its named input, output and state parameters and decides when the node is
 * left. initNode builds the three sets from one configuration, the setters and getters then reach
 * values by name, and checkTransitionConditions picks the transition that ends the node. Firing
 * only records that transition; its operations run when NodeTransition::execute is called.
 */
#include "PtNode.h"

#include "NodeTransition.h"
#include "PtConfigParams.h"

namespace qzv {
namespace {

// Writes one parameter of a set; reports the cause and then the writer.
QzvSt writeParam(const PtIOParams& set, std::string_view name, const void* data, const char* writer) {
  ParamBase* p = set.find(name);
  if (p == nullptr) {
    _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
    return _QZV_ERROR_IN(writer, QZV_FAULT);
  }
  if (p->setData(data) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", name);
    return _QZV_ERROR_IN(writer, QZV_FAULT);
  }
  return QZV_OK;
}

}  // namespace

QzvSt PtIOParams::configure(const std::string& ptName, const std::string& ptType,
                            const std::vector<ParamConfig>& configs) {
  clear();
  m_text.clear();
  m_ptName = ptName;
  m_ptType = ptType;
  const QzvSt st = createParamsSet(configs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

ParamBase* PtIOParams::find(std::string_view name) const {
  for (ParamBase* p : m_params) {
    if (p != nullptr && p->m_name == name) return p;
  }
  return nullptr;
}

QzvSt PtNode::resetCounter() {
  m_loopCounter = 0;
  return QZV_OK;
}

QzvSt PtNode::initNode(const PtConfigParams& cfg) {
  QzvSt st = m_inputParams.configure(cfg.m_name, cfg.m_type, cfg.m_inputParamConfigs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_outputParams.configure(cfg.m_name, cfg.m_type, cfg.m_outputParamConfigs)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if ((st = m_stateParams.configure(cfg.m_name, cfg.m_type, cfg.m_stateParamConfigs)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  // Set only after all three sets are built. The node keeps the address, not a copy, so cfg must
  // outlive it.
  m_ptConfig = &cfg;
  return QZV_OK;
}

QzvSt PtNode::addTransition(NodeTransition* transition) {
  if (transition == nullptr) return QZV_FAULT;
  m_transitions.push_back(transition);
  return QZV_OK;
}

// The first transition to fire is latched: while m_firedTransition is set, later calls only mark
// the node terminated and test no condition.
QzvSt PtNode::checkTransitionConditions(const ParamPool& pool) {
  if (m_firedTransition != nullptr) {
    m_terminated = true;
    return QZV_OK;
  }
  // The order of adding is the priority: if the second and third of three conditions hold, the
  // second fires and the third is not tested.
  for (NodeTransition* t : m_transitions) {
    TCBase* tc = t ? t->condition() : nullptr;
    if (tc == nullptr) continue;  // a transition that failed to build never fires
    if (tc->triggered(pool)) {
      m_firedTransition = t;
      tc->printInfo(std::string());
      m_terminated = true;
      break;
    }
  }
  return QZV_OK;
}

// data carries no type, so the caller must pass the address of a value of the parameter's own
// type, for instance a std::string for a STRING parameter.
QzvSt PtNode::setInputParamsData(std::string_view name, const void* data) {
  return writeParam(m_inputParams, name, data, "setInputParamsData");
}

QzvSt PtNode::setStateData(std::string_view name, const void* data) {
  return writeParam(m_stateParams, name, data, "setStateData");
}

QzvSt PtNode::setOutputData(std::string_view name, const void* data) {
  return writeParam(m_outputParams, name, data, "setOutputData");
}

// data must point to a variable of the parameter's type, such as a bool for a BOOL state.
QzvSt PtNode::getStateParamsData(std::string_view name, void* data) const {
  const ParamBase* p = m_stateParams.find(name);
  if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  if (p->getData(data) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
  return QZV_OK;
}

// Reads the value from text, so unlike setInputParamsData the caller needs no variable of the
// parameter's type.
QzvSt PtNode::setInputParams(std::string_view name, std::stringstream& text) {
  ParamBase* p = m_inputParams.find(name);
  if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  if (p->loadStreamData(text) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", name);
  }
  return QZV_OK;
}

}  // namespace qzv

/*
 * Builds a plan transition from its configuration and carries out its parameter changes. Either
 * init sets up the trigger condition before the operations and assignments;
 * PtNode::checkTransitionConditions tests that condition, and execute, a separate call, applies
 * the changes. The transition owns its condition and operations but only points to the
 * configuration, which must therefore outlive it.
 */
#include "NodeTransition.h"

namespace qzv {

NodeTransition::~NodeTransition() { clearOperations(); }

void NodeTransition::clearOperations() {
  for (ParamOperationBase*& op : m_operations) {
    delete op;
    op = nullptr;
  }
  m_operations.clear();
}

QzvSt NodeTransition::init(const NodeTransitConfig* cfg, const QzvObjPool& objPool, ParamPool* pool) {
  if (cfg == nullptr) return _QZV_ERROR(QZV_FAULT, "transition configuration is null");
  if (pool == nullptr) return _QZV_ERROR(QZV_FAULT, "parameter pool is null");
  m_config = cfg;
  m_condition.reset(TCFactory::getInstance().createTC(cfg->m_triggerCondition.m_type));
  if (!m_condition) return _QZV_ERROR(QZV_FAULT);
  QzvSt st = m_condition->init(cfg->m_triggerCondition);
  if (st != QZV_OK) {
    m_condition.reset();
    return _QZV_ERROR(st);
  }
  clearOperations();
  for (const OperationConfig& opCfg : cfg->m_paramOperations) {
    std::unique_ptr<ParamOperationBase> op;
    if (opCfg.m_operatorType == ParamOperatorType::COMPOSITE) {
      op = std::make_unique<ParamOperationComposite>();
    } else {
      op.reset(ParamOperationFactory::getInstance().createOperation(opCfg.m_operatorType));
    }
    if (!op) {
      // Dropping the condition disables a half-built transition: the node's check skips one whose
      // condition is null.
      m_condition.reset();
      return _QZV_ERROR(QZV_FAULT);
    }
    if ((st = op->init(opCfg, objPool, nullptr, pool)) != QZV_OK) {
      m_condition.reset();
      return _QZV_ERROR(st);
    }
    // Ownership passes to the raw-pointer list only after the operation's init succeeded; on the
    // returns above, the unique_ptr frees it.
    m_operations.push_back(op.release());
  }
  m_assignments.clear();
  m_assignments.resize(cfg->m_paramAssignments.size());
  for (std::size_t i = 0; i < m_assignments.size(); ++i) {
    if ((st = m_assignments[i].init(cfg->m_paramAssignments[i], pool)) != QZV_OK) {
      m_condition.reset();
      return _QZV_ERROR(st);
    }
  }
  return QZV_OK;
}

// Needs no pool because it builds no operations or assignments, even if cfg lists some; execute
// then succeeds without doing anything.
QzvSt NodeTransition::init(const NodeTransitConfig* cfg) {
  if (cfg == nullptr) return _QZV_ERROR(QZV_FAULT, "transition configuration is null");
  if (cfg->m_triggerCondition.m_type != TCType::NO_CHECK) {
    return _QZV_ERROR(QZV_FAULT, "can only accept NO_CHECK condition type");
  }
  m_config = cfg;
  m_condition = std::make_unique<TCNoCheck>();
  const QzvSt st = m_condition->init(cfg->m_triggerCondition);
  if (st != QZV_OK) {
    m_condition.reset();
    return _QZV_ERROR(st);
  }
  clearOperations();
  m_assignments.clear();
  return QZV_OK;
}

QzvSt NodeTransition::execute() {
  QzvSt st = QZV_OK;
  for (ParamOperationBase* op : m_operations) {
    if ((st = op->execute()) != QZV_OK) return _QZV_ERROR(st);
  }
  // Assignments run after the operations, and the first failure ends the call: if the second of
  // three operations fails, the first stays applied and no assignment runs.
  for (ParamAssignment& a : m_assignments) {
    if ((st = a.execute()) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

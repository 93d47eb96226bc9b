/*
 * Evaluates configured expressions, either a single one run for its effects (VOID) or a left and a
 * right side forming an assignment (ASSIGN). init builds the expression objects over the parameter
 * pool, and execute converts them to reverse Polish order, logs them and runs them. For an
 * assignment the left side yields the place to write and the right side the value, and the write
 * to the pool comes last. validTest and justShow walk the same expressions without that final
 * write.
 */
#include "ParamOperationEqt.h"

namespace qzv {

// Overrides the base init without calling it: there are no input or output references to bind,
// since the operands come from the expression lists. The object pool and the temporary set are
// therefore unused.
QzvSt ParamOperationEqt::init(const OperationConfig& config, const QzvObjPool& /*objPool*/, ParamSet* /*tempPool*/,
                              ParamPool* pool) {
  // Should the handler return, configOperation still refuses a null pool.
  if (pool == nullptr) _QzvAssertHandler("pool != nullptr", __FILE__, "init", __LINE__);
  m_pool = pool;
  if (config.m_operatorType == ParamOperatorType::VOID || config.m_operatorType == ParamOperatorType::ASSIGN) {
    // Taking the kind from the configuration lets the later branches work even if the object did
    // not come from the factory.
    m_kind = config.m_operatorType;
    m_configType = config.m_operatorType;
    m_expLeft = config.m_expLeft;
    m_expRight = config.m_expRight;
    const QzvSt st = configOperation(config.m_expLeft, config.m_expRight);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "the new operation only support VOID and ASSIGN");
}

// Relies on m_pool and m_kind being set already, as init does. For VOID only the left list is used
// and the right one is ignored.
QzvSt ParamOperationEqt::configOperation(const ExpEltList& left, const ExpEltList& right) {
  if (m_pool == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (m_kind == ParamOperatorType::VOID) {
    m_single = std::make_shared<SingleExpress>(m_pool);
    const QzvSt st = m_single->init(left);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if (m_kind == ParamOperatorType::ASSIGN) {
    m_left = std::make_shared<LeftExpress>(m_pool);
    QzvSt st = m_left->init(left);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_right = std::make_shared<RightExpress>(m_pool);
    st = m_right->init(right);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "the new operation only support VOID and ASSIGN");
}

QzvSt ParamOperationEqt::execute() {
  const QzvSt st = run();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// An operation whose expressions were not built returns QZV_OK without doing anything, in both
// kinds. The conversion is repeated on every run and must precede show and runReversePoland.
QzvSt ParamOperationEqt::run() {
  QzvSt st = QZV_OK;
  if (m_kind == ParamOperatorType::VOID) {
    if (!m_single) return QZV_OK;
    st = m_single->convertReversePoland();
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_single->show();
    st = m_single->runReversePoland();
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if (m_kind != ParamOperatorType::ASSIGN || !m_left || !m_right) return QZV_OK;

  _QZV_INFO("----------- the left is -------------");
  if ((st = m_left->convertReversePoland()) != QZV_OK) return _QZV_ERROR(st);
  m_left->show();
  if ((st = m_left->runReversePoland()) != QZV_OK) return _QZV_ERROR(st);
  // This only describes the target, and can be read once the left side has run. The parameter
  // itself is fetched from the pool after the right side has succeeded, so a failing right side
  // means no assignment is made.
  const std::shared_ptr<ExpEltParam> target = m_left->getAssignOut();

  _QZV_INFO("----------- the right is -------------");
  if ((st = m_right->convertReversePoland()) != QZV_OK) return _QZV_ERROR(st);
  m_right->show();
  if ((st = m_right->runReversePoland()) != QZV_OK) return _QZV_ERROR(st);
  const std::shared_ptr<ExpEltParam> valueElt = m_right->getAssignOut();

  if (!target || !valueElt) return _QZV_ERROR(QZV_FAULT, "the equation has no target or no value");
  // The raw pointer borrows from valueElt, whose shared_ptr keeps the element alive until the
  // function returns.
  const ParamBase* value = valueElt->m_param.m_data.get();
  if (value == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the value [{:s}] of the equation carries no data", valueElt->m_param.m_name);
  }

  // A SET target addresses one element: argument 0 is the container and argument 1 the index. For
  // a target with arguments (arr, 2) and the value 5, this ends in arr->setElt with the index
  // parameter holding 2 and the value parameter holding 5.
  if (target->m_type == ExpEltType::SET) {
    const ExpEltParam* arrayElt = target->m_args.size() > 0 ? target->m_args[0].get() : nullptr;
    const ExpEltParam* indexElt = target->m_args.size() > 1 ? target->m_args[1].get() : nullptr;
    if (arrayElt == nullptr || indexElt == nullptr) return _QZV_ERROR(QZV_FAULT, "the SET target lacks arguments");
    ParamBase* arr = m_pool->getWritableParams(arrayElt->m_param);
    if (arr == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the target array [{:s}]", arrayElt->m_param.m_name);
    // A constant index carries its own data, while any other index is looked up in the pool now,
    // so its current value counts.
    const ParamBase* index = indexElt->m_type == ExpEltType::CONST ? indexElt->m_param.m_data.get()
                                                                   : m_pool->getParams(indexElt->m_param);
    if (index == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the index [{:s}]", indexElt->m_param.m_name);
    st = arr->setElt(index, value);
  } else {
    // Any other target is a whole variable, replaced through setData.
    ParamBase* var = m_pool->getWritableParams(target->m_param);
    if (var == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the target [{:s}]", target->m_param.m_name);
    st = var->setData(value);
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Uses tryRun on each side and leaves out the assignment step that run performs. The left side
// goes first, and its failure keeps the right side from being tried.
QzvSt ParamOperationEqt::validTest() {
  std::string msg;
  QzvSt st = QZV_OK;
  if (m_kind == ParamOperatorType::VOID) {
    if (!m_single) return QZV_OK;
    _QZV_INFO("--- try run void ---");
    if ((st = m_single->tryRun(msg)) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if (m_kind == ParamOperatorType::ASSIGN && m_left && m_right) {
    _QZV_INFO("--- try run left ---");
    if ((st = m_left->tryRun(msg)) != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("--- try run right ---");
    if ((st = m_right->tryRun(msg)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Converts before showing, as run does, but never calls runReversePoland, so the expressions are
// logged without being evaluated.
QzvSt ParamOperationEqt::justShow() {
  QzvSt st = QZV_OK;
  if (m_kind == ParamOperatorType::VOID) {
    if (!m_single) return QZV_OK;
    _QZV_INFO("---------- the void express is ----------");
    if ((st = m_single->convertReversePoland()) != QZV_OK) return _QZV_ERROR(st);
    m_single->show();
    return QZV_OK;
  }
  if (m_kind == ParamOperatorType::ASSIGN && m_left && m_right) {
    _QZV_INFO("----------- the left is -------------");
    if ((st = m_left->convertReversePoland()) != QZV_OK) return _QZV_ERROR(st);
    m_left->show();
    _QZV_INFO("----------- the right is -------------");
    if ((st = m_right->convertReversePoland()) != QZV_OK) return _QZV_ERROR(st);
    m_right->show();
  }
  return QZV_OK;
}

}  // namespace qzv

/*
 * Decides whether a transition fires by evaluating a tree of conditions against a parameter pool.
 * Leaves compare two operands or fire unconditionally; inner nodes combine their children with AND
 * or OR. TCFactory creates a node by type, init then configures it and, for AND and OR, builds the
 * children recursively, and triggered walks the tree. Operands are looked up again at each
 * evaluation. printInfo describes a transition that has fired, so it belongs after triggered.
 */
#include "TriggerCondition.h"

#include <sstream>

namespace qzv {

TCBase::TCBase(TCType type) : m_tcType(type) {}

// A condition owns its children, so deleting the root frees the whole tree, and a child must not
// be deleted by anyone else.
TCBase::~TCBase() {
  for (TCBase* sub : m_subTCs) delete sub;
  m_subTCs.clear();
}

QzvSt TCBase::init(const TCParamsConfig& config) {
  // The type is fixed at construction, so a configuration of another type is refused instead of
  // changing what the object does.
  if (config.m_type != m_tcType) return _QZV_ERROR(QZV_FAULT);
  m_config = config;
  return QZV_OK;
}

QzvSt TCBase::getParams(const ParamPool& pool, const ParamBase** left, const ParamBase** right) const {
  if (left == nullptr || right == nullptr) return _QZV_ERROR(QZV_FAULT);
  const ParamConfig& lhs = m_config.m_params.first;
  const ParamConfig& rhs = m_config.m_params.second;
  *left = pool.getParams(lhs);
  // If the left operand is found and the right one is not, *left is already set when the error is
  // returned. Callers may use the two pointers only after QZV_OK.
  if (*left == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "failed to find LHS parameter [{:s}] in module [{:s}]", lhs.m_name, lhs.m_moduleName);
  }
  *right = pool.getParams(rhs);
  if (*right == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "failed to find RHS parameter [{:s}] in module [{:s}]", rhs.m_name, rhs.m_moduleName);
  }
  return QZV_OK;
}

namespace {

std::string operandText(const ParamConfig& ref) {
  // A named operand is logged by its name, even if it also carries a value. Only an unnamed one
  // with a value object, such as a constant, is logged by its value, and k_defaultParamName
  // replaces a value that is not set or cannot be written as text.
  if (!ref.m_name.empty() || !ref.m_data) return ref.m_name;
  if (!ref.m_data->m_hasData) return k_defaultParamName;
  std::stringstream ss;
  if (ref.m_data->getStreamData(&ss) != QZV_OK) return k_defaultParamName;
  return ss.str();
}

// Resolves both operands and asks the left one; an operand that cannot be
// resolved makes the condition not fire.
template <typename Compare>
bool compareOperands(TCBase& tc, const ParamPool& pool, bool* flag, Compare compare) {
  const ParamBase* left = nullptr;
  const ParamBase* right = nullptr;
  const QzvSt st = tc.getParams(pool, &left, &right);
  *flag = false;
  // The flag is cleared before this exit, so a failed lookup does not leave the result of an
  // earlier evaluation behind.
  if (st != QZV_OK) return false;
  *flag = compare(left, right);
  return *flag;
}

}  // namespace

void TCBase::printInfoHelper(const std::string& symbol, const std::string& prefix) const {
  _QZV_INFO("{}transition triggered, [{}] {} [{}]", prefix, operandText(m_config.m_params.first), symbol,
            operandText(m_config.m_params.second));
}

// ---------------------------------------------------------------------------

TCNoCheck::TCNoCheck() : TCBase(TCType::NO_CHECK) {}

// Needs no operands, so the pool is ignored and the configuration may leave them unset.
bool TCNoCheck::triggered(const ParamPool&) {
  m_triggered = true;
  return true;
}

void TCNoCheck::printInfo(const std::string& prefix) const { _QZV_INFO("{}transition triggered: NoCheck", prefix); }

TCEqual::TCEqual() : TCBase(TCType::EQUAL) {}
// The five comparison classes differ only in the member function called here. It is called on the
// left operand, so that operand's class decides how the right one is compared with it.
bool TCEqual::triggered(const ParamPool& pool) {
  return compareOperands(*this, pool, &m_triggered, [](const ParamBase* l, const ParamBase* r) { return l->equalTo(r); });
}
void TCEqual::printInfo(const std::string& prefix) const { printInfoHelper("==", prefix); }

TCLess::TCLess() : TCBase(TCType::LESS) {}
bool TCLess::triggered(const ParamPool& pool) {
  return compareOperands(*this, pool, &m_triggered, [](const ParamBase* l, const ParamBase* r) { return l->lessThan(r); });
}
void TCLess::printInfo(const std::string& prefix) const { printInfoHelper("<", prefix); }

TCGreater::TCGreater() : TCBase(TCType::GREATER) {}
bool TCGreater::triggered(const ParamPool& pool) {
  return compareOperands(*this, pool, &m_triggered,
                         [](const ParamBase* l, const ParamBase* r) { return l->greaterThan(r); });
}
void TCGreater::printInfo(const std::string& prefix) const { printInfoHelper(">", prefix); }

TCGreaterEqual::TCGreaterEqual() : TCBase(TCType::GREATER_EQUAL) {}
bool TCGreaterEqual::triggered(const ParamPool& pool) {
  return compareOperands(*this, pool, &m_triggered,
                         [](const ParamBase* l, const ParamBase* r) { return l->greaterEqual(r); });
}
void TCGreaterEqual::printInfo(const std::string& prefix) const { printInfoHelper(">=", prefix); }

TCLessEqual::TCLessEqual() : TCBase(TCType::LESS_EQUAL) {}
bool TCLessEqual::triggered(const ParamPool& pool) {
  return compareOperands(*this, pool, &m_triggered,
                         [](const ParamBase* l, const ParamBase* r) { return l->lessEqual(r); });
}
void TCLessEqual::printInfo(const std::string& prefix) const { printInfoHelper("=<", prefix); }

// ---------------------------------------------------------------------------

QzvSt TCMultiple::init(const TCParamsConfig& config) {
  if (config.m_type != m_tcType) return _QZV_ERROR(QZV_FAULT);
  // Relies on the numeric order of TCType: the combining types must come at or after AND, and the
  // plain comparisons before it.
  if (static_cast<int>(m_tcType) < static_cast<int>(TCType::AND)) {
    return _QZV_ERROR(QZV_FAULT, "[{:s}] is not multiple transition condition type", tcTypeText(m_tcType));
  }
  // Without this check an AND with no children would fire at every evaluation, since its loop
  // finds nothing false, while an empty OR could not fire at all.
  if (config.m_subConditions.empty()) return _QZV_ERROR(QZV_FAULT, "the number of transition conditions is zero");
  // A repeated init replaces the earlier children. They are held as raw owning pointers, so
  // clearing the vector alone would leak them.
  for (TCBase* sub : m_subTCs) delete sub;
  m_subTCs.clear();
  for (const TCParamsConfig& subConfig : config.m_subConditions) {
    TCBase* sub = TCFactory::getInstance().createTC(subConfig.m_type);
    if (sub == nullptr) return _QZV_ERROR(QZV_FAULT);
    // For a nested AND or OR this call builds the next level: in OR(AND(x, y), z) the OR creates
    // the AND and z, and the AND creates x and y.
    const QzvSt st = sub->init(subConfig);
    if (st != QZV_OK) {
      // sub is not in m_subTCs yet, so the destructor would not free it.
      delete sub;
      return _QZV_ERROR(st);
    }
    m_subTCs.push_back(sub);
  }
  return QZV_OK;
}

TCAnd::TCAnd() : TCMultiple(TCType::AND) {}

// Stops at the first child that does not fire, so placing cheap or rarely true conditions first
// saves work. The flag is cleared up front to cover that early return.
bool TCAnd::triggered(const ParamPool& pool) {
  m_triggered = false;
  for (TCBase* sub : m_subTCs) {
    if (!sub->triggered(pool)) return false;
  }
  m_triggered = true;
  return true;
}

void TCAnd::printInfo(const std::string& prefix) const {
  _QZV_INFO("{}transition triggered via AND", prefix);
  // Each level adds two dashes: with an empty prefix at the root, its children print with "--" and
  // their children with "----".
  const std::string subPrefix = prefix + "--";
  for (const TCBase* sub : m_subTCs) {
    if (sub->isTriggered()) sub->printInfo(subPrefix);
  }
}

TCOr::TCOr() : TCMultiple(TCType::OR) {}

// Stops at the first child that fires; the children after it are not evaluated in this call.
bool TCOr::triggered(const ParamPool& pool) {
  m_triggered = false;
  for (TCBase* sub : m_subTCs) {
    if (sub->triggered(pool)) {
      m_triggered = true;
      return true;
    }
  }
  return false;
}

void TCOr::printInfo(const std::string& prefix) const {
  _QZV_INFO("{}transition triggered via OR", prefix);
  const std::string subPrefix = prefix + "--";
  for (const TCBase* sub : m_subTCs) {
    if (sub->isTriggered()) sub->printInfo(subPrefix);
  }
}

// ---------------------------------------------------------------------------

TCFactory& TCFactory::getInstance() {
  static TCFactory s_instance;
  return s_instance;
}

// The caller owns the returned object and has to call init on it before evaluating it. A new
// condition type needs a case here as well as its class.
TCBase* TCFactory::createTC(TCType type) const {
  switch (type) {
    case TCType::NO_CHECK: return new TCNoCheck();
    case TCType::EQUAL: return new TCEqual();
    case TCType::LESS: return new TCLess();
    case TCType::GREATER: return new TCGreater();
    case TCType::GREATER_EQUAL: return new TCGreaterEqual();
    case TCType::LESS_EQUAL: return new TCLessEqual();
    case TCType::AND: return new TCAnd();
    case TCType::OR: return new TCOr();
    default: break;
  }
  // The return type is a pointer, so the status is dropped and callers recognise the failure by
  // the null result.
  _QZV_ERROR(QZV_FAULT, "failed to create the trigger condition [{:s}]", tcTypeText(type));
  return nullptr;
}

}  // namespace qzv

/*
 * Prepares and runs operations that read up to two input parameters and write one output. The base
 * init checks a configuration, matches its declared types against the combinations the concrete
 * kind offers, and binds raw pointers that execute later uses without another lookup. The factory
 * picks the concrete class for an operator type. A composite builds its steps through that factory
 * and links them by temporaries it holds itself, while an assignment simply copies one pool
 * parameter into another. In each case init has to succeed before execute, and the pools must
 * outlive the bound pointers.
 */
#include "ParamOperation.h"

#include "ParamOperationEqt.h"
#include "ParamOperationKinds.h"

namespace qzv {

namespace {

// Signature slots may carry a value that is no valid type, so validity is tested before
// paramTypeText is asked for a name.
std::string typeTextOrNone(ParamType t) { return isValidParamType(t) ? paramTypeText(t) : std::string("none"); }

// An empty lookup result falls back to the number, so an operator value of 99 without a name would
// read "99" in the error message instead of a blank.
std::string operatorText(ParamOperatorType t) {
  const std::string_view s = _EnumName(ParamOperatorTypeName, t);
  return s.empty() ? std::to_string(static_cast<int>(t)) : std::string(s);
}

// These are the categories whose parameters are looked up in the ParamPool for writing. A
// temporary is excluded because it lives in the set of one composite.
bool isPersistentOutput(ParamCategory c) {
  return c == ParamCategory::PT_VAR || c == ParamCategory::PLAN_VAR || c == ParamCategory::GLOBAL_VAR;
}

// Binds one input by its reference. UNKNOWN leaves it unbound; a temporary is
// taken from the composite's set; everything else comes from the pool.
QzvSt bindInput(const ParamConfig& ref, ParamSet* tempPool, const ParamPool* pool, const char* which,
                const ParamBase** out) {
  *out = nullptr;
  switch (ref.m_category) {
    // This is a success with a null pointer. Whether an unbound input is acceptable depends on the
    // signature, which init checks after binding.
    case ParamCategory::UNKNOWN: return QZV_OK;
    case ParamCategory::TEMP_VAR:
      if (tempPool == nullptr) {
        return _QZV_ERROR(QZV_FAULT, "the parameter {:s} [{:s}] is a temporary variable outside a composite operation",
                          which, ref.m_name);
      }
      *out = tempPool->getParams(ref.m_name);
      break;
    default: *out = pool->getParams(ref); break;
  }
  // Both lookups signal a missing name by null, so one test covers the pool and the temporary set.
  if (*out == nullptr) {
    if (which[0] == 'A') return _QZV_ERROR(QZV_FAULT, "cannot find the parameter A [{:s}]", ref.m_name);
    return _QZV_ERROR(QZV_FAULT, "cannot find the input parameter B [{:s}]", ref.m_name);
  }
  return QZV_OK;
}

// A bound parameter must be of the type its reference declares: the kinds hand
// its value over in storage of the declared type.
QzvSt checkBoundType(const ParamBase* p, ParamType declared, const std::string& name) {
  // Null passes because a slot the kind does not use stays unbound. Otherwise the match must be
  // exact: a reference declaring DOUBLE that finds an INT parameter is refused, with no
  // conversion.
  if (p != nullptr && p->m_type != declared) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] holds type {:s} but its reference declares {:s}", name,
                      paramTypeText(p->m_type), typeTextOrNone(declared));
  }
  return QZV_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Base
// ---------------------------------------------------------------------------

bool ParamOperationBase::validateParamType(const ParamType& a, const ParamType& b, const ParamType& out) const {
  // The triple is ordered input A, input B, output, and all three must match one entry exactly.
  // Addition lists (INT, INT, INT), for example, so (INT, INT, DOUBLE) is refused.
  for (const ParamTypeCombination& c : getAvailableCombination()) {
    if (c[0] == a && c[1] == b && c[2] == out) return true;
  }
  return false;
}

// The configuration is copied only after every check has passed, so a refused one leaves the
// earlier copies untouched; m_objPool is the exception and is set before them. Only the address of
// objPool is kept, so that object must outlive the operation.
QzvSt ParamOperationBase::configure(const OperationConfig& config, const QzvObjPool& objPool, ParamPool* pool,
                                    bool allowTempOutput) {
  if (pool == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_objPool = &objPool;
  if (config.m_operatorType == ParamOperatorType::UNKNOWN) return _QZV_ERROR(QZV_FAULT);
  const ParamCategory oc = config.m_outParam.m_category;
  // The output needs a name and a category that can be written. A temporary counts only if the
  // caller allows it, as init does, and init then still demands a temporary set.
  if (config.m_outParam.m_name.empty() ||
      !(isPersistentOutput(oc) || (allowTempOutput && oc == ParamCategory::TEMP_VAR))) {
    return _QZV_ERROR(QZV_FAULT);
  }
  m_inAConfig = config.m_inParamA;
  m_inBConfig = config.m_inParamB;
  m_outConfig = config.m_outParam;
  m_configType = config.m_operatorType;
  m_subConfigs = config.m_compositeConfig;
  m_expLeft = config.m_expLeft;
  m_expRight = config.m_expRight;
  return QZV_OK;
}

// The order matters: configure fills the stored references, the signature check reads their
// declared types, binding looks the parameters up, and the last checks compare what was found with
// what was declared. The bound pointers are not owned.
QzvSt ParamOperationBase::init(const OperationConfig& config, const QzvObjPool& objPool, ParamSet* tempPool,
                               ParamPool* pool) {
  QzvSt st = configure(config, objPool, pool, true);
  if (st != QZV_OK) return st;

  const ParamType ta = m_inAConfig.m_type;
  const ParamType tb = m_inBConfig.m_type;
  const ParamType to = m_outConfig.m_type;
  // This works on declared types alone, so an unsupported combination is reported before any
  // parameter is looked up.
  if (!validateParamType(ta, tb, to)) {
    return _QZV_ERROR(QZV_FAULT, "cannot find the parameter combination ({:s}, {:s}, {:s}) in operation [{:s}]",
                      typeTextOrNone(ta), typeTextOrNone(tb), typeTextOrNone(to), operatorText(m_kind));
  }

  st = bindInput(m_inAConfig, tempPool, pool, "A", &m_inA);
  if (st != QZV_OK) return st;
  st = bindInput(m_inBConfig, tempPool, pool, "B", &m_inB);
  if (st != QZV_OK) return st;

  // configure let a temporary output through without knowing whether a set exists, so that is
  // settled here.
  if (m_outConfig.m_category == ParamCategory::TEMP_VAR) {
    if (tempPool == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "the output [{:s}] is a temporary variable outside a composite operation",
                        m_outConfig.m_name);
    }
    m_out = tempPool->getParams(m_outConfig.m_name);
  } else {
    // Unlike the inputs, the output is asked for through the writable lookup, since execute
    // modifies it.
    m_out = pool->getWritableParams(m_outConfig);
  }
  if (m_out == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the output parameter [{:s}]", m_outConfig.m_name);

  // An input the kind uses must be bound: the kinds never look for it again.
  if (ta != k_noParamType && m_inA == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "operation [{:s}] needs input A but its reference names no parameter",
                      operatorText(m_kind));
  }
  if (tb != k_noParamType && m_inB == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "operation [{:s}] needs input B but its reference names no parameter",
                      operatorText(m_kind));
  }
  // These run last because they need the bound pointers. By now an input can be null only where
  // its slot is declared as unused.
  if ((st = checkBoundType(m_inA, ta, m_inAConfig.m_name)) != QZV_OK) return st;
  if ((st = checkBoundType(m_inB, tb, m_inBConfig.m_name)) != QZV_OK) return st;
  if ((st = checkBoundType(m_out, to, m_outConfig.m_name)) != QZV_OK) return st;
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Factory
// ---------------------------------------------------------------------------

const ParamOperationFactory& ParamOperationFactory::getInstance() {
  static const ParamOperationFactory instance;
  return instance;
}

// The caller owns the returned object, which still needs init. COMPOSITE has no case and ends in
// the default branch, so a composite cannot contain another composite created through this
// factory.
ParamOperationBase* ParamOperationFactory::createOperation(const ParamOperatorType& kind) const {
  ParamOperationBase* op = nullptr;
  switch (kind) {
    case ParamOperatorType::ADDITION: op = new ParamOperationAdd(); break;
    case ParamOperatorType::SUBTRACTION: op = new ParamOperationSub(); break;
    case ParamOperatorType::MULTIPLICATION: op = new ParamOperationMultiply(); break;
    case ParamOperatorType::DIVISION: op = new ParamOperationDivide(); break;
    case ParamOperatorType::ELEMENT_GET: op = new ParamOperationEltGet(); break;
    case ParamOperatorType::ELEMENT_SET: op = new ParamOperationEltSet(); break;
    case ParamOperatorType::ELEMENT_ADD: op = new ParamOperationEltAdd(); break;
    case ParamOperatorType::ELEMENT_INSERT: op = new ParamOperationEltInsert(); break;
    case ParamOperatorType::ELEMENT_REMOVE: op = new ParamOperationEltRemove(); break;
    case ParamOperatorType::ELEMENT_CLEAR: op = new ParamOperationEltClear(); break;
    case ParamOperatorType::POS_DISTANCE: op = new ParamOperationPosDistance(); break;
    case ParamOperatorType::QUAT_DISTANCE: op = new ParamOperationQuatDistance(); break;
    case ParamOperatorType::INVERSE: op = new ParamOperationInversion(); break;
    case ParamOperatorType::TRANS_OFFSET: op = new ParamOperationTransOffset(); break;
    // Both kinds share one class, which tells them apart by its m_kind.
    case ParamOperatorType::VOID:
    case ParamOperatorType::ASSIGN: op = new ParamOperationEqt(); break;
    case ParamOperatorType::QUERY_OBJ_KEYPOINTS: op = new ParamOperationObjKeyPoints(); break;
    case ParamOperatorType::QUERY_OBJ_KEYPOINTS_POS: op = new ParamOperationObjKeyPointsPos(); break;
    case ParamOperatorType::QUERY_OBJ_COORD: op = new ParamOperationObjCoord(); break;
    case ParamOperatorType::QUERY_OBJ_DATA_DOUBLE: op = new ParamOperationObjDataDouble(); break;
    case ParamOperatorType::QUERY_OBJ_DATA_INT: op = new ParamOperationObjDataInt(); break;
    case ParamOperatorType::QUERY_OBJ_DATA_STRING: op = new ParamOperationObjDataString(); break;
    default:
      _QZV_ERROR(QZV_FATAL, "didn't implement the operation [{:s}]", operatorText(kind));
      return nullptr;
  }
  // The constructors called above take no kind, so it is stamped here; init uses it to name the
  // operation in its error messages.
  op->m_kind = kind;
  return op;
}

// ---------------------------------------------------------------------------
// Composite
// ---------------------------------------------------------------------------

ParamOperationComposite::ParamOperationComposite() { m_kind = ParamOperatorType::COMPOSITE; }

// The sub-operations hold raw pointers into m_tempSet. Clearing them explicitly keeps the order
// right however the members are declared.
ParamOperationComposite::~ParamOperationComposite() {
  m_operations.clear();  // the sub-operations go before their temporaries
}

// This replaces the base init entirely. The tempPool argument is ignored because the steps share
// the composite's own m_tempSet, and input and output references are resolved by each step, not by
// the composite.
QzvSt ParamOperationComposite::init(const OperationConfig& config, const QzvObjPool& objPool, ParamSet* /*tempPool*/,
                                    ParamPool* pool) {
  if (pool == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_objPool = &objPool;
  if (config.m_operatorType != ParamOperatorType::COMPOSITE) return _QZV_ERROR(QZV_FAULT);
  const std::vector<OperationConfig>& subs = config.m_compositeConfig;
  if (subs.empty()) return _QZV_ERROR(QZV_FAULT, "didn't specify any operation");
  const ParamConfig& last = subs.back().m_outParam;
  // The result of the last step has to survive the composite, so it may not be a temporary. This
  // tests the last step's output, not config.m_outParam.
  if (last.m_name.empty() || !isPersistentOutput(last.m_category)) return _QZV_ERROR(QZV_FAULT);
  m_inAConfig = config.m_inParamA;
  m_inBConfig = config.m_inParamB;
  m_outConfig = config.m_outParam;
  m_configType = config.m_operatorType;
  m_subConfigs = subs;
  m_expLeft = config.m_expLeft;
  m_expRight = config.m_expRight;

  // Registers the output of every step but the last. With three steps, outputs 0 and 1 become
  // temporaries and output 2 stays in the pool. This has to finish before the next loop, whose
  // init calls look these names up in m_tempSet.
  for (std::size_t i = 0; i + 1 < subs.size(); ++i) {
    const ParamConfig& out = subs[i].m_outParam;
    if (out.m_category != ParamCategory::TEMP_VAR) {
      return _QZV_ERROR(QZV_FAULT, "{} is not a temporary variable.", out.m_name);
    }
    const QzvSt st = m_tempSet.addParams(out);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  for (const OperationConfig& sub : subs) {
    // The unique_ptr frees the step if its init fails; only initialised steps enter m_operations.
    std::unique_ptr<ParamOperationBase> op(ParamOperationFactory::getInstance().createOperation(sub.m_operatorType));
    if (!op) return _QZV_ERROR(QZV_FAULT, "cannot create the sub-operation [{:s}]", operatorText(sub.m_operatorType));
    const QzvSt st = op->init(sub, objPool, &m_tempSet, pool);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_operations.push_back(std::move(op));
  }
  return QZV_OK;
}

// Steps run in configuration order, since a later one may read a temporary written earlier: for (a
// + b) * c, the addition fills a temporary that the multiplication then reads. The first failure
// stops the run, and results already written by earlier steps stay.
QzvSt ParamOperationComposite::execute() {
  for (const auto& op : m_operations) {
    const QzvSt st = op->execute();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Assignment
// ---------------------------------------------------------------------------

QzvSt ParamAssignment::init(const ParamConfigPair& pair, const ParamPool* pool) {
  if (pool == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The first member of the pair is the target and the second the source; swapping them would
  // reverse the copy.
  m_target = pool->getWritableParams(pair.first);
  if (m_target == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to find target parameter [{:s}]", pair.first.m_name);
  m_source = pool->getParams(pair.second);
  if (m_source == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to find source parameter [{:s}]", pair.second.m_name);
  return QZV_OK;
}

// The source is read at each call, so repeated runs pick up its current value. Types are not
// compared here; the outcome is whatever status setData returns.
QzvSt ParamAssignment::execute() {
  if (m_target == nullptr || m_source == nullptr) return _QZV_ERROR(QZV_FAULT);
  return m_target->setData(m_source);
}

}  // namespace qzv

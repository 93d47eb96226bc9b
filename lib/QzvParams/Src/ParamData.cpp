#include "ParamData.h"

#include <cmath>
#include <cstdint>

#include "QzvLogger.h"
#include "QzvSingleton.h"

namespace qzv {

namespace detail {

void paramCompareReport(const char* condition, const char* file, const char* function, int line,
                        std::string&& description) {
  std::string block = fmt::format(
      "{}\nAssert Condition : {}\nFile Name (Line) : {} ({})\nFunction         : {}\nDescription      : {}\n",
      std::string(43, '='), condition ? condition : "", file ? file : "", line, function ? function : "",
      description);
  Singleton<QzvLogger>::instance()->log(QZVLOG_CRITICAL, std::move(block));
}

}  // namespace detail

// The numeric arrays' element kinds; the other arrays are reported.
ParamType _GetBoundDataType(const ParamType& type) {
  switch (type) {
    case ParamType::ARRAY_POSE:
    case ParamType::ARRAY_BOOL:
    case ParamType::ARRAY_STRING:
    case ParamType::ARRAY_COORD:
    case ParamType::ARRAY_TYPE:
      _QZV_ERROR(QZV_FAULT, " The type: {} does not support boundary data ", paramTypeText(type));
      return type;
    default: return detail::arrayElementKind(type);
  }
}

// ---------------------------------------------------------------------------
// ParamBase
// ---------------------------------------------------------------------------

ParamBase::ParamBase() : m_type(static_cast<ParamType>(-1)), m_hasData(false), m_dataDim(1) {}

ParamBase::~ParamBase() = default;

bool ParamBase::sameType(const ParamBase* other) const { return other != nullptr && other->m_type == m_type; }

int ParamBase::getArraySize() const { return 1; }

bool ParamBase::equalTo(const ParamBase* /*param*/) const {
  _QZV_PARAM_CMP_FAULT("QZV_FAULT", "equalTo() cannot apply to the parameter type [{:s}]", typeText());
  return false;
}

bool ParamBase::greaterThan(const ParamBase* /*param*/) const {
  _QZV_PARAM_CMP_FAULT("QZV_FAULT", "greaterThan() cannot apply to the parameter type [{:s}]", typeText());
  return false;
}

bool ParamBase::lessThan(const ParamBase* /*param*/) const {
  _QZV_PARAM_CMP_FAULT("QZV_FAULT", "lessThan() cannot apply to the parameter type [{:s}]", typeText());
  return false;
}

bool ParamBase::greaterEqual(const ParamBase* param) const { return greaterThan(param) || equalTo(param); }

bool ParamBase::lessEqual(const ParamBase* param) const { return lessThan(param) || equalTo(param); }

QzvSt ParamBase::add(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "addition() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::subtract(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "subtraction() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::multiply(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "multiplication() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::divide(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "division() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::getElt(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "element extraction() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::setElt(const ParamBase*, const ParamBase*) {
  return _QZV_ERROR(QZV_FAULT, "element assignment() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::addElt(const ParamBase*) {
  return _QZV_ERROR(QZV_FAULT, "element add cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::insertElt(const ParamBase*, const ParamBase*) {
  return _QZV_ERROR(QZV_FAULT, "element add cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::removeElt(const ParamBase*) {
  return _QZV_ERROR(QZV_FAULT, "element remove cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::clearElt() {
  return _QZV_ERROR(QZV_FAULT, "element clear cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::posDistance(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "posDistance() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::quatDistance(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "quatDistance() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::inversion(ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "inversion() cannot apply to the parameter type [{:s}]", typeText());
}
QzvSt ParamBase::transOffset(const ParamBase*, ParamBase*) const {
  return _QZV_ERROR(QZV_FAULT, "transOffset() cannot apply to the parameter type [{:s}]", typeText());
}

QzvSt ParamBase::checkOperands(const char* function, const ParamBase* operand, const ParamBase* result) const {
  if (operand == nullptr || result == nullptr) return _QZV_ERROR_IN(function, QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR_IN(function, QZV_FAULT, "parameter [{:s}] has no data", m_name);
  if (!operand->m_hasData) return _QZV_ERROR_IN(function, QZV_FAULT, "parameter [{:s}] has no data", operand->m_name);
  return QZV_OK;
}

QzvSt ParamBase::kindMismatch(const char* function, const ParamBase* other) const {
  return _QZV_ERROR_IN(function, QZV_FAULT, "parameter [{:s}] of type [{:s}] does not fit parameter [{:s}] of type [{:s}]",
                       other->m_name, paramTypeText(other->m_type), m_name, typeText());
}

// ---------------------------------------------------------------------------
// Scalar and text kinds
// ---------------------------------------------------------------------------

ParamBool::ParamBool() {
  m_type = ParamType::BOOL;
  m_availableTCTypes = {TCType::EQUAL};
}

ParamInt::ParamInt() {
  m_type = ParamType::INT;
  m_availableTCTypes = {TCType::EQUAL, TCType::LESS, TCType::GREATER, TCType::GREATER_EQUAL, TCType::LESS_EQUAL};
}

ParamDouble::ParamDouble() {
  m_type = ParamType::DOUBLE;
  m_availableTCTypes = {TCType::LESS, TCType::GREATER, TCType::GREATER_EQUAL, TCType::LESS_EQUAL};
}

ParamString::ParamString() : ParamString(ParamType::STRING) {}

ParamString::ParamString(ParamType type) {
  m_type = type;
  m_availableTCTypes = {TCType::EQUAL};
  m_availableOperatorTypes = {ParamOperatorType::ADDITION};
}

ParamObjName::ParamObjName() : ParamString(ParamType::OBJNAME) {}

ParamStringType::ParamStringType() {
  m_type = ParamType::TYPE;
  m_availableTCTypes = {TCType::EQUAL};
}

ParamFile::ParamFile() {
  m_type = ParamType::FILE;
  m_availableTCTypes = {TCType::EQUAL};
}

ParamMsg::ParamMsg() {
  m_type = ParamType::MSG;
  m_availableTCTypes = {TCType::EQUAL};
}

namespace {

QzvSt misfit(const char* fn, const ParamBase& self, const ParamBase* other) {
  return _QZV_ERROR_IN(fn, QZV_FAULT, "parameter [{:s}] of type [{:s}] does not fit parameter [{:s}] of type [{:s}]",
                       other->m_name, paramTypeText(other->m_type), self.m_name, paramTypeText(self.m_type));
}

// Shared by INT and DOUBLE: operand and result of the receiver's kind.
template <typename T, typename Op>
QzvSt scalarArithmetic(const ParamBaseT<T>& self, const ParamBase* operand, ParamBase* result, const char* fn, Op op) {
  if (operand == nullptr || result == nullptr) return _QZV_ERROR_IN(fn, QZV_FAULT);
  if (!self.m_hasData) return _QZV_ERROR_IN(fn, QZV_FAULT, "parameter [{:s}] has no data", self.m_name);
  if (!operand->m_hasData) return _QZV_ERROR_IN(fn, QZV_FAULT, "parameter [{:s}] has no data", operand->m_name);
  const ParamBase* wrong = operand->m_type != self.m_type ? operand : (result->m_type != self.m_type ? result : nullptr);
  if (wrong != nullptr) return misfit(fn, self, wrong);
  T other{};
  QzvSt st = operand->getData(&other);
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  const T value = op(self.m_data, other);
  st = result->setData(static_cast<const void*>(&value));
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  return QZV_OK;
}

// Division of INT and DOUBLE receivers by an INT or DOUBLE divisor into an INT or DOUBLE result.
template <typename T>
QzvSt scalarDivide(const ParamBaseT<T>& self, const ParamBase* divisor, ParamBase* result) {
  const char* fn = "divide";
  if (divisor == nullptr || result == nullptr) return _QZV_ERROR_IN(fn, QZV_FAULT);
  if (!self.m_hasData) return _QZV_ERROR_IN(fn, QZV_FAULT, "parameter [{:s}] has no data", self.m_name);
  if (!divisor->m_hasData) return _QZV_ERROR_IN(fn, QZV_FAULT, "parameter [{:s}] has no data", divisor->m_name);
  if (result->m_type != ParamType::INT && result->m_type != ParamType::DOUBLE) return misfit(fn, self, result);
  double quotient = 0.0;
  if (divisor->m_type == ParamType::INT) {
    int d = 0;
    const QzvSt st = divisor->getData(&d);
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    if (d == 0) return _QZV_ERROR_IN(fn, QZV_FAULT, "divider can not be zero");
    if constexpr (std::is_same_v<T, int>) {
      quotient = static_cast<double>(static_cast<std::int64_t>(self.m_data) / static_cast<std::int64_t>(d));
    } else {
      quotient = self.m_data / static_cast<double>(d);
    }
  } else if (divisor->m_type == ParamType::DOUBLE) {
    double d = 0.0;
    const QzvSt st = divisor->getData(&d);
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    if (std::abs(d) < k_paramEqualTolerance) return _QZV_ERROR_IN(fn, QZV_FAULT, "divider can not be zero");
    quotient = static_cast<double>(self.m_data) / d;
  } else {
    return misfit(fn, self, divisor);
  }
  QzvSt st = QZV_OK;
  if (result->m_type == ParamType::DOUBLE) {
    st = result->setData(static_cast<const void*>(&quotient));
  } else {
    int q = 0;
    if (!detail::truncToInt(quotient, &q)) {
      return _QZV_ERROR_IN(fn, QZV_FAULT, "quotient {} of parameter [{:s}] has no INT value", quotient, self.m_name);
    }
    st = result->setData(static_cast<const void*>(&q));
  }
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  return QZV_OK;
}

}  // namespace

bool ParamInt::greaterThan(const ParamBase* param) const {
  int value = 0;
  return comparable("greaterThan", param, &value, detail::k_terseOrderReports) && m_data > value;
}

bool ParamInt::lessThan(const ParamBase* param) const {
  int value = 0;
  return comparable("lessThan", param, &value, detail::k_terseOrderReports) && m_data < value;
}

template <typename T>
QzvSt ParamBaseNumberT<T>::add(const ParamBase* operand, ParamBase* result) const {
  return scalarArithmetic(*this, operand, result, "add", &detail::sumOf<T>);
}
template <typename T>
QzvSt ParamBaseNumberT<T>::subtract(const ParamBase* operand, ParamBase* result) const {
  return scalarArithmetic(*this, operand, result, "subtract", &detail::differenceOf<T>);
}
template <typename T>
QzvSt ParamBaseNumberT<T>::multiply(const ParamBase* operand, ParamBase* result) const {
  return scalarArithmetic(*this, operand, result, "multiply", &detail::productOf<T>);
}
template <typename T>
QzvSt ParamBaseNumberT<T>::divide(const ParamBase* divisor, ParamBase* result) const {
  return scalarDivide(*this, divisor, result);
}
template class ParamBaseNumberT<int>;
template class ParamBaseNumberT<double>;

// A receiver without a value is not equal to anything.
bool ParamDouble::equalTo(const ParamBase* param) const {
  static constexpr detail::CompareReports k_reports{"sameType(param)", "data type is not DOUBLE", "failed to get data",
                                                    "no data exist in parameter [{:s}]"};
  double value = 0.0;
  return comparable("equalTo", param, &value, k_reports) && std::abs(m_data - value) < k_paramEqualTolerance;
}

bool ParamDouble::greaterThan(const ParamBase* param) const {
  double value = 0.0;
  return comparable("greaterThan", param, &value, detail::k_orderReports) && m_data > value;
}

bool ParamDouble::lessThan(const ParamBase* param) const {
  double value = 0.0;
  return comparable("lessThan", param, &value, detail::k_terseOrderReports) && m_data < value;
}

QzvSt ParamString::add(const ParamBase* operand, ParamBase* result) const {
  QzvSt st = checkOperands("add", operand, result);
  if (st != QZV_OK) return st;
  if (!isTextParamType(operand->m_type)) return kindMismatch("add", operand);
  if (!isTextParamType(result->m_type)) return kindMismatch("add", result);
  std::string other;
  st = operand->getData(&other);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::string joined = m_data + other;
  st = result->setData(static_cast<const void*>(&joined));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt ParamMsg::getStreamData(std::stringstream* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  *out = std::stringstream(m_data);
  return QZV_OK;
}

QzvSt ParamMsg::loadStreamData(std::stringstream& in) {
  std::string word;
  if (in >> word) {
    std::string text = word;
    while (in >> word) {
      text += ' ';
      text += word;
    }
    m_data = std::move(text);
  }
  m_hasData = true;
  return QZV_OK;
}

}  // namespace qzv

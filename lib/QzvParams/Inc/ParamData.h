#pragma once
// Typed parameters: the abstract base of all 29 kinds, the scalar and text
// kinds (BOOL, INT, DOUBLE, STRING, OBJNAME, TYPE, FILE, MSG) and the
// fixed-size vector kinds (VEC_3d, VEC_4d, VEC_6d, VEC_7d, VEC_2i, VEC_6i).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "ParamTypes.h"
#include "QzvStatus.h"

namespace qzv {

namespace detail {
// Logs the block of an assertion report at critical level without ending the
// process: a comparison whose operands do not fit is the caller's fault, but
// the control cycle that asked must go on.
void paramCompareReport(const char* condition, const char* file, const char* function, int line,
                        std::string&& description);
}  // namespace detail

// Reports a broken precondition of a comparison (condition text, then a format and its arguments).
#define _QZV_PARAM_CMP_FAULT(cond, ...)                                          \
  ::qzv::detail::paramCompareReport((cond), __FILE__, __func__, __LINE__,        \
                                    ::qzv::detail::formatReport("", __VA_ARGS__))
// The same from a helper, naming the operation it serves as the function.
#define _QZV_PARAM_CMP_FAULT_IN(fn, cond, ...)                                   \
  ::qzv::detail::paramCompareReport((cond), __FILE__, (fn), __LINE__,            \
                                    ::qzv::detail::formatReport("", __VA_ARGS__))
// An error report from a helper, naming the operation it serves as the function.
#define _QZV_ERROR_IN(fn, st, ...) ::qzv::detail::errorAt((st), __FILE__, (fn), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

inline constexpr double k_paramEqualTolerance = 1e-9;
inline constexpr double k_paramRad2Deg = 57.29577951308232;
inline constexpr double k_paramDeg2Rad = 0.017453292519943295;

// Element kind of an array kind (the kind of the values an array is ordered
// against). Arrays of poses, booleans, texts and coordinates have none: they
// are reported and given back unchanged, like every non-array kind.
ParamType _GetBoundDataType(const ParamType& type);

// The abstract parameter. Values travel through untyped pointers to caller
// storage of the kind's own value type; operands and results are parameters.
class ParamBase {
public:
  ParamBase();
  virtual ~ParamBase();
  ParamBase(const ParamBase&) = delete;
  ParamBase& operator=(const ParamBase&) = delete;

  bool sameType(const ParamBase* other) const;

  virtual int getArraySize() const;
  virtual QzvSt getStreamData(std::stringstream* out) const = 0;
  virtual QzvSt loadStreamData(std::stringstream& in) = 0;
  virtual void resetData() = 0;
  virtual QzvSt getData(void* out) const = 0;
  virtual QzvSt setData(const void* in) = 0;
  virtual QzvSt setData(const ParamBase* src) = 0;
  virtual QzvSt clone(const ParamBase* src) = 0;
  virtual bool equalTo(const ParamBase* param) const;
  virtual bool greaterThan(const ParamBase* param) const;
  virtual bool greaterEqual(const ParamBase* param) const;
  virtual bool lessThan(const ParamBase* param) const;
  virtual bool lessEqual(const ParamBase* param) const;
  virtual QzvSt add(const ParamBase* operand, ParamBase* result) const;
  virtual QzvSt subtract(const ParamBase* operand, ParamBase* result) const;
  virtual QzvSt multiply(const ParamBase* operand, ParamBase* result) const;
  virtual QzvSt divide(const ParamBase* divisor, ParamBase* result) const;
  virtual QzvSt getElt(const ParamBase* index, ParamBase* result) const;
  virtual QzvSt setElt(const ParamBase* index, const ParamBase* value);
  virtual QzvSt addElt(const ParamBase* value);
  virtual QzvSt insertElt(const ParamBase* index, const ParamBase* value);
  virtual QzvSt removeElt(const ParamBase* index);
  virtual QzvSt clearElt();
  virtual QzvSt posDistance(const ParamBase* other, ParamBase* result) const;
  virtual QzvSt quatDistance(const ParamBase* other, ParamBase* result) const;
  virtual QzvSt inversion(ParamBase* result) const;
  virtual QzvSt transOffset(const ParamBase* offset, ParamBase* result) const;

  std::string m_name;
  ParamType m_type;
  bool m_hasData;
  std::vector<TCType> m_availableTCTypes;
  std::vector<ParamOperatorType> m_availableOperatorTypes;
  std::int32_t m_dataDim;

protected:
  std::string typeText() const { return paramTypeText(m_type); }
  // Common checks of an operation with operand and result: both given, receiver
  // and operand hold data. Reports and returns the failure.
  QzvSt checkOperands(const char* function, const ParamBase* operand, const ParamBase* result) const;
  // Reports an operand or result whose kind the operation does not serve.
  QzvSt kindMismatch(const char* function, const ParamBase* other) const;
};

namespace detail {
// A real stored into an integer: truncated toward zero; false when it has no 32-bit value.
inline bool truncToInt(double v, int* out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *out = static_cast<int>(v);
  return true;
}
// True when the next token of `in` is written as a number that is not finite (nan,
// inf, or beyond the range of a double). A list read from a file stops at a bad
// token; one that spells a non-finite number refuses the whole value instead, so
// such a value never loads.
inline bool nextTokenIsNonFinite(std::stringstream& in) {
  in.clear();
  std::string token;
  if (!(in >> token)) return false;
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  return end != token.c_str() && !std::isfinite(v);
}
// 32-bit arithmetic that wraps instead of overflowing.
inline int wrapAdd(int a, int b) { return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b)); }
inline int wrapSub(int a, int b) { return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)); }
inline int wrapMul(int a, int b) { return static_cast<int>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b)); }
// Sum, difference and product of two numbers; integers wrap.
template <typename S>
S sumOf(S a, S b) {
  if constexpr (std::is_integral_v<S>) return wrapAdd(a, b); else return a + b;
}
template <typename S>
S differenceOf(S a, S b) {
  if constexpr (std::is_integral_v<S>) return wrapSub(a, b); else return a - b;
}
template <typename S>
S productOf(S a, S b) {
  if constexpr (std::is_integral_v<S>) return wrapMul(a, b); else return a * b;
}

// The reports of a comparison whose operands do not fit: the condition and the
// text of an argument of another kind (its arguments the kind expected and the
// argument's kind), of an argument without a value and of a receiver without a
// value (their argument the receiver's name, where the text names it).
struct CompareReports {
  const char* kindCondition;
  const char* kindMismatch;
  const char* getFailed;
  const char* noData;
};
inline constexpr CompareReports k_equalityReports{"sameType(param)",
                                                  "not the same parameter type. local [{:s}], input [{:s}]",
                                                  "failed to get data in parameter [{:s}]",
                                                  "no data exist in parameter [{:s}]"};
inline constexpr CompareReports k_orderReports{"sameType(param)", "not the same parameter type. local [{:s}], input [{:s}]",
                                               "failed to get data", "Parameter [{:s}] has no data"};
inline constexpr CompareReports k_terseOrderReports{"sameType(param)",
                                                    "not the same parameter type. local [{:s}], input [{:s}]",
                                                    "failed to get data", "no data exist"};
inline constexpr CompareReports k_elementOrderReports{"eltType == param->m_type",
                                                      "not the same parameter type. local [{:s}], input [{:s}]",
                                                      "failed to get data", "Parameter [{}] has no data"};

// The position an INT index parameter names among count elements; rangeFormat
// reports a position outside them (its argument the receiver's name).
inline QzvSt indexIn(const char* fn, const ParamBase& self, const ParamBase* index, std::size_t count,
                     const char* rangeFormat, std::size_t* at) {
  if (index->m_type != ParamType::INT) {
    return _QZV_ERROR_IN(fn, QZV_FAULT, "index parameter is not INT type in parameter extraction [{:s}]", self.m_name);
  }
  int i = 0;
  const QzvSt st = index->getData(&i);
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  if (i < 0 || static_cast<std::size_t>(i) >= count) return _QZV_ERROR_IN(fn, QZV_FAULT, rangeFormat, self.m_name);
  *at = static_cast<std::size_t>(i);
  return QZV_OK;
}

// Kind of the single-value parameter that carries one element of an array
// kind (STRING for the text arrays); the kind itself for other kinds.
inline ParamType arrayElementKind(ParamType arrayType) {
  switch (arrayType) {
    case ParamType::ARRAY_VEC_3d: return ParamType::VEC_3d;
    case ParamType::ARRAY_VEC_4d: return ParamType::VEC_4d;
    case ParamType::ARRAY_VEC_6d: return ParamType::VEC_6d;
    case ParamType::ARRAY_VEC_6i: return ParamType::VEC_6i;
    case ParamType::ARRAY_VEC_2i: return ParamType::VEC_2i;
    case ParamType::ARRAY_VEC_7d: return ParamType::VEC_7d;
    case ParamType::ARRAY_POSE: return ParamType::POSE;
    case ParamType::ARRAY_BOOL: return ParamType::BOOL;
    case ParamType::ARRAY_DOUBLE: return ParamType::DOUBLE;
    case ParamType::ARRAY_INT: return ParamType::INT;
    case ParamType::ARRAY_STRING: return ParamType::STRING;
    case ParamType::ARRAY_COORD: return ParamType::COORD;
    case ParamType::ARRAY_TYPE: return ParamType::STRING;
    default: return arrayType;
  }
}

// Preconditions of a comparison: an argument of the kind `kind` with a value
// (read into data) and a receiver with a value. A broken one is reported with
// the texts of r under the operation's name fn.
template <typename T>
bool compareOperand(const char* fn, const ParamBase& self, ParamType kind, const ParamBase* param, T* data,
                    const CompareReports& r) {
  if (param == nullptr || param->m_type != kind) {
    _QZV_PARAM_CMP_FAULT_IN(fn, r.kindCondition, r.kindMismatch, paramTypeText(kind),
                            param ? paramTypeText(param->m_type) : std::string("null"));
    return false;
  }
  if (param->getData(data) != QZV_OK) {
    _QZV_PARAM_CMP_FAULT_IN(fn, "param->getData(&data) == QZV_OK", r.getFailed, self.m_name);
    return false;
  }
  if (!self.m_hasData) {
    _QZV_PARAM_CMP_FAULT_IN(fn, "m_hasData", r.noData, self.m_name);
    return false;
  }
  return true;
}
}  // namespace detail

// What every kind with a value of its own shares: the value, its copy in and
// out through caller storage of the value type, copying from a parameter of
// the same kind and the written form's checks. Texts names the reports of a
// source of another kind (SameKindTexts unless the kind says otherwise).
namespace detail {
struct SameKindTexts {
  static constexpr const char* setData = "parameter type is not consistent";
  static constexpr const char* clone = "parameter type is not consistent";
};
}  // namespace detail

template <typename T, typename Texts = detail::SameKindTexts>
class ParamValueT : public ParamBase {
public:
  using ValueType = T;

  QzvSt getStreamData(std::stringstream* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    writeData(*out);
    return QZV_OK;
  }

  QzvSt getData(void* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    *static_cast<T*>(out) = m_data;
    return QZV_OK;
  }

  QzvSt setData(const void* in) override {
    if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
    const auto* value = static_cast<const T*>(in);
    if (value != &m_data) m_data = *value;
    m_hasData = true;
    return QZV_OK;
  }

  // From a parameter of the same kind; the name is kept.
  QzvSt setData(const ParamBase* src) override {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, Texts::setData, m_name);
    T value{};
    const QzvSt st = src->getData(&value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return setData(static_cast<const void*>(&value));
  }

  // Name and data state of a parameter of the same kind.
  QzvSt clone(const ParamBase* src) override {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, Texts::clone, m_name);
    m_name = src->m_name;
    m_hasData = false;
    if (!src->m_hasData) return QZV_OK;
    T value{};
    const QzvSt st = src->getData(&value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return setData(static_cast<const void*>(&value));
  }

  T m_data{};

protected:
  // The written form of a value (the receiver holds one).
  virtual void writeData(std::stringstream& out) const = 0;
  // The comparison's preconditions against an argument of the receiver's kind.
  bool comparable(const char* fn, const ParamBase* param, T* data, const detail::CompareReports& r) const {
    return detail::compareOperand(fn, *this, m_type, param, data, r);
  }
};

// ---------------------------------------------------------------------------
// Scalar and text kinds
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Scalar and text kinds
// ---------------------------------------------------------------------------

namespace detail {
struct ScalarTexts {
  static constexpr const char* setData = "The type in parameter [{:s}] is not consistent";
  static constexpr const char* clone = "The type in parameter [{:s}] is not consistent";
};
}  // namespace detail

template <typename T>
class ParamBaseT : public ParamValueT<T, detail::ScalarTexts> {
public:
  using ParamValueT<T, detail::ScalarTexts>::m_data;

  QzvSt loadStreamData(std::stringstream& in) override {
    if constexpr (std::is_same_v<T, std::string>) {
      // One word; a text without any word keeps the previous text.
      std::string word;
      if (in >> word) m_data = std::move(word);
      this->m_hasData = true;
      return QZV_OK;
    } else {
      T value{};
      if (!(in >> value)) {
        return _QZV_ERROR(QZV_FAULT, "cannot read a value of type [{:s}] for parameter [{:s}] from the text",
                          paramTypeText(this->m_type), this->m_name);
      }
      m_data = value;
      this->m_hasData = true;
      return QZV_OK;
    }
  }

  void resetData() override { m_data = T(); }

  bool equalTo(const ParamBase* param) const override {
    T data{};
    return this->comparable("equalTo", param, &data, detail::k_equalityReports) && m_data == data;
  }

protected:
  void writeData(std::stringstream& out) const override { out << m_data; }
};

class ParamBool : public ParamBaseT<bool> {
public:
  ParamBool();
};

// INT and DOUBLE: arithmetic with an operand and a result of the receiver's
// kind (integers wrap), division by either kind into either kind.
template <typename T>
class ParamBaseNumberT : public ParamBaseT<T> {
public:
  ParamBaseNumberT() {
    this->m_availableOperatorTypes = {ParamOperatorType::ADDITION, ParamOperatorType::SUBTRACTION,
                                      ParamOperatorType::MULTIPLICATION, ParamOperatorType::DIVISION};
  }
  QzvSt add(const ParamBase* operand, ParamBase* result) const override;
  QzvSt subtract(const ParamBase* operand, ParamBase* result) const override;
  QzvSt multiply(const ParamBase* operand, ParamBase* result) const override;
  QzvSt divide(const ParamBase* divisor, ParamBase* result) const override;
};
extern template class ParamBaseNumberT<int>;
extern template class ParamBaseNumberT<double>;

class ParamInt : public ParamBaseNumberT<int> {
public:
  ParamInt();
  bool greaterThan(const ParamBase* param) const override;
  bool lessThan(const ParamBase* param) const override;
};

class ParamDouble : public ParamBaseNumberT<double> {
public:
  ParamDouble();
  bool equalTo(const ParamBase* param) const override;
  bool greaterThan(const ParamBase* param) const override;
  bool lessThan(const ParamBase* param) const override;
};

class ParamString : public ParamBaseT<std::string> {
public:
  ParamString();
  QzvSt add(const ParamBase* operand, ParamBase* result) const override;

protected:
  explicit ParamString(ParamType type);
};

class ParamObjName : public ParamString {
public:
  ParamObjName();
};

class ParamStringType : public ParamBaseT<std::string> {
public:
  ParamStringType();
};

class ParamFile : public ParamBaseT<std::string> {
public:
  ParamFile();
};

// A text of several words: written as the whole text, read as every word of
// the text joined by single blanks.
class ParamMsg : public ParamBaseT<std::string> {
public:
  ParamMsg();
  QzvSt getStreamData(std::stringstream* out) const override;
  QzvSt loadStreamData(std::stringstream& in) override;
};

// ---------------------------------------------------------------------------
// Vector kinds
// ---------------------------------------------------------------------------

using ParamVector3d = Eigen::Matrix<double, 3, 1>;
using ParamVector4d = Eigen::Matrix<double, 4, 1>;
using ParamVector6d = Eigen::Matrix<double, 6, 1>;
using ParamVector7d = Eigen::Matrix<double, 7, 1>;
using ParamVector2i = Eigen::Matrix<int, 2, 1>;
using ParamVector6i = Eigen::Matrix<int, 6, 1>;

namespace detail {
// Absolute difference of two components as a real (integers without overflow).
template <typename S>
inline double componentDiff(S a, S b) {
  if constexpr (std::is_integral_v<S>) {
    return std::abs(static_cast<double>(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b)));
  } else {
    return std::abs(static_cast<double>(a) - static_cast<double>(b));
  }
}
template <typename V>
inline bool vectorsEqual(const V& a, const V& b) {
  for (int i = 0; i < V::RowsAtCompileTime; ++i) {
    // Written so that a NaN component never compares equal (as for the scalars).
    if (!(componentDiff(a[i], b[i]) <= k_paramEqualTolerance)) return false;
  }
  return true;
}
template <typename V>
inline bool anyComponentLess(const V& a, const V& b) {
  for (int i = 0; i < V::RowsAtCompileTime; ++i) {
    if (a[i] < b[i]) return true;
  }
  return false;
}
template <typename V>
inline bool anyComponentGreater(const V& a, const V& b) {
  for (int i = 0; i < V::RowsAtCompileTime; ++i) {
    if (a[i] > b[i]) return true;
  }
  return false;
}
// Reads one vector of numbers from a text; false when any component is missing or malformed.
template <typename V>
inline bool readVector(std::stringstream& in, V* v) {
  for (int i = 0; i < V::RowsAtCompileTime; ++i) {
    if (!(in >> (*v)[i])) return false;
  }
  return true;
}
template <typename V>
inline void writeVector(std::stringstream& out, const V& v) {
  for (int i = 0; i < V::RowsAtCompileTime; ++i) out << v[i] << ' ';
}
}  // namespace detail

template <typename V>
class ParamBaseVecT : public ParamValueT<V> {
public:
  using Scalar = typename V::Scalar;
  static constexpr int k_dim = V::RowsAtCompileTime;
  static constexpr ParamType k_componentType = std::is_integral_v<Scalar> ? ParamType::INT : ParamType::DOUBLE;
  using ParamValueT<V>::m_data;
  using ParamBase::m_dataDim;
  using ParamBase::m_name;

  ParamBaseVecT() {
    m_dataDim = k_dim;
    m_data.setZero();
    this->m_availableOperatorTypes = {ParamOperatorType::ADDITION, ParamOperatorType::SUBTRACTION,
                                      ParamOperatorType::MULTIPLICATION, ParamOperatorType::ELEMENT_GET,
                                      ParamOperatorType::ELEMENT_SET};
    this->m_availableTCTypes = {TCType::LESS, TCType::GREATER};
  }

  // All components must be read; otherwise the vector stays as it was.
  QzvSt loadStreamData(std::stringstream& in) override {
    V value = m_data;
    if (!detail::readVector(in, &value)) {
      return _QZV_ERROR(QZV_FAULT, "cannot read {} numbers of type [{:s}] for parameter [{:s}] from the text", k_dim,
                        paramTypeText(this->m_type), m_name);
    }
    m_data = value;
    this->m_hasData = true;
    return QZV_OK;
  }

  void resetData() override { m_data.setZero(); }

  bool equalTo(const ParamBase* param) const override {
    V data;
    return this->comparable("equalTo", param, &data, detail::k_equalityReports) && detail::vectorsEqual(m_data, data);
  }

  bool greaterThan(const ParamBase* param) const override {
    V data;
    return this->comparable("greaterThan", param, &data, detail::k_orderReports) &&
           detail::anyComponentGreater(m_data, data);
  }

  bool lessThan(const ParamBase* param) const override {
    V data;
    return this->comparable("lessThan", param, &data, detail::k_orderReports) && detail::anyComponentLess(m_data, data);
  }

  QzvSt add(const ParamBase* operand, ParamBase* result) const override {
    return arithmetic("add", operand, result, &detail::sumOf<Scalar>);
  }
  QzvSt subtract(const ParamBase* operand, ParamBase* result) const override {
    return arithmetic("subtract", operand, result, &detail::differenceOf<Scalar>);
  }
  QzvSt multiply(const ParamBase* operand, ParamBase* result) const override {
    return arithmetic("multiply", operand, result, &detail::productOf<Scalar>);
  }

  QzvSt getElt(const ParamBase* index, ParamBase* result) const override {
    if (index == nullptr || result == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::size_t i = 0;
    QzvSt st = detail::indexIn("getElt", *this, index, static_cast<std::size_t>(m_dataDim),
                               "index is out of range in paramter [{:s}]", &i);
    if (st != QZV_OK) return st;
    if (result->m_type != k_componentType) return this->kindMismatch("getElt", result);
    const Scalar component = m_data[static_cast<Eigen::Index>(i)];
    st = result->setData(static_cast<const void*>(&component));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  QzvSt setElt(const ParamBase* index, const ParamBase* value) override {
    if (index == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (index->m_type != ParamType::INT) {
      return _QZV_ERROR(QZV_FAULT, "index parameter is not INT type in parameter extraction [{:s}]", m_name);
    }
    if (value->m_type != ParamType::DOUBLE && value->m_type != ParamType::INT) {
      return _QZV_ERROR(QZV_FAULT, "input variable is not DOUBLE/INT type in parameter extraction [{:s}]", m_name);
    }
    int i = 0;
    QzvSt st = index->getData(&i);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (i < 0 || i >= m_dataDim) return _QZV_ERROR(QZV_FAULT, "index is out of range in parameter [{:s}]", m_name);
    Scalar component{};
    if (value->m_type == ParamType::INT) {
      int v = 0;
      st = value->getData(&v);
      if (st != QZV_OK) return _QZV_ERROR(st);
      component = static_cast<Scalar>(v);
    } else {
      double v = 0.0;
      st = value->getData(&v);
      if (st != QZV_OK) return _QZV_ERROR(st);
      if constexpr (std::is_integral_v<Scalar>) {
        int t = 0;
        if (!detail::truncToInt(v, &t)) {
          return _QZV_ERROR(QZV_FAULT, "value {} has no integer value for parameter [{:s}]", v, m_name);
        }
        component = t;
      } else {
        component = v;
      }
    }
    m_data[i] = component;
    return QZV_OK;
  }

protected:
  void writeData(std::stringstream& out) const override { detail::writeVector(out, m_data); }

private:
  template <typename Op>
  QzvSt arithmetic(const char* fn, const ParamBase* operand, ParamBase* result, Op op) const {
    QzvSt st = this->checkOperands(fn, operand, result);
    if (st != QZV_OK) return st;
    if (operand->m_type != this->m_type) return this->kindMismatch(fn, operand);
    if (result->m_type != this->m_type) return this->kindMismatch(fn, result);
    V other;
    st = operand->getData(&other);
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    V out;
    for (int i = 0; i < k_dim; ++i) out[i] = op(m_data[i], other[i]);
    st = result->setData(static_cast<const void*>(&out));
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    return QZV_OK;
  }
};

class ParamVec3d : public ParamBaseVecT<ParamVector3d> {
public:
  ParamVec3d() { m_type = ParamType::VEC_3d; }
};
class ParamVec4d : public ParamBaseVecT<ParamVector4d> {
public:
  ParamVec4d() { m_type = ParamType::VEC_4d; }
};
class ParamVec6d : public ParamBaseVecT<ParamVector6d> {
public:
  ParamVec6d() { m_type = ParamType::VEC_6d; }
};
class ParamVec7d : public ParamBaseVecT<ParamVector7d> {
public:
  ParamVec7d() { m_type = ParamType::VEC_7d; }
};
class ParamVec2i : public ParamBaseVecT<ParamVector2i> {
public:
  ParamVec2i() { m_type = ParamType::VEC_2i; }
};
class ParamVec6i : public ParamBaseVecT<ParamVector6i> {
public:
  ParamVec6i() { m_type = ParamType::VEC_6i; }
};

}  // namespace qzv

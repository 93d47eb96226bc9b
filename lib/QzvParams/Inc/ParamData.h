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
}  // namespace detail

// ---------------------------------------------------------------------------
// Scalar and text kinds
// ---------------------------------------------------------------------------

template <typename T>
class ParamBaseT : public ParamBase {
public:
  using ValueType = T;

  ParamBaseT() : m_data() {}

  QzvSt getStreamData(std::stringstream* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    *out << m_data;
    return QZV_OK;
  }

  QzvSt loadStreamData(std::stringstream& in) override {
    if constexpr (std::is_same_v<T, std::string>) {
      // One word; a text without any word keeps the previous text.
      std::string word;
      if (in >> word) m_data = std::move(word);
      m_hasData = true;
      return QZV_OK;
    } else {
      T value{};
      if (!(in >> value)) {
        return _QZV_ERROR(QZV_FAULT, "cannot read a value of type [{:s}] for parameter [{:s}] from the text",
                          typeText(), m_name);
      }
      m_data = value;
      m_hasData = true;
      return QZV_OK;
    }
  }

  void resetData() override { m_data = T(); }

  QzvSt getData(void* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    *static_cast<T*>(out) = m_data;
    return QZV_OK;
  }

  QzvSt setData(const void* in) override {
    if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
    m_data = *static_cast<const T*>(in);
    m_hasData = true;
    return QZV_OK;
  }

  QzvSt setData(const ParamBase* src) override {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "The type in parameter [{:s}] is not consistent", m_name);
    T value{};
    const QzvSt st = src->getData(&value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return setData(static_cast<const void*>(&value));
  }

  QzvSt clone(const ParamBase* src) override {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "The type in parameter [{:s}] is not consistent", m_name);
    m_name = src->m_name;
    m_hasData = false;
    if (!src->m_hasData) return QZV_OK;
    T value{};
    const QzvSt st = src->getData(&value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return setData(static_cast<const void*>(&value));
  }

  bool equalTo(const ParamBase* param) const override {
    if (param == nullptr || !sameType(param)) {
      _QZV_PARAM_CMP_FAULT("sameType(param)", "not the same parameter type. local [{:s}], input [{:s}]", typeText(),
                           param ? paramTypeText(param->m_type) : std::string("null"));
      return false;
    }
    T data{};
    if (param->getData(&data) != QZV_OK) {
      _QZV_PARAM_CMP_FAULT("param->getData(&data) == QZV_OK", "failed to get data in parameter [{:s}]", m_name);
      return false;
    }
    if (!m_hasData) {
      _QZV_PARAM_CMP_FAULT("m_hasData", "no data exist in parameter [{:s}]", m_name);
      return false;
    }
    return m_data == data;
  }

  T m_data;
};

class ParamBool : public ParamBaseT<bool> {
public:
  ParamBool();
};

class ParamInt : public ParamBaseT<int> {
public:
  ParamInt();
  bool greaterThan(const ParamBase* param) const override;
  bool lessThan(const ParamBase* param) const override;
  QzvSt add(const ParamBase* operand, ParamBase* result) const override;
  QzvSt subtract(const ParamBase* operand, ParamBase* result) const override;
  QzvSt multiply(const ParamBase* operand, ParamBase* result) const override;
  QzvSt divide(const ParamBase* divisor, ParamBase* result) const override;

private:
  bool orderOperand(const ParamBase* param, int* value, const char* fn) const;
};

class ParamDouble : public ParamBaseT<double> {
public:
  ParamDouble();
  bool equalTo(const ParamBase* param) const override;
  bool greaterThan(const ParamBase* param) const override;
  bool lessThan(const ParamBase* param) const override;
  QzvSt add(const ParamBase* operand, ParamBase* result) const override;
  QzvSt subtract(const ParamBase* operand, ParamBase* result) const override;
  QzvSt multiply(const ParamBase* operand, ParamBase* result) const override;
  QzvSt divide(const ParamBase* divisor, ParamBase* result) const override;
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
class ParamBaseVecT : public ParamBase {
public:
  using ValueType = V;
  using Scalar = typename V::Scalar;
  static constexpr int k_dim = V::RowsAtCompileTime;
  static constexpr ParamType k_componentType = std::is_integral_v<Scalar> ? ParamType::INT : ParamType::DOUBLE;

  ParamBaseVecT() {
    m_dataDim = k_dim;
    m_data.setZero();
    m_availableOperatorTypes = {ParamOperatorType::ADDITION, ParamOperatorType::SUBTRACTION,
                                ParamOperatorType::MULTIPLICATION, ParamOperatorType::ELEMENT_GET,
                                ParamOperatorType::ELEMENT_SET};
    m_availableTCTypes = {TCType::LESS, TCType::GREATER};
  }

  QzvSt getStreamData(std::stringstream* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    detail::writeVector(*out, m_data);
    return QZV_OK;
  }

  // All components must be read; otherwise the vector stays as it was.
  QzvSt loadStreamData(std::stringstream& in) override {
    V value = m_data;
    if (!detail::readVector(in, &value)) {
      return _QZV_ERROR(QZV_FAULT, "cannot read {} numbers of type [{:s}] for parameter [{:s}] from the text", k_dim,
                        typeText(), m_name);
    }
    m_data = value;
    m_hasData = true;
    return QZV_OK;
  }

  void resetData() override { m_data.setZero(); }

  QzvSt getData(void* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    *static_cast<V*>(out) = m_data;
    return QZV_OK;
  }

  QzvSt setData(const void* in) override {
    if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
    m_data = *static_cast<const V*>(in);
    m_hasData = true;
    return QZV_OK;
  }

  QzvSt setData(const ParamBase* src) override {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "parameter type is not consistent");
    V value;
    const QzvSt st = src->getData(&value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return setData(static_cast<const void*>(&value));
  }

  QzvSt clone(const ParamBase* src) override {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "parameter type is not consistent");
    m_name = src->m_name;
    m_hasData = false;
    if (!src->m_hasData) return QZV_OK;
    V value;
    const QzvSt st = src->getData(&value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return setData(static_cast<const void*>(&value));
  }

  bool equalTo(const ParamBase* param) const override {
    V data;
    if (!compareOperand(param, &data, "equalTo")) return false;
    return detail::vectorsEqual(m_data, data);
  }

  bool greaterThan(const ParamBase* param) const override {
    V data;
    if (!compareOperand(param, &data, "greaterThan")) return false;
    return detail::anyComponentGreater(m_data, data);
  }

  bool lessThan(const ParamBase* param) const override {
    V data;
    if (!compareOperand(param, &data, "lessThan")) return false;
    return detail::anyComponentLess(m_data, data);
  }

  QzvSt add(const ParamBase* operand, ParamBase* result) const override {
    return arithmetic("add", operand, result, [](Scalar a, Scalar b) { return addScalar(a, b); });
  }
  QzvSt subtract(const ParamBase* operand, ParamBase* result) const override {
    return arithmetic("subtract", operand, result, [](Scalar a, Scalar b) { return subScalar(a, b); });
  }
  QzvSt multiply(const ParamBase* operand, ParamBase* result) const override {
    return arithmetic("multiply", operand, result, [](Scalar a, Scalar b) { return mulScalar(a, b); });
  }

  QzvSt getElt(const ParamBase* index, ParamBase* result) const override {
    if (index == nullptr || result == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (index->m_type != ParamType::INT) {
      return _QZV_ERROR(QZV_FAULT, "index parameter is not INT type in parameter extraction [{:s}]", m_name);
    }
    int i = 0;
    QzvSt st = index->getData(&i);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (i < 0 || i >= m_dataDim) return _QZV_ERROR(QZV_FAULT, "index is out of range in paramter [{:s}]", m_name);
    if (result->m_type != k_componentType) return kindMismatch("getElt", result);
    const Scalar component = m_data[i];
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

  V m_data;

private:
  static Scalar addScalar(Scalar a, Scalar b) {
    if constexpr (std::is_integral_v<Scalar>) return detail::wrapAdd(a, b); else return a + b;
  }
  static Scalar subScalar(Scalar a, Scalar b) {
    if constexpr (std::is_integral_v<Scalar>) return detail::wrapSub(a, b); else return a - b;
  }
  static Scalar mulScalar(Scalar a, Scalar b) {
    if constexpr (std::is_integral_v<Scalar>) return detail::wrapMul(a, b); else return a * b;
  }

  template <typename Op>
  QzvSt arithmetic(const char* fn, const ParamBase* operand, ParamBase* result, Op op) const {
    QzvSt st = checkOperands(fn, operand, result);
    if (st != QZV_OK) return st;
    if (operand->m_type != m_type) return kindMismatch(fn, operand);
    if (result->m_type != m_type) return kindMismatch(fn, result);
    V other;
    st = operand->getData(&other);
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    V out;
    for (int i = 0; i < k_dim; ++i) out[i] = op(m_data[i], other[i]);
    st = result->setData(static_cast<const void*>(&out));
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    return QZV_OK;
  }

  // Preconditions of the comparisons: same kind, argument with data, receiver with data.
  bool compareOperand(const ParamBase* param, V* data, const char* fn) const {
    const bool equality = fn[0] == 'e';
    if (param == nullptr || !sameType(param)) {
      _QZV_PARAM_CMP_FAULT_IN(fn, "sameType(param)", "not the same parameter type. local [{:s}], input [{:s}]",
                              typeText(), param ? paramTypeText(param->m_type) : std::string("null"));
      return false;
    }
    if (param->getData(data) != QZV_OK) {
      if (equality) {
        _QZV_PARAM_CMP_FAULT_IN(fn, "param->getData(&data) == QZV_OK", "failed to get data in parameter [{:s}]",
                                m_name);
      } else {
        _QZV_PARAM_CMP_FAULT_IN(fn, "param->getData(&data) == QZV_OK", "failed to get data");
      }
      return false;
    }
    if (!m_hasData) {
      if (equality) {
        _QZV_PARAM_CMP_FAULT_IN(fn, "m_hasData", "no data exist in parameter [{:s}]", m_name);
      } else {
        _QZV_PARAM_CMP_FAULT_IN(fn, "m_hasData", "Parameter [{:s}] has no data", m_name);
      }
      return false;
    }
    return true;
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

#pragma once
// Arrays of booleans, integers, reals and texts: a growable list of one
// element type. A new array holds data: the empty list.
#include <string>
#include <utility>
#include <vector>

#include "ParamArrayCommon.h"

namespace qzv {

template <typename T>
class ParamBaseArrayT : public ParamBase {
public:
  using ElementType = T;
  using ValueType = std::vector<T>;

  ParamBaseArrayT() {
    m_hasData = true;
    m_dataDim = 1;
    m_availableOperatorTypes = {ParamOperatorType::ELEMENT_GET,    ParamOperatorType::ELEMENT_SET,
                                ParamOperatorType::ELEMENT_ADD,    ParamOperatorType::ELEMENT_INSERT,
                                ParamOperatorType::ELEMENT_REMOVE, ParamOperatorType::ELEMENT_CLEAR};
  }

  int getArraySize() const override { return static_cast<int>(m_data.size()); }

  QzvSt getStreamData(std::stringstream* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    for (std::size_t i = 0; i < m_data.size(); ++i) {
      const T element = m_data[i];
      *out << element << ' ';
    }
    return QZV_OK;
  }

  // Reads values until the text ends or a token does not parse; the values
  // read before such a token are the new list. A token written as a non-finite
  // number (nan, inf, beyond a double's range) fails and leaves the list as it was.
  QzvSt loadStreamData(std::stringstream& in) override {
    std::vector<T> list;
    T value{};
    while (in >> value) list.push_back(value);
    if (!in.eof() && detail::nextTokenIsNonFinite(in)) {
      return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] refuses a value that is not a finite number", m_name);
    }
    m_data = std::move(list);
    m_hasData = true;
    return QZV_OK;
  }

  void resetData() override { m_data.clear(); }

  QzvSt getData(void* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    *static_cast<std::vector<T>*>(out) = m_data;
    return QZV_OK;
  }

  QzvSt setData(const void* in) override {
    if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
    const auto* list = static_cast<const std::vector<T>*>(in);
    if (list != &m_data) m_data = *list;
    m_hasData = true;
    return QZV_OK;
  }

  QzvSt setData(const ParamBase* src) override { return Ops::setData(*this, src); }
  QzvSt clone(const ParamBase* src) override { return Ops::clone(*this, src); }

  bool equalTo(const ParamBase* param) const override {
    std::vector<T> data;
    if (!Ops::equalOperand(*this, param, &data)) return false;
    if (data.size() != m_data.size()) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (!(m_data[i] == data[i])) return false;
    }
    return true;
  }

  QzvSt getElt(const ParamBase* index, ParamBase* result) const override {
    return Ops::getElt(*this, m_data, detail::arrayElementKind(m_type), index, result,
                       "index is out of range in parameter [{:s}]");
  }
  QzvSt setElt(const ParamBase* index, const ParamBase* value) override {
    return Ops::setElt(*this, m_data, detail::arrayElementKind(m_type), index, value);
  }
  QzvSt addElt(const ParamBase* value) override {
    return Ops::addElt(*this, m_data, detail::arrayElementKind(m_type), value);
  }
  QzvSt insertElt(const ParamBase* index, const ParamBase* value) override {
    return Ops::insertElt(*this, m_data, detail::arrayElementKind(m_type), index, value);
  }
  QzvSt removeElt(const ParamBase* index) override { return Ops::removeElt(*this, m_data, index); }
  QzvSt clearElt() override {
    m_data.clear();
    return QZV_OK;
  }

  std::vector<T> m_data;

protected:
  using Ops = detail::ArrayOps<T>;
};

class ParamArrayBool : public ParamBaseArrayT<bool> {
public:
  ParamArrayBool() { m_type = ParamType::ARRAY_BOOL; }
};

class ParamArrayInt : public ParamBaseArrayT<int> {
public:
  ParamArrayInt() {
    m_type = ParamType::ARRAY_INT;
    m_availableTCTypes = {TCType::LESS, TCType::GREATER};
  }
  bool greaterThan(const ParamBase* param) const override {
    int value = 0;
    if (!detail::orderOperand("greaterThan", *this, param, &value)) return false;
    for (int e : m_data) {
      if (e > value) return true;
    }
    return false;
  }
  bool lessThan(const ParamBase* param) const override {
    int value = 0;
    if (!detail::orderOperand("lessThan", *this, param, &value)) return false;
    for (int e : m_data) {
      if (e < value) return true;
    }
    return false;
  }
};

class ParamArrayDouble : public ParamBaseArrayT<double> {
public:
  ParamArrayDouble() {
    m_type = ParamType::ARRAY_DOUBLE;
    m_availableTCTypes = {TCType::LESS, TCType::GREATER};
  }
  bool equalTo(const ParamBase* param) const override {
    std::vector<double> data;
    if (!Ops::equalOperand(*this, param, &data)) return false;
    if (data.size() != m_data.size()) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (std::abs(m_data[i] - data[i]) > k_paramEqualTolerance) return false;
    }
    return true;
  }
  bool greaterThan(const ParamBase* param) const override {
    double value = 0.0;
    if (!detail::orderOperand("greaterThan", *this, param, &value)) return false;
    for (double e : m_data) {
      if (e > value) return true;
    }
    return false;
  }
  bool lessThan(const ParamBase* param) const override {
    double value = 0.0;
    if (!detail::orderOperand("lessThan", *this, param, &value)) return false;
    for (double e : m_data) {
      if (e < value) return true;
    }
    return false;
  }
};

class ParamArrayString : public ParamBaseArrayT<std::string> {
public:
  ParamArrayString() { m_type = ParamType::ARRAY_STRING; }
};

class ParamArrayType : public ParamBaseArrayT<std::string> {
public:
  ParamArrayType() { m_type = ParamType::ARRAY_TYPE; }
};

}  // namespace qzv

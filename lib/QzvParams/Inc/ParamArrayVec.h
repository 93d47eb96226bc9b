#pragma once
// Arrays of fixed-size numeric vectors (3, 4, 6, 7 reals; 2, 6 integers).
// A new array holds data: the empty list.
#include <vector>

#include "ParamArrayCommon.h"

namespace qzv {

template <typename V>
class ParamBaseArrayVecT : public ParamBase {
public:
  using ElementType = V;
  using ValueType = std::vector<V>;
  static constexpr int k_dim = V::RowsAtCompileTime;

  ParamBaseArrayVecT() {
    m_hasData = true;
    m_dataDim = k_dim;
    m_availableTCTypes = {TCType::LESS, TCType::GREATER};
    m_availableOperatorTypes = {ParamOperatorType::ELEMENT_GET,    ParamOperatorType::ELEMENT_SET,
                                ParamOperatorType::ELEMENT_ADD,    ParamOperatorType::ELEMENT_INSERT,
                                ParamOperatorType::ELEMENT_REMOVE, ParamOperatorType::ELEMENT_CLEAR};
  }

  int getArraySize() const override { return static_cast<int>(m_data.size()); }

  QzvSt getStreamData(std::stringstream* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    for (const V& v : m_data) detail::writeVector(*out, v);
    return QZV_OK;
  }

  // Reads whole vectors until the text ends or a number does not parse. A
  // count of numbers that is not a multiple of the vector size, or a token
  // written as a non-finite number, fails and leaves the array as it was.
  QzvSt loadStreamData(std::stringstream& in) override {
    std::vector<V> list;
    long count = 0;
    for (;;) {
      V v = V::Zero();
      if (!(in >> v[0])) break;
      ++count;
      bool complete = true;
      for (int i = 1; i < k_dim; ++i) {
        if (!(in >> v[i])) {
          complete = false;
          break;
        }
        ++count;
      }
      if (!complete) break;
      list.push_back(v);
    }
    if (!in.eof() && detail::nextTokenIsNonFinite(in)) {
      return _QZV_ERROR(QZV_FAULT, "parameter [{}] refuses a value that is not a finite number", m_name);
    }
    if (count % k_dim != 0) {
      return _QZV_ERROR(QZV_FAULT, "the data size should be multiples of [{}] in data type [{}]", m_dataDim,
                        paramTypeText(m_type));
    }
    m_data = std::move(list);
    m_hasData = true;
    return QZV_OK;
  }

  void resetData() override { m_data.clear(); }

  QzvSt getData(void* out) const override {
    if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
    *static_cast<std::vector<V>*>(out) = m_data;
    return QZV_OK;
  }

  QzvSt setData(const void* in) override {
    if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
    const auto* list = static_cast<const std::vector<V>*>(in);
    if (list != &m_data) m_data = *list;
    m_hasData = true;
    return QZV_OK;
  }

  QzvSt setData(const ParamBase* src) override { return Ops::setData(*this, src); }
  QzvSt clone(const ParamBase* src) override { return Ops::clone(*this, src); }

  bool equalTo(const ParamBase* param) const override {
    std::vector<V> data;
    if (!Ops::equalOperand(*this, param, &data)) return false;
    if (data.size() != m_data.size()) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (!detail::vectorsEqual(m_data[i], data[i])) return false;
    }
    return true;
  }

  // True when some component of some element is greater than the same component of the argument vector.
  bool greaterThan(const ParamBase* param) const override {
    V value;
    if (!detail::orderOperand("greaterThan", *this, param, &value)) return false;
    for (const V& e : m_data) {
      if (detail::anyComponentGreater(e, value)) return true;
    }
    return false;
  }

  bool lessThan(const ParamBase* param) const override {
    V value;
    if (!detail::orderOperand("lessThan", *this, param, &value)) return false;
    for (const V& e : m_data) {
      if (detail::anyComponentLess(e, value)) return true;
    }
    return false;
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

  std::vector<V> m_data;

protected:
  using Ops = detail::ArrayOps<V>;
};

class ParamArrayVec3d : public ParamBaseArrayVecT<ParamVector3d> {
public:
  ParamArrayVec3d() { m_type = ParamType::ARRAY_VEC_3d; }
};
class ParamArrayVec4d : public ParamBaseArrayVecT<ParamVector4d> {
public:
  ParamArrayVec4d() { m_type = ParamType::ARRAY_VEC_4d; }
};
class ParamArrayVec6d : public ParamBaseArrayVecT<ParamVector6d> {
public:
  ParamArrayVec6d() { m_type = ParamType::ARRAY_VEC_6d; }
};
class ParamArrayVec7d : public ParamBaseArrayVecT<ParamVector7d> {
public:
  ParamArrayVec7d() { m_type = ParamType::ARRAY_VEC_7d; }
};
class ParamArrayVec2i : public ParamBaseArrayVecT<ParamVector2i> {
public:
  ParamArrayVec2i() { m_type = ParamType::ARRAY_VEC_2i; }
};
class ParamArrayVec6i : public ParamBaseArrayVecT<ParamVector6i> {
public:
  ParamArrayVec6i() { m_type = ParamType::ARRAY_VEC_6i; }
};

}  // namespace qzv

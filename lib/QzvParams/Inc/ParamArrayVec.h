#pragma once
// Arrays of fixed-size numeric vectors (3, 4, 6, 7 reals; 2, 6 integers).
// A new array holds data: the empty list.
#include <vector>

#include "ParamArrayCommon.h"

namespace qzv {

template <typename V>
class ParamBaseArrayVecT : public ParamArrayOfT<V> {
public:
  using ValueType = std::vector<V>;
  using ParamArrayOfT<V>::m_data;
  static constexpr int k_dim = V::RowsAtCompileTime;

  ParamBaseArrayVecT() {
    this->m_dataDim = k_dim;
    this->m_availableTCTypes = {TCType::LESS, TCType::GREATER};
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
      return _QZV_ERROR(QZV_FAULT, "parameter [{}] refuses a value that is not a finite number", this->m_name);
    }
    if (count % k_dim != 0) {
      return _QZV_ERROR(QZV_FAULT, "the data size should be multiples of [{}] in data type [{}]", this->m_dataDim,
                        paramTypeText(this->m_type));
    }
    m_data = std::move(list);
    this->m_hasData = true;
    return QZV_OK;
  }

  // True when some component of some element is greater than the same component of the argument vector.
  bool greaterThan(const ParamBase* param) const override {
    return this->anyElement("greaterThan", param, [](const V& e, const V& v) { return detail::anyComponentGreater(e, v); });
  }

  bool lessThan(const ParamBase* param) const override {
    return this->anyElement("lessThan", param, [](const V& e, const V& v) { return detail::anyComponentLess(e, v); });
  }

protected:
  void writeData(std::stringstream& out) const override {
    for (const V& v : m_data) detail::writeVector(out, v);
  }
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

#pragma once
// Arrays of booleans, integers, reals and texts: a growable list of one
// element type. A new array holds data: the empty list.
#include <string>
#include <utility>
#include <vector>

#include "ParamArrayCommon.h"

namespace qzv {

template <typename T>
class ParamBaseArrayT : public ParamArrayOfT<T> {
public:
  using ValueType = std::vector<T>;
  using ParamArrayOfT<T>::m_data;

  ParamBaseArrayT() { this->m_dataDim = 1; }

  // Reads values until the text ends or a token does not parse; the values
  // read before such a token are the new list. A token written as a non-finite
  // number (nan, inf, beyond a double's range) fails and leaves the list as it was.
  QzvSt loadStreamData(std::stringstream& in) override {
    std::vector<T> list;
    T value{};
    while (in >> value) list.push_back(value);
    return detail::acceptList(*this, in, std::move(list), &m_data);
  }

protected:
  void writeData(std::stringstream& out) const override {
    for (std::size_t i = 0; i < m_data.size(); ++i) {
      const T element = m_data[i];
      out << element << ' ';
    }
  }
};

// Arrays of numbers, ordered against one number: true when some element is
// greater (less) than it.
template <typename T>
class ParamBaseArrayNumberT : public ParamBaseArrayT<T> {
public:
  ParamBaseArrayNumberT() { this->m_availableTCTypes = {TCType::LESS, TCType::GREATER}; }
  bool greaterThan(const ParamBase* param) const override {
    return this->anyElement("greaterThan", param, [](T e, T value) { return e > value; });
  }
  bool lessThan(const ParamBase* param) const override {
    return this->anyElement("lessThan", param, [](T e, T value) { return e < value; });
  }
};

class ParamArrayBool : public ParamBaseArrayT<bool> {
public:
  ParamArrayBool() { m_type = ParamType::ARRAY_BOOL; }
};

class ParamArrayInt : public ParamBaseArrayNumberT<int> {
public:
  ParamArrayInt() { m_type = ParamType::ARRAY_INT; }
};

class ParamArrayDouble : public ParamBaseArrayNumberT<double> {
public:
  ParamArrayDouble() { m_type = ParamType::ARRAY_DOUBLE; }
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

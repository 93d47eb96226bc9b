#pragma once
// Operations shared by every array kind (scalar, text, vector, pose and
// coordinate arrays): element access by an INT index parameter and copying
// from another parameter. The element travels through a single-value
// parameter of the array's element kind.
#include <string>
#include <utility>
#include <vector>

#include "ParamData.h"

namespace qzv {

class QzvFrame;
struct QzvCoordinate;

namespace detail {

// True when a single-value parameter of kind t can carry one element of an
// array whose element kind is eltKind (any text kind for text elements).
inline bool elementKindFits(ParamType eltKind, ParamType t) {
  return isTextParamType(eltKind) ? isTextParamType(t) : t == eltKind;
}

// The element equality of the array kinds: texts, flags and integers alike,
// reals within the tolerance (a NaN equals nothing, as for the single values
// and the vectors), vectors component by component, poses and coordinates as
// their single-value kinds compare them.
inline bool arrayElementEqual(double a, double b) { return std::abs(a - b) <= k_paramEqualTolerance; }
template <typename S, int R>
bool arrayElementEqual(const Eigen::Matrix<S, R, 1>& a, const Eigen::Matrix<S, R, 1>& b) {
  return vectorsEqual(a, b);
}
bool arrayElementEqual(const QzvFrame& a, const QzvFrame& b);
bool arrayElementEqual(const QzvCoordinate& a, const QzvCoordinate& b);
template <typename T>
bool arrayElementEqual(const T& a, const T& b) {
  return a == b;
}

// The end of reading a list from a text: a token that spells a non-finite
// number where the list stopped refuses the whole text; otherwise the list
// read is the parameter's value.
template <typename E>
QzvSt acceptList(ParamBase& self, std::stringstream& in, std::vector<E>&& list, std::vector<E>* data) {
  if (!in.eof() && nextTokenIsNonFinite(in)) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] refuses a value that is not a finite number", self.m_name);
  }
  *data = std::move(list);
  self.m_hasData = true;
  return QZV_OK;
}

template <typename E>
struct ArrayOps {
  using List = std::vector<E>;

  static QzvSt elementMismatch(const char* fn, const ParamBase& self, const ParamBase* other) {
    return _QZV_ERROR_IN(fn, QZV_FAULT,
                         "parameter [{:s}] of type [{:s}] cannot carry an element of parameter [{:s}] ({:s})",
                         other->m_name, paramTypeText(other->m_type), self.m_name, paramTypeText(self.m_type));
  }

  // One element out of a single-value parameter that can carry it.
  static QzvSt elementOf(const char* fn, const ParamBase& self, ParamType eltKind, const ParamBase* value, E* out) {
    if (!elementKindFits(eltKind, value->m_type)) return elementMismatch(fn, self, value);
    const QzvSt st = value->getData(out);
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    return QZV_OK;
  }

  // The element a value carries, put at the position an index names among the
  // elements: over the element there (setElt) or before it (insertElt).
  static QzvSt putAt(const char* fn, const ParamBase& self, List& data, ParamType eltKind, const ParamBase* index,
                     const ParamBase* value, bool insert) {
    if (index == nullptr || value == nullptr) return _QZV_ERROR_IN(fn, QZV_FAULT);
    std::size_t at = 0;
    QzvSt st = indexIn(fn, self, index, data.size(), "index is out of range in parameter [{:s}]", &at);
    if (st != QZV_OK) return st;
    E element{};
    st = elementOf(fn, self, eltKind, value, &element);
    if (st != QZV_OK) return st;
    if (insert) {
      data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), std::move(element));
    } else {
      data[at] = std::move(element);
    }
    return QZV_OK;
  }

  static QzvSt getElt(const ParamBase& self, const List& data, ParamType eltKind, const ParamBase* index,
                      ParamBase* out, const char* rangeFormat) {
    if (index == nullptr || out == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::size_t at = 0;
    QzvSt st = indexIn(__func__, self, index, data.size(), rangeFormat, &at);
    if (st != QZV_OK) return st;
    if (!elementKindFits(eltKind, out->m_type)) return elementMismatch(__func__, self, out);
    const E element = data[at];
    st = out->setData(static_cast<const void*>(&element));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  static QzvSt setElt(const ParamBase& self, List& data, ParamType eltKind, const ParamBase* index,
                      const ParamBase* value) {
    return putAt(__func__, self, data, eltKind, index, value, false);
  }

  static QzvSt addElt(const ParamBase& self, List& data, ParamType eltKind, const ParamBase* value) {
    if (value == nullptr) return _QZV_ERROR(QZV_FAULT, "value pointer is null for parameter [{:s}]", self.m_name);
    E element{};
    const QzvSt st = elementOf(__func__, self, eltKind, value, &element);
    if (st != QZV_OK) return st;
    data.push_back(std::move(element));
    return QZV_OK;
  }

  // Only an existing position: appending is addElt's job.
  static QzvSt insertElt(const ParamBase& self, List& data, ParamType eltKind, const ParamBase* index,
                         const ParamBase* value) {
    return putAt(__func__, self, data, eltKind, index, value, true);
  }

  static QzvSt removeElt(const ParamBase& self, List& data, const ParamBase* index) {
    if (index == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::size_t at = 0;
    const QzvSt st = indexIn(__func__, self, index, data.size(), "index is out of range in parameters [{:s}]", &at);
    if (st != QZV_OK) return st;
    data.erase(data.begin() + static_cast<std::ptrdiff_t>(at));
    return QZV_OK;
  }
};

}  // namespace detail

// What every array kind shares: a list of elements of one type that a new
// array already holds (the empty list), element access by an INT index
// parameter, equality element by element, and ordering against one value of
// the element kind (true when some element fits the test).
template <typename E>
class ParamArrayOfT : public ParamValueT<std::vector<E>> {
public:
  using ElementType = E;
  using ParamValueT<std::vector<E>>::m_data;

  ParamArrayOfT() {
    this->m_hasData = true;
    this->m_availableOperatorTypes = {ParamOperatorType::ELEMENT_GET,    ParamOperatorType::ELEMENT_SET,
                                      ParamOperatorType::ELEMENT_ADD,    ParamOperatorType::ELEMENT_INSERT,
                                      ParamOperatorType::ELEMENT_REMOVE, ParamOperatorType::ELEMENT_CLEAR};
  }

  int getArraySize() const override { return static_cast<int>(m_data.size()); }
  void resetData() override { m_data.clear(); }

  bool equalTo(const ParamBase* param) const override {
    std::vector<E> data;
    if (!this->comparable("equalTo", param, &data, detail::k_equalityReports)) return false;
    if (data.size() != m_data.size()) return false;
    const std::vector<E>& other = data;
    for (std::size_t i = 0; i < other.size(); ++i) {
      if (!detail::arrayElementEqual(m_data[i], other[i])) return false;
    }
    return true;
  }

  QzvSt getElt(const ParamBase* index, ParamBase* result) const override {
    return Ops::getElt(*this, m_data, elementKind(), index, result, "index is out of range in parameter [{:s}]");
  }
  QzvSt setElt(const ParamBase* index, const ParamBase* value) override {
    return Ops::setElt(*this, m_data, elementKind(), index, value);
  }
  QzvSt addElt(const ParamBase* value) override { return Ops::addElt(*this, m_data, elementKind(), value); }
  QzvSt insertElt(const ParamBase* index, const ParamBase* value) override {
    return Ops::insertElt(*this, m_data, elementKind(), index, value);
  }
  QzvSt removeElt(const ParamBase* index) override { return Ops::removeElt(*this, m_data, index); }
  QzvSt clearElt() override {
    m_data.clear();
    return QZV_OK;
  }

protected:
  using Ops = detail::ArrayOps<E>;

  ParamType elementKind() const { return detail::arrayElementKind(this->m_type); }

  // True when test(element, value) holds for some element, value being the
  // argument of the array's bound kind.
  template <typename Test>
  bool anyElement(const char* fn, const ParamBase* param, Test test) const {
    E value{};
    if (!detail::compareOperand(fn, *this, _GetBoundDataType(this->m_type), param, &value,
                                detail::k_elementOrderReports)) {
      return false;
    }
    for (const E& e : m_data) {
      if (test(e, value)) return true;
    }
    return false;
  }
};

// Arrays of poses and of coordinates: the elements' texts one after another.
// Reading takes whole elements until the text ends or a word that is not a
// number starts the next one; an element cut short fails and leaves the array
// as it was.
template <typename E>
class ParamPoseArrayT : public ParamArrayOfT<E> {
public:
  QzvSt loadStreamData(std::stringstream& in) override;

protected:
  void writeData(std::stringstream& out) const override;
};

}  // namespace qzv

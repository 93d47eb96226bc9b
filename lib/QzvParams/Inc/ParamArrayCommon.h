#pragma once
// Operations shared by every array kind (scalar, text, vector, pose and
// coordinate arrays): element access by an INT index parameter and copying
// from another parameter. The element travels through a single-value
// parameter of the array's element kind.
#include <string>
#include <utility>
#include <vector>

#include "ParamData.h"

namespace qzv::detail {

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

// True when a single-value parameter of kind t can carry one element of an
// array whose element kind is eltKind (any text kind for text elements).
inline bool elementKindFits(ParamType eltKind, ParamType t) {
  return isTextParamType(eltKind) ? isTextParamType(t) : t == eltKind;
}

template <typename E>
struct ArrayOps {
  using List = std::vector<E>;

  static QzvSt elementMismatch(const char* fn, const ParamBase& self, const ParamBase* other) {
    return _QZV_ERROR_IN(fn, QZV_FAULT,
                         "parameter [{:s}] of type [{:s}] cannot carry an element of parameter [{:s}] ({:s})",
                         other->m_name, paramTypeText(other->m_type), self.m_name, paramTypeText(self.m_type));
  }

  static QzvSt indexNotInt(const char* fn, const ParamBase& self) {
    return _QZV_ERROR_IN(fn, QZV_FAULT, "index parameter is not INT type in parameter extraction [{:s}]",
                         self.m_name);
  }

  static QzvSt getElt(const ParamBase& self, const List& data, ParamType eltKind, const ParamBase* index,
                      ParamBase* out, const char* rangeFormat) {
    if (index == nullptr || out == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (index->m_type != ParamType::INT) return indexNotInt(__func__, self);
    int i = 0;
    QzvSt st = index->getData(&i);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (i < 0 || static_cast<std::size_t>(i) >= data.size()) return _QZV_ERROR(QZV_FAULT, rangeFormat, self.m_name);
    if (!elementKindFits(eltKind, out->m_type)) return elementMismatch(__func__, self, out);
    const E element = data[static_cast<std::size_t>(i)];
    st = out->setData(static_cast<const void*>(&element));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  static QzvSt setElt(const ParamBase& self, List& data, ParamType eltKind, const ParamBase* index,
                      const ParamBase* value) {
    if (index == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (index->m_type != ParamType::INT) return indexNotInt(__func__, self);
    int i = 0;
    QzvSt st = index->getData(&i);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (i < 0 || static_cast<std::size_t>(i) >= data.size()) {
      return _QZV_ERROR(QZV_FAULT, "index is out of range in parameter [{:s}]", self.m_name);
    }
    if (!elementKindFits(eltKind, value->m_type)) return elementMismatch(__func__, self, value);
    E element{};
    st = value->getData(&element);
    if (st != QZV_OK) return _QZV_ERROR(st);
    data[static_cast<std::size_t>(i)] = std::move(element);
    return QZV_OK;
  }

  static QzvSt addElt(const ParamBase& self, List& data, ParamType eltKind, const ParamBase* value) {
    if (value == nullptr) return _QZV_ERROR(QZV_FAULT, "value pointer is null for parameter [{:s}]", self.m_name);
    if (!elementKindFits(eltKind, value->m_type)) return elementMismatch(__func__, self, value);
    E element{};
    const QzvSt st = value->getData(&element);
    if (st != QZV_OK) return _QZV_ERROR(st);
    data.push_back(std::move(element));
    return QZV_OK;
  }

  static QzvSt insertElt(const ParamBase& self, List& data, ParamType eltKind, const ParamBase* index,
                         const ParamBase* value) {
    if (index == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (index->m_type != ParamType::INT) return indexNotInt(__func__, self);
    int i = 0;
    QzvSt st = index->getData(&i);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Only an existing position: appending is addElt's job.
    if (i < 0 || static_cast<std::size_t>(i) >= data.size()) {
      return _QZV_ERROR(QZV_FAULT, "index is out of range in parameter [{:s}]", self.m_name);
    }
    if (!elementKindFits(eltKind, value->m_type)) return elementMismatch(__func__, self, value);
    E element{};
    st = value->getData(&element);
    if (st != QZV_OK) return _QZV_ERROR(st);
    data.insert(data.begin() + i, std::move(element));
    return QZV_OK;
  }

  static QzvSt removeElt(const ParamBase& self, List& data, const ParamBase* index) {
    if (index == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (index->m_type != ParamType::INT) return indexNotInt(__func__, self);
    int i = 0;
    const QzvSt st = index->getData(&i);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (i < 0 || static_cast<std::size_t>(i) >= data.size()) {
      return _QZV_ERROR(QZV_FAULT, "index is out of range in parameters [{:s}]", self.m_name);
    }
    data.erase(data.begin() + i);
    return QZV_OK;
  }

  // setData from a parameter of the same kind; the name is kept.
  static QzvSt setData(ParamBase& self, const ParamBase* src) {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != self.m_type) return _QZV_ERROR(QZV_FAULT, "parameter type is not consistent");
    List tmp;
    QzvSt st = src->getData(&tmp);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = self.setData(static_cast<const void*>(&tmp));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  // clone: name and data state of a parameter of the same kind.
  static QzvSt clone(ParamBase& self, const ParamBase* src) {
    if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
    if (src->m_type != self.m_type) return _QZV_ERROR(QZV_FAULT, "parameter type is not consistent");
    self.m_name = src->m_name;
    self.m_hasData = false;
    if (!src->m_hasData) return QZV_OK;
    List tmp;
    QzvSt st = src->getData(&tmp);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = self.setData(static_cast<const void*>(&tmp));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  // Preconditions of array equality; fills data with the argument's list.
  static bool equalOperand(const ParamBase& self, const ParamBase* param, List* data) {
    const char* fn = "equalTo";
    if (param == nullptr || !self.sameType(param)) {
      _QZV_PARAM_CMP_FAULT_IN(fn, "sameType(param)", "not the same parameter type. local [{:s}], input [{:s}]",
                              paramTypeText(self.m_type), param ? paramTypeText(param->m_type) : std::string("null"));
      return false;
    }
    if (param->getData(data) != QZV_OK) {
      _QZV_PARAM_CMP_FAULT_IN(fn, "param->getData(&data) == QZV_OK", "failed to get data in parameter [{:s}]",
                              self.m_name);
      return false;
    }
    if (!self.m_hasData) {
      _QZV_PARAM_CMP_FAULT_IN(fn, "m_hasData", "no data exist in parameter [{:s}]", self.m_name);
      return false;
    }
    return true;
  }
};

// Preconditions of an array ordering against one value of the element kind.
template <typename T>
inline bool orderOperand(const char* fn, const ParamBase& self, const ParamBase* param, T* data) {
  const ParamType eltType = _GetBoundDataType(self.m_type);
  if (param == nullptr || eltType != param->m_type) {
    _QZV_PARAM_CMP_FAULT_IN(fn, "eltType == param->m_type", "not the same parameter type. local [{:s}], input [{:s}]",
                            paramTypeText(eltType), param ? paramTypeText(param->m_type) : std::string("null"));
    return false;
  }
  if (param->getData(data) != QZV_OK) {
    _QZV_PARAM_CMP_FAULT_IN(fn, "param->getData(&data) == QZV_OK", "failed to get data");
    return false;
  }
  if (!self.m_hasData) {
    _QZV_PARAM_CMP_FAULT_IN(fn, "m_hasData", "Parameter [{}] has no data", self.m_name);
    return false;
  }
  return true;
}

}  // namespace qzv::detail

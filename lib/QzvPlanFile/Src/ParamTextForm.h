#pragma once
// Helpers shared by the plan converter and the global-variable file: the text
// form of a parameter value as file tokens, and the creation of value objects.
#include <memory>
#include <sstream>
#include <string>

#include "ParamConfig.h"
#include "ParamFactory.h"
#include "ProtoPlanParams.pb.h"
#include "QzvNameTables.h"

namespace qzv::planfile {

// Appends the white-space separated tokens of the value's text form as data entries.
inline QzvSt appendValueTokens(const ParamBase& value, proto::ProtoParams* out) {
  std::stringstream ss;
  if (value.getStreamData(&ss) != QZV_OK) return QZV_FAULT;
  std::string token;
  while (ss >> token) out->add_data(token);
  return QZV_OK;
}

inline bool isCoordType(ParamType t) { return t == ParamType::COORD || t == ParamType::ARRAY_COORD; }

// A new empty value object of the type, or null for a type outside the table.
inline std::shared_ptr<ParamBase> createValue(ParamType type) {
  return std::shared_ptr<ParamBase>(ParamFactory::getInstance().createParam(type));
}

template <std::size_t N>
std::string nameOf(const NameTable<N>& table, std::int64_t value) {
  return std::string(_EnumName(table, value));
}

// The name, module, type and category of a parameter into its file entry.
inline void writeParamHead(const ParamConfig& param, proto::ProtoParams* out) {
  if (!param.m_name.empty()) out->set_name(param.m_name);
  if (!param.m_moduleName.empty()) out->set_module_name(param.m_moduleName);
  out->set_type(nameOf(ParamTypeName, _EnumValue(param.m_type)));
  out->set_category(nameOf(ParamCategoryName, _EnumValue(param.m_category)));
}

// The name, module, category (an unknown one is UNKNOWN, with a warning) and
// type of a file entry. An entry of an unknown type has no value object and is
// refused; `what` names the kind of entry in the report.
inline QzvSt readParamHead(const proto::ProtoParams& in, ParamConfig* param, const char* what) {
  param->m_name = in.name();
  param->m_moduleName = in.module_name();
  const std::int32_t category = _FindNameSlot(ParamCategoryName, in.category());
  if (category <= 0) {
    param->m_category = ParamCategory::UNKNOWN;
    _QZV_WARNING("failed to get the category [{:s}] in parameter [{:s}]", in.category(), in.name());
  } else {
    param->m_category = static_cast<ParamCategory>(category);
  }
  const std::int32_t type = _FindNameSlot(ParamTypeName, in.type());
  if (type < 0) {
    param->m_type = static_cast<ParamType>(-1);
    param->m_data.reset();
    (void)_QZV_ERROR(QZV_FAULT, "cannot find the parameter type {:s}", in.type());
    _QZV_WARNING("failed to get the type [{:s}] in parameter [{:s}]", in.type(), in.name());
    return _QZV_ERROR(QZV_FAULT, "{:s} [{}] has an unknown type and is refused", what, in.name());
  }
  param->m_type = static_cast<ParamType>(type);
  return QZV_OK;
}

}  // namespace qzv::planfile

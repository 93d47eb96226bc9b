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

}  // namespace qzv::planfile

#pragma once
// Helpers of the parameter model over the shared name tables: the texts of
// parameter kinds, categories, trigger-condition kinds and coordinate types.
#include <cstdint>
#include <string>

#include "QzvNameTables.h"

namespace qzv {

inline constexpr int k_paramTypeCount = 29;
inline constexpr int k_coordTypeCount = 9;

// Texts of the enumerations. A value without an entry gives a text naming its number.
std::string paramTypeText(ParamType type);
std::string paramCategoryText(ParamCategory category);
std::string tcTypeText(TCType type);
std::string coordTypeText(CoordinateType type);
// Value of a coordinate-type text (exact match); false when no entry has that text.
bool coordTypeFromText(const std::string& text, CoordinateType* type);

inline bool isValidParamType(ParamType type) {
  const int v = static_cast<int>(type);
  return v >= 0 && v < k_paramTypeCount;
}

// The five kinds whose value is one text.
inline bool isTextParamType(ParamType type) {
  return type == ParamType::STRING || type == ParamType::OBJNAME || type == ParamType::TYPE ||
         type == ParamType::FILE || type == ParamType::MSG;
}

}  // namespace qzv

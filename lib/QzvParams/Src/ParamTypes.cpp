/*
 * Turns parameter enums into display text and back by using the numeric value of the enum as an
 * index into a name table, so a table must list its names in the order of the enum values.
 */
#include "ParamTypes.h"

#include <string_view>

#include <fmt/format.h>

namespace qzv {

namespace {
template <std::size_t N, class E>
std::string textOf(const NameTable<N>& table, E value) {
  const std::int64_t v = _EnumValue(value);
  // With three names, value 2 gives the last one, while 3 and -1 fall through to "<3>" and "<-1>".
  if (v >= 0 && v < static_cast<std::int64_t>(N)) return std::string(table[static_cast<std::size_t>(v)]);
  return fmt::format("<{}>", v);
}
}  // namespace

std::string paramTypeText(ParamType type) { return textOf(ParamTypeName, type); }
std::string paramCategoryText(ParamCategory category) { return textOf(ParamCategoryName, category); }
std::string tcTypeText(TCType type) { return textOf(TCTypeName, type); }
std::string coordTypeText(CoordinateType type) { return textOf(CoordTypeName, type); }

bool coordTypeFromText(const std::string& text, CoordinateType* type) {
  const std::int32_t slot = _FindNameSlot(CoordTypeName, std::string_view(text));
  if (slot < 0) return false;
  if (type != nullptr) *type = static_cast<CoordinateType>(slot);
  return true;
}

}  // namespace qzv

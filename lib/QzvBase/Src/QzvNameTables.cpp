// Reports of the name-table readers.
#include "QzvNameTables.h"

namespace qzv::detail {

// Returns the status of _QZV_ERROR, so a reader can report and return in one statement; the quotes
// keep an empty text visible.
QzvSt reportUnknownName(std::string_view tableName, std::string_view text) {
  return _QZV_ERROR(QZV_FAULT, "\"{}\" is not a name in {}", std::string(text), std::string(tableName));
}

QzvSt reportUnknownValue(std::string_view tableName, std::int64_t value) {
  return _QZV_ERROR(QZV_FAULT, "value {} has no name in {}", value, std::string(tableName));
}

}  // namespace qzv::detail

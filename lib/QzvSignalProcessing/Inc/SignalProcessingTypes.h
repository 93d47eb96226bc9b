#pragma once
// Enumerations of the signal-processing library. The cut-off choices and the
// excitation method enumerations live with their name tables in the foundation.
#include <cstdint>

#include "QzvNameTables.h"

namespace qzv {

// Order of a Butterworth filter; other values are refused by the filters.
enum FilterOrderType : std::int32_t {
  FIRST_ORDER = 1,
  SECOND_ORDER = 2,
};

}  // namespace qzv

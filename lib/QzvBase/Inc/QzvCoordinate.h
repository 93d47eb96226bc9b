#pragma once
// A pose together with the frame it is expressed in, named by a coordinate
// type and a reference name; the value of COORD parameters.
#include <string>

#include "QzvFrame.h"
#include "QzvNameTables.h"

namespace qzv {

struct QzvCoordinate {
  QzvFrame frame;                                    // pose relative to the reference
  CoordinateType coordType = CoordinateType::UNKNOWN;  // kind of reference
  std::string coordRef = "UNKNOWN";                  // name of the reference
};

}  // namespace qzv

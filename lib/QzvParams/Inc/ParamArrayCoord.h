#pragma once
// ARRAY_COORD parameters: a list of coordinates. A new array holds data: the empty list.
#include <vector>

#include "ParamArrayCommon.h"
#include "QzvCoordinate.h"

namespace qzv {

extern template class ParamPoseArrayT<QzvCoordinate>;

class ParamArrayCoord : public ParamPoseArrayT<QzvCoordinate> {
public:
  using ValueType = std::vector<QzvCoordinate>;

  ParamArrayCoord();
  QzvSt getElt(const ParamBase* index, ParamBase* result) const override;
};

}  // namespace qzv

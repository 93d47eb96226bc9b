#pragma once
// ARRAY_POSE parameters: a list of poses. A new array holds data: the empty list.
#include <vector>

#include "ParamArrayCommon.h"
#include "QzvFrame.h"

namespace qzv {

extern template class ParamPoseArrayT<QzvFrame>;

class ParamArrayPose : public ParamPoseArrayT<QzvFrame> {
public:
  using ValueType = std::vector<QzvFrame>;

  ParamArrayPose();
};

}  // namespace qzv

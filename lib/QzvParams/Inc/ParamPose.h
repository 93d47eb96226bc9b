#pragma once
// POSE parameters: a rigid pose (QzvFrame). Text form: x y z in metres and the
// stored rotations about X, Y and Z in degrees.
#include "ParamPoseBase.h"

namespace qzv {

class ParamPose : public ParamPoseBaseT<QzvFrame, detail::PoseTexts> {
public:
  ParamPose();
};

}  // namespace qzv

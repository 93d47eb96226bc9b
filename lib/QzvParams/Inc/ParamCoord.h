#pragma once
// COORD parameters: a pose with its reference frame (QzvCoordinate). Text
// form: the six numbers of a pose, the coordinate type and the reference name;
// the results of its operations keep the coordinate type and reference name.
#include "ParamPoseBase.h"

namespace qzv {

class ParamCoord : public ParamPoseBaseT<QzvCoordinate, detail::CoordTexts> {
public:
  ParamCoord();
};

}  // namespace qzv

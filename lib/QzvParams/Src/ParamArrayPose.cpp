#include "ParamArrayPose.h"

namespace qzv {

ParamArrayPose::ParamArrayPose() {
  m_type = ParamType::ARRAY_POSE;
  m_dataDim = 7;
}

}  // namespace qzv

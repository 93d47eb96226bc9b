#include "ParamPose.h"

namespace qzv {

ParamPose::ParamPose() {
  m_type = ParamType::POSE;
  m_dataDim = 7;
}

}  // namespace qzv

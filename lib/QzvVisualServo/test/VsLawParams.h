#pragma once
// The object-motion bounds and noise levels that the laws' tests and benchmark
// run the tracking laws (VisualTrack and the eye-in-hand and PnP laws on it) with.
#include "VisualTrack.h"

namespace qzv::vstest {

inline void setTrackingParams(VisualTrack& law) {
  law.m_objVel = 0.5;
  law.m_objWVel = 1.0;
  law.m_objVelCov = 0.05;
  law.m_objWVelCov = 0.1;
  law.m_detectPosCov = 0.001;
  law.m_detectOriCov = 0.005;
}

}  // namespace qzv::vstest

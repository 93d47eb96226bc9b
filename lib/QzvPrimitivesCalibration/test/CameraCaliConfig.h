#pragma once
// The global camera calibration macro as its test and the sensor calibration
// benchmark run it: its configuration (inputs, the Hold and MoveL children) and
// the children's generators in the primitive factory.
#include <string>
#include <utility>
#include <vector>

#include "CPrimitiveHold.h"
#include "CPrimitiveMoveL.h"
#include "MoveLTestConfig.h"
#include "PrimitiveFactory.h"
#include "PtMotionTestUtil.h"

namespace qzv::calitest {

inline PtConfigParams globalCameraConfig() {
  PtConfigParams c = pttest::ptConfig("calibrateGlobal", "CALI_GLOBAL_CAMERA");
  for (auto [n, t] : std::vector<std::pair<std::string, ParamType>>{{"ifWaitFeedback", ParamType::BOOL},
                                                                    {"holdTimeLength", ParamType::DOUBLE},
                                                                    {"camId", ParamType::STRING},
                                                                    {"rotationCenter", ParamType::COORD},
                                                                    {"rotationShift", ParamType::VEC_3d},
                                                                    {"sampleNum", ParamType::INT}}) {
    c.m_inputParamConfigs.push_back(pttest::inputCfg(n, t));
  }
  c.m_subPtConfigs.push_back(pttest::holdConfig());
  c.m_subPtConfigs.push_back(pttest::moveLConfig());
  return c;
}

/// Registers "Hold" and "MoveL" with the primitive factory unless they are there already.
inline void registerCameraChildren() {
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  if (!f.hasGenerator("Hold")) {
    (void)f.registerGenerator("Hold", [] { return static_cast<CPrimitiveBase*>(new CPrimitiveHold()); },
                              QzvPtClass::PT_CLASS_PRIMITIVE);
  }
  if (!f.hasGenerator("MoveL")) {
    (void)f.registerGenerator("MoveL", [] { return static_cast<CPrimitiveBase*>(new CPrimitiveMoveL()); },
                              QzvPtClass::PT_CLASS_PRIMITIVE);
  }
}

}  // namespace qzv::calitest

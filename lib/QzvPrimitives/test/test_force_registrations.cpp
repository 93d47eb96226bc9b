// Takes in the registration list of the contact and force primitives once for
// the whole test binary and checks the public names and type names.
#include <gtest/gtest.h>

#include "PrimitiveFactory.h"
#include "QzvPrimitivesForceRegistrations.h"

namespace qzv {
namespace {

TEST(ForceRegistrations, EveryPublicNameCreatesItsClassWithItsTypeName) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"CartFloating", "CARTFLOATING"},
      {"CartFloatingSoft", "CARTFLOATINGSOFT"},
      {"CartImpedanceFloating", "CARTIMPEDANCEFLOATING"},
      {"cartAdmit", "CART_ADMIT"},
      {"posAdmit", "POS_ADMIT"},
      {"floating", "FLOATING"},
      {"floatingSoft", "FLOATINGSOFT"},
      {"forceCtrl", "FORCE_CTRL"},
      {"intJntCtrl", "INTERACTIVE_JNTCTRL"},
      {"forceWaveForm", "FORCE_WAVEFORM"},
      {"forceWaveFormImpedanceOpenLoop", "FORCE_WAVEFORM"},
      {"forceWaveFormImpedanceCloseLoop", "FORCE_WAVEFORM"},
      {"Massage", "FORCE_WAVEFORM"},
      {"exeForceSensor", "EXE_FORCESENSOR"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CPrimitiveBase> p = PrimitiveFactory::getInstance().createPrimitive(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getTypeName(), c.type) << c.name;
    EXPECT_EQ(PrimitiveFactory::getInstance().getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE) << c.name;
  }
}

}  // namespace
}  // namespace qzv

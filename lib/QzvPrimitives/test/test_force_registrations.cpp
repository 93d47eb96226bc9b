// Takes in the registration list of the contact and force primitives once for
// the whole test binary and checks the public names and type names.
#include <gtest/gtest.h>

#include "PtRegistrationChecks.h"
#include "QzvPrimitivesForceRegistrations.h"

namespace qzv {
namespace {

TEST(ForceRegistrations, EveryPublicNameCreatesItsClassWithItsTypeName) {
  ASSERT_NO_FATAL_FAILURE(pttest::expectOrdinaryPrimitives({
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
  }));
}

}  // namespace
}  // namespace qzv

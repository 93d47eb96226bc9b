// The registration list of the assembly primitives: every public name creates
// its class with its type name, as an ordinary primitive.
#include <gtest/gtest.h>

#include "PtRegistrationChecks.h"
#include "QzvPrimitivesAssemblyRegistrations.h"

namespace qzv {
namespace {

TEST(AssemblyRegistrations, EveryNameCreatesItsClass) {
  pttest::expectOrdinaryPrimitives({{"SlideSpiral", "SLIDE_SPIRAL"},
                                    {"SlideZigzag", "SLIDE_ZIGZAG"},
                                    {"PihCheckTran", "PIH_CHECK_TRAN"},
                                    {"Sleeve", "SLEEVE"},
                                    {"ScrewFasten", "SCREWFASTEN"}});
}

}  // namespace
}  // namespace qzv

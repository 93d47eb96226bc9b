// The library's registration list: every public name creates its class.
#include <gtest/gtest.h>

#include "PtRegistrationChecks.h"
#include "QzvPrimitivesIndustrialMotionRegistrations.h"

namespace qzv {
namespace {

// Checks the registration list in one call: pairs of public name and type name go to a shared
// checker, which does the creating and comparing. In each pair the second string is the first in
// capitals with underscores kept, so move_micro_line goes with MOVE_MICRO_LINE; a primitive added
// to the list follows the same form.
TEST(IndustrialMotionRegistration, EveryNameCreatesItsClassAndTypeName) {
  // A fatal assertion inside a helper returns only from that helper. The wrapper carries it over
  // to this test, so a check added below would not run after a failed list.
  ASSERT_NO_FATAL_FAILURE(pttest::expectOrdinaryPrimitives({{"MoveJ", "MOVEJ"},
                                                           {"MovePTP", "MOVEPTP"},
                                                           {"TimeOptimalMoveJ", "TIMEOPTIMALMOVEJ"},
                                                           {"MoveIK", "MOVEIK"},
                                                           {"MoveLine", "MOVELINE"},
                                                           {"MoveL", "MOVEL"},
                                                           {"move_micro_line", "MOVE_MICRO_LINE"},
                                                           {"ComposedMove", "COMPOSEDMOVE"},
                                                           {"MoveC", "MOVEC"},
                                                           {"MoveLineESA", "MOVELINEESA"},
                                                           {"MoveLESA", "MOVELESA"},
                                                           {"ComposedMoveHybrid", "COMPOSEDMOVEHYBRID"},
                                                           {"MoveWait", "MOVEWAIT"},
                                                           {"WaitersMotion", "WAITERSMOTION"},
                                                           {"MotionPlanning", "MOTIONPLANNING"}}));
}

}  // namespace
}  // namespace qzv

// The library's registration list: every public name creates its class.
#include <gtest/gtest.h>

#include "PrimitiveFactory.h"
#include "QzvPrimitivesIndustrialMotionRegistrations.h"

namespace qzv {
namespace {

TEST(IndustrialMotionRegistration, EveryNameCreatesItsClassAndTypeName) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {{"MoveJ", "MOVEJ"}, {"MovePTP", "MOVEPTP"}, {"TimeOptimalMoveJ", "TIMEOPTIMALMOVEJ"}, {"MoveIK", "MOVEIK"}, {"MoveLine", "MOVELINE"}, {"MoveL", "MOVEL"},
                        {"move_micro_line", "MOVE_MICRO_LINE"}, {"ComposedMove", "COMPOSEDMOVE"}, {"MoveC", "MOVEC"},
                        {"MoveLineESA", "MOVELINEESA"}, {"MoveLESA", "MOVELESA"},
                        {"ComposedMoveHybrid", "COMPOSEDMOVEHYBRID"}, {"MoveWait", "MOVEWAIT"},
                        {"WaitersMotion", "WAITERSMOTION"}, {"MotionPlanning", "MOTIONPLANNING"}};
  for (const Case& c : cases) {
    std::unique_ptr<CPrimitiveBase> p = PrimitiveFactory::getInstance().createPrimitive(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getTypeName(), c.type) << c.name;
    EXPECT_EQ(PrimitiveFactory::getInstance().getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE) << c.name;
  }
}

}  // namespace
}  // namespace qzv

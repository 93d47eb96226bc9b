// The registration list of the polishing primitives: each of its sixteen
// names creates an ordinary primitive of its class (type name as set by the
// class), the two pairs of names that share a class included.
#include <gtest/gtest.h>

#include "QzvPrimitivesPolishRegistrations.h"

namespace qzv {
namespace {

TEST(PolishRegistrations, EveryNameCreatesItsClass) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {{"Polish", "POLISH"},
               {"PolishILC", "POLISHILC"},
               {"PolishStiff", "POLISHSTIFF"},
               {"PolishStiffILC", "POLISHSTIFFILC"},
               {"PolishStiffer", "POLISHSTIFFER"},
               {"PolishStifferILC", "POLISHSTIFFERILC"},
               {"PolishSurfaceIn", "POLISHSURFACEINTERNAL"},
               {"EdgeLearning", "EDGELEARNING"},
               {"CoordinateLearning", "COORDINATELEARNING"},
               {"SurfaceLearning", "SURFACELEARNING"},
               {"MovePolishCOP", "MOVEPOLISH_COP"},
               {"COPAdmit", "COPADMIT"},
               {"COPAdmitGainCap", "COPADMIT"},
               {"PolishEdge", "POLISHEDGE"},
               {"PolishEdgeGainCap", "POLISHEDGE"},
               {"MovePolish", "MOVEPOLISH"}};
  PrimitiveFactory& f = PrimitiveFactory::getInstance();
  for (const auto& c : cases) {
    auto pt = f.createPrimitive(c.name);
    ASSERT_NE(pt, nullptr) << c.name;
    EXPECT_EQ(pt->getTypeName(), c.type) << c.name;
    EXPECT_EQ(f.getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE) << c.name;
  }
}

}  // namespace
}  // namespace qzv

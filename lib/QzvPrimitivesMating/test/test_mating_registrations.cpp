// The registration list of the mating primitives: every public name creates
// its class with its type name, as an ordinary primitive.
#include <gtest/gtest.h>

#include "PrimitiveFactory.h"
#include "QzvPrimitivesMatingRegistrations.h"

namespace qzv {
namespace {

TEST(MatingRegistrations, EveryNameCreatesItsClass) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"RubMating", "RUBMATING"}, {"SlideMating", "SLIDEMATING"},
               {"RasterSlideMating", "RASTERSLIDEMATING"}};
  for (const Case& c : cases) {
    auto p = PrimitiveFactory::getInstance().createPrimitive(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getTypeName(), c.type);
    EXPECT_EQ(PrimitiveFactory::getInstance().getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE);
  }
}

}  // namespace
}  // namespace qzv

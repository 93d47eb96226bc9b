// The registration list of the assembly primitives: every public name creates
// its class with its type name, as an ordinary primitive.
#include <gtest/gtest.h>

#include "PrimitiveFactory.h"
#include "QzvPrimitivesAssemblyRegistrations.h"

namespace qzv {
namespace {

TEST(AssemblyRegistrations, EveryNameCreatesItsClass) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"SlideSpiral", "SLIDE_SPIRAL"}, {"SlideZigzag", "SLIDE_ZIGZAG"}, {"PihCheckTran", "PIH_CHECK_TRAN"},
               {"Sleeve", "SLEEVE"}, {"ScrewFasten", "SCREWFASTEN"}};
  for (const Case& c : cases) {
    auto p = PrimitiveFactory::getInstance().createPrimitive(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getTypeName(), c.type);
    EXPECT_EQ(PrimitiveFactory::getInstance().getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE);
  }
}

}  // namespace
}  // namespace qzv

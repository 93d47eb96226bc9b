// The registration list of the contact primitives: every public name creates
// its class with its type name, as an ordinary primitive.
#include <gtest/gtest.h>

#include "PrimitiveFactory.h"
#include "QzvPrimitivesContactRegistrations.h"

namespace qzv {
namespace {

TEST(ContactRegistrations, EveryNameCreatesItsClass) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"Contact", "CONTACT"}, {"Touch", "TOUCH"}, {"Grasp", "GRASP"}, {"CompliantGripInt", "COMPLIANTGRIP"},
               {"CompliantGripExt", "COMPLIANTGRIP"}, {"ContactGripExt", "CONTACTGRIP"},
               {"ContactGripInt", "CONTACTGRIP"}, {"twist", "TWIST"},
               {"AlignContact", "ALIGNCONTACT"}, {"EdgeAlignContact", "EDGEALIGNCONTACT"},
               {"objcontour", "OBJCONTOUR"}, {"objcontourILC", "OBJCONTOURILC"},
               {"objcontourfixed", "OBJCONTOURFIXED"}};
  for (const Case& c : cases) {
    auto p = PrimitiveFactory::getInstance().createPrimitive(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->getTypeName(), c.type);
    EXPECT_EQ(PrimitiveFactory::getInstance().getPtClass(c.name), QzvPtClass::PT_CLASS_PRIMITIVE);
  }
}

}  // namespace
}  // namespace qzv

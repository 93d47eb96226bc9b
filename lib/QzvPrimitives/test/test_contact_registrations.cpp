// The registration list of the contact primitives: every public name creates
// its class with its type name, as an ordinary primitive.
#include <gtest/gtest.h>

#include "PtRegistrationChecks.h"
#include "QzvPrimitivesContactRegistrations.h"

namespace qzv {
namespace {

// Hands a table of public names and expected type names to a shared helper that checks the
// registrations. Several names may lead to one type: both CompliantGrip names expect COMPLIANTGRIP
// and both ContactGrip names CONTACTGRIP. Spelling and case are part of a name, so "twist" and
// "objcontour" stay in lower case while their types are in capitals. The wrapper is needed because
// a fatal assertion returns only from the helper; it passes that failure on to this test.
TEST(ContactRegistrations, EveryNameCreatesItsClass) {
  ASSERT_NO_FATAL_FAILURE(pttest::expectOrdinaryPrimitives({{"Contact", "CONTACT"},
                                                           {"Touch", "TOUCH"},
                                                           {"Grasp", "GRASP"},
                                                           {"CompliantGripInt", "COMPLIANTGRIP"},
                                                           {"CompliantGripExt", "COMPLIANTGRIP"},
                                                           {"ContactGripExt", "CONTACTGRIP"},
                                                           {"ContactGripInt", "CONTACTGRIP"},
                                                           {"twist", "TWIST"},
                                                           {"AlignContact", "ALIGNCONTACT"},
                                                           {"EdgeAlignContact", "EDGEALIGNCONTACT"},
                                                           {"objcontour", "OBJCONTOUR"},
                                                           {"objcontourILC", "OBJCONTOURILC"},
                                                           {"objcontourfixed", "OBJCONTOURFIXED"}}));
}

}  // namespace
}  // namespace qzv

// The registration list of the mating primitives: every public name creates
// its class with its type name, as an ordinary primitive.
#include <gtest/gtest.h>

#include "PtRegistrationChecks.h"
#include "QzvPrimitivesMatingRegistrations.h"

namespace qzv {
namespace {

TEST(MatingRegistrations, EveryNameCreatesItsClass) {
  pttest::expectOrdinaryPrimitives(
      {{"RubMating", "RUBMATING"}, {"SlideMating", "SLIDEMATING"}, {"RasterSlideMating", "RASTERSLIDEMATING"}});
}

}  // namespace
}  // namespace qzv

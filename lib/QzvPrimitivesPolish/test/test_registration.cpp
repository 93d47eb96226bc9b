// The registration list of the polishing primitives: each of its sixteen
// names creates an ordinary primitive of its class (type name as set by the
// class), the two pairs of names that share a class included.
#include <gtest/gtest.h>

#include "PtRegistrationChecks.h"
#include "QzvPrimitivesPolishRegistrations.h"

namespace qzv {
namespace {

TEST(PolishRegistrations, EveryNameCreatesItsClass) {
  pttest::expectOrdinaryPrimitives({{"Polish", "POLISH"},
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
                                    {"MovePolish", "MOVEPOLISH"}});
}

}  // namespace
}  // namespace qzv

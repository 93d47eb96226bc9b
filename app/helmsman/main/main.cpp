// helmsman, the robot controller. Static initialisation registers the
// primitives (the lists below, included here only) and builds the robot and
// its comm object; everything else lives in the application core.
#include "CPrimitiveHold.h"
#include "CPrimitiveRegistration.h"
#include "CPrimitiveStop.h"
#include "CPrimitivePlan.h"
#include "HelmsmanApp.h"

#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"

int main(int argc, char** argv) { return qzv::helmsmanMain(argc, argv); }

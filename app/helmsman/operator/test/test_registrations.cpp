// The primitives the sample plans use, registered once for this test program
// as the program's main registers them.
#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesIndustrialMotionRegistrations.h"
#include "QzvPrimitivesRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"

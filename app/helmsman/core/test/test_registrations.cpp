// The primitive registration lists of this test program (as helmsman's main has them).
#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesIndustrialMotionRegistrations.h"
#include "QzvPrimitivesRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"

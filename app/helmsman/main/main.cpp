// helmsman, the robot controller. Static initialisation registers the
// primitives (the lists below, included here only), the device types and builds the robot and
// its comm object; everything else lives in the application core.
#include "HelmsmanApp.h"
#include "QzvDeviceRegistrations.h"
#include "QzvExternalInterfaceRegistrations.h"
#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesIndustrialMotionRegistrations.h"
#include "QzvPrimitivesRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"
#include "QzvPrimitivesForceRegistrations.h"
#include "QzvPrimitivesContactRegistrations.h"
#include "QzvPrimitivesDemoRegistrations.h"
#include "QzvPrimitivesVisualServoRegistrations.h"
#include "QzvPrimitivesCalibrationRegistrations.h"
#include "QzvPrimitivesTorqueModeRegistrations.h"
#include "QzvPrimitivesAssemblyRegistrations.h"
#include "QzvPrimitivesMatingRegistrations.h"
#include "QzvPrimitivesInteractionRegistrations.h"
#include "QzvPrimitivesSandboxRegistrations.h"
#include "QzvPrimitivesSemanticPlanningRegistrations.h"

int main(int argc, char** argv) { return qzv::helmsmanMain(argc, argv); }

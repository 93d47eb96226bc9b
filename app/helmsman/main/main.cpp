// helmsman, the robot controller. Static initialisation registers the
// primitives (the lists below, included here only), the device types and builds the robot and
// its comm object; everything else lives in the application core.
#include <sys/stat.h>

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
#include "QzvPrimitivesPolishRegistrations.h"

// The modes of what helmsman makes do not hang on the umask it is started with (a
// service manager may give 000): every file, folder, log, plan log and the history
// database is made at most 0755/0644 - nothing writable by others - and the IPC
// sockets have no write bit for others from their first instant (a connect needs it)
// before they are set to owner-only after their bind. Set first, before any thread.
int main(int argc, char** argv) {
  ::umask(022);
  return qzv::helmsmanMain(argc, argv);
}

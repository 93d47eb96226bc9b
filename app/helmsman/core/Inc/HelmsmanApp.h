#pragma once
// helmsman's start-up, run and shutdown, called by the program's thin main:
// checks the command line, brings the process-wide services up in order,
// loads the configuration into the central database, initialises the robot
// and its comm object, registers the tasks and hands the calling thread to
// the scheduler until the control loop ends (at the end of the loop, or on
// SIGINT/SIGTERM/SIGHUP, which only clear the running flag).
#include <string>

#include "CRobot.h"
#include "CRobotComm.h"
#include "QzvStatus.h"

namespace qzv {

extern CRobot g_robot;
extern CRobotComm g_robotComm;

/// The whole program: 0 after a normal end of the control loop, 1 after any
/// failure (missing arguments and a failed logger included).
int helmsmanMain(int argc, char** argv);

/// The start-up's filling of the database from the configuration tree: the
/// loader, the global variables, the plans and the external plan index, the
/// map, the IO records, the parameter sets and the observer state.
[[nodiscard]] QzvSt loadDatabase(CQzvDatabase& db, const std::string& cfgPath, const std::string& cfgFile);

/// Body of the "MapQuery" task.
[[nodiscard]] QzvSt thread_mapQuery();
/// Body of the "gRPC" task.
[[nodiscard]] QzvSt thread_commGrpc();

}  // namespace qzv

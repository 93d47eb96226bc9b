#pragma once
// The per-cycle inputs of the operating state machine, condensed by the robot
// object from the operator, the motion bar, the arm and the primitive system.
#include <cstdint>

namespace qzv {

struct SystemFlags {
  std::int32_t operationMode = 0;  // OperationMode: 0 MANUAL, 1 AUTO
  std::int32_t hwStatus = 0;       // QzvRobotHWStatus
  std::int32_t safetyState = -1;   // SafetyBoardState; -1 until the first cycle
  bool extAutoSelected = false;
  bool enablingPressed = false;
  bool motionBarSimulated = false;
  bool freeDriveClicked = false;
  bool brakeReleased = false;
  bool confirmClicked = false;
  bool userConfirmed = false;
  bool clearFaultRequest = false;
  bool planAssigned = false;
  std::int32_t ptSeqSize = 0;
  bool assignedPlanTerminated = false;
  bool activePtTerminated = false;
  bool stepMode = false;
  bool systemFault = false;
};

}  // namespace qzv

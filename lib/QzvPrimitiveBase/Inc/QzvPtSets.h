#pragma once
// The two records every lifecycle call of a primitive receives: what it may
// read this cycle (QzvStateSet, by const reference) and where it writes its
// commands (QzvCmdSet, by pointer). Both hold non-owning pointers into the
// central database, filled once by the robot. The records behind the members
// marked "passed through" belong to the primitives of other subsystems; the
// primitive engine hands them on unchanged.
#include "GridMap.h"
#include "ParamSet.h"
#include "QzvCartCmdData.h"
#include "QzvDeviceParams.h"
#include "QzvExternalData.h"
#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvObjPool.h"
#include "QzvObvData.h"

namespace qzv {

// Records of other subsystems, passed through by the engine.
struct QzvStateSetReserved;    // further database record (state side)
struct QzvMotionPlanResult;    // result of the remote motion planner
struct QzvNavigationPath;      // mobile-platform navigation path
struct QzvCmdSetReserved2;     // further database record (command side)
struct QzvMotionPlanRequest;   // request to the remote motion planner
struct QzvNavigationCmd;       // mobile-platform navigation command
struct QzvToolMassCaliResult;  // tool identification result

/// Results of special primitives, held by value in the command set.
struct QzvExpandPlanSysOut {
  QzvToolMassCaliResult* m_toolMassCaliRet = nullptr;
};

struct QzvStateSet {
  const QzvSensorData* m_sensorData = nullptr;
  const QzvObvStateData* m_obvStateData = nullptr;
  const ParamSet* m_aiStates = nullptr;
  const ParamSet* m_uiStates = nullptr;
  const ParamSet* m_sysStates = nullptr;
  const QzvStateSetReserved* m_reserved = nullptr;          // passed through
  const QzvMotionPlanResult* m_motionPlanResult = nullptr;  // passed through
  const QzvNavigationPath* m_navigationPath = nullptr;      // passed through
  const ParamSet* m_gpioStates = nullptr;
  const QzvMultiDeviceParamSet* m_toolStates = nullptr;
  const QzvExternalIn* m_externalIn = nullptr;
  const QzvUserInputData* m_userInput = nullptr;
  const GridMap* m_occupancyMap = nullptr;
  const QzvObjPool* m_objPool = nullptr;
  const SystemState* m_systemState = nullptr;
  const bool* m_steppingMode = nullptr;
};

struct QzvCmdSet {
  QzvActuatorData* m_actuatorData = nullptr;
  QzvCartCmdData* m_cartCmdData = nullptr;             // commanded TCP quantities; may be null
  QzvCmdSetReserved2* m_reserved2 = nullptr;           // passed through
  QzvMotionPlanRequest* m_motionPlanRequest = nullptr;  // passed through
  QzvNavigationCmd* m_navigationCmd = nullptr;          // passed through
  ParamSet* m_gpioCmds = nullptr;
  QzvMultiDeviceParamSet* m_toolCmd = nullptr;
  QzvExternalOut* m_externalOut = nullptr;
  ParamSet* m_aiCmds = nullptr;
  QzvObvCmdData* m_obvCmdData = nullptr;
  QzvExpandPlanSysOut m_expandPlanSysOut;  // passed through
};

}  // namespace qzv

#pragma once
// The per-plan view through which conditions, operations and expressions
// reach a parameter by reference (category, module, name). It owns nothing:
// every member points to a set or map that belongs to the plan, its nodes,
// its sub-plans, the global variables or the per-cycle state set.
#include <map>
#include <string>

#include "ParamConfig.h"
#include "ParamSet.h"
#include "QzvCoordinate.h"
#include "QzvDeviceParams.h"

namespace qzv {

class ParamPool {
public:
  ParamPool() = default;
  virtual ~ParamPool() = default;

  // The parameter the reference names, or null (reported, except a name that
  // is simply not in the set found).
  const ParamBase* getParams(const ParamConfig& config) const;
  // The same for the writable categories (PT_INPUT, PT_VAR, PLAN_OUTPUT,
  // PLAN_STATE, PLAN_VAR, GLOBAL_VAR), or null.
  ParamBase* getWritableParams(const ParamConfig& config) const;
  // The user or workpiece coordinate of that name, or null.
  const QzvCoordinate* getCoordinate(const std::string& name) const;
  const QzvCoordinate* getWorkpieceCoordinate(const std::string& name) const;

  std::map<std::string, ParamSet*> m_ptInputParams;          // PT_INPUT, by node name
  std::map<std::string, const ParamSet*> m_ptStateParams;    // PT_STATE
  std::map<std::string, const ParamSet*> m_ptOutputParams;   // PT_OUTPUT
  std::map<std::string, ParamSet*> m_subPlanVariables;       // PT_VAR, by sub-plan node name
  ParamSet* m_globalVariables = nullptr;                     // GLOBAL_VAR
  ParamSet* m_planInputParams = nullptr;                     // PLAN_INPUT
  ParamSet* m_planOutputParams = nullptr;                    // PLAN_OUTPUT
  ParamSet* m_planStateParams = nullptr;                     // PLAN_STATE
  ParamSet* m_planVariables = nullptr;                       // PLAN_VAR
  const std::map<std::string, QzvCoordinate>* m_coordinates = nullptr;      // user coordinates
  const std::map<std::string, QzvCoordinate>* m_workpieceCoords = nullptr;  // workpiece coordinates
  const QzvMultiDeviceParamSet* m_toolStates = nullptr;      // TOOL_STATE, by tool name
  const QzvMultiDeviceParamSet* m_toolCmds = nullptr;        // TOOL_CMD
  const ParamSet* m_gpioStates = nullptr;                    // GPIO_STATE
  const ParamSet* m_gpioCmds = nullptr;                      // GPIO_CMD
  const ParamSet* m_aiStates = nullptr;                      // AI_STATE
  const ParamSet* m_aiCmds = nullptr;                        // AI_CMD
  const ParamSet* m_uiStates = nullptr;                      // UI_STATE
  const ParamSet* m_sysStates = nullptr;                     // SYS_STATE
};

}  // namespace qzv

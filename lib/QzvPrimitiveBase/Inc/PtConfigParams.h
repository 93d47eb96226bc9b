#pragma once
// Configuration records of primitives: one PtConfigParams per primitive type
// (name, type, control tasks, control mode, dithering, input/output/state
// parameter configurations, sub-primitives, default transition condition and
// the editor's block settings), and PtParamsSet, everything of the loaded
// configuration that the primitive system needs. Value types: copies are deep.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "ParamConfig.h"
#include "PlanParams.h"
#include "QzvCoordinate.h"
#include "QzvDeviceParams.h"
#include "QzvGPIOParams.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"
#include "QzvTaskParams.h"

namespace qzv {

/// Array-typed input parameters that belong together. Each member names an
/// input parameter and refers to its configuration in the same record.
struct ParamGroupConfig {
  std::string m_groupName;
  std::vector<std::pair<std::string, const ParamConfig*>> m_members;
};

class PtConfigParams {
public:
  static constexpr int k_defaultDitheringSize = 7;

  PtConfigParams();
  /// Deep copy; the copy's group members refer to the copy's own input configurations.
  PtConfigParams(const PtConfigParams& other);
  PtConfigParams& operator=(const PtConfigParams& other);
  PtConfigParams(PtConfigParams&& other) noexcept = default;
  PtConfigParams& operator=(PtConfigParams&& other) noexcept = default;
  ~PtConfigParams() = default;

  /// First input / state parameter configuration of that name, or null.
  const ParamConfig* getInputParamConfig(const std::string& name) const;
  const ParamConfig* getStateParamConfig(const std::string& name) const;
  /// Control mode by its name in QzvCtrlModeCmdName; an unknown name changes nothing.
  QzvSt setCtrlMode(const std::string& name);

  std::string m_name;
  std::string m_type;
  Eigen::VectorXd m_ditheringSineAmplitude;
  Eigen::VectorXd m_ditheringSineFrequency;
  QzvCtrlModeCmd m_ctrlMode = static_cast<QzvCtrlModeCmd>(-1);
  std::string m_ptDesc;
  std::string m_ptPlanName;
  std::vector<QzvTaskParams> m_taskParams;
  std::vector<ParamGroupConfig> m_inputParamGroups;
  std::vector<ParamConfig> m_inputParamConfigs;
  std::vector<ParamConfig> m_outputParamConfigs;
  std::vector<ParamConfig> m_stateParamConfigs;
  std::vector<PtConfigParams> m_subPtConfigs;
  TCParamsConfig m_defaultTransitCondition;
  std::string m_blockEditColor;
  std::string m_blockExecuteColor;
  std::vector<PtUIAction> m_menuOptions;
  std::vector<PtUIRunModeAction> m_menuExeOptions;
  std::int32_t m_appOption = -1;  // UIPtAppName index, -1: none
  std::string m_icon;
  std::vector<std::string> m_blockShortcuts;

private:
  /// Points the group members at this record's own input configurations (same positions).
  void rebindGroups(const PtConfigParams& source);
};

// Parameter configurations of the AI, UI and system configuration files, as
// far as the primitive system reads them.
struct AIConfigParams {
  std::vector<ParamConfig> m_aiCmdConfigs;    // "ai_par_command"
  std::vector<ParamConfig> m_aiStateConfigs;  // "ai_par_state"
};
struct UIConfigParams {
  std::vector<ParamConfig> m_uiStateConfigs;  // "ui_par_state"
};
struct SysConfigParams {
  std::vector<ParamConfig> m_sysStateConfigs;  // "sys_par_state"
};

/// The loaded configuration of the primitive system.
class PtParamsSet {
public:
  /// First primitive configuration / global variable configuration of that name, or null.
  const PtConfigParams* getPtCfg(const std::string& name) const;
  const ParamConfig* getGlobalVarConfig(const std::string& name) const;

  AIConfigParams m_aiConfig;
  UIConfigParams m_uiConfig;
  SysConfigParams m_sysConfig;
  std::vector<QzvDeviceParams> m_toolParams;
  std::vector<QzvGPIOParams> m_gpioParams;
  std::vector<PtConfigParams> m_ptConfigs;
  std::vector<PlanParams> m_planParams;
  std::map<std::string, QzvCoordinate> m_userCoords;
  std::map<std::string, QzvCoordinate> m_workCoords;
  std::vector<ParamConfig> m_globalVarConfigs;
};

}  // namespace qzv

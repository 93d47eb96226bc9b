#include "ParamPool.h"

namespace qzv {

namespace {

template <typename Map>
const ParamBase* fromNode(const Map& map, const ParamConfig& config) {
  auto it = map.find(config.m_moduleName);
  if (it == map.end() || it->second == nullptr) {
    _QZV_ERROR(QZV_FATAL, "cannot find the node [{:s}]", config.m_moduleName);
    return nullptr;
  }
  return it->second->getParams(config.m_name);
}

const ParamBase* fromTool(const QzvMultiDeviceParamSet* tools, const ParamConfig& config) {
  if (tools == nullptr) {
    _QZV_ERROR(QZV_FATAL, "tool parameters of category [{:s}] are null", paramCategoryText(config.m_category));
    return nullptr;
  }
  auto it = tools->m_devices.find(config.m_moduleName);
  if (it == tools->m_devices.end()) {
    _QZV_ERROR_UI(QZV_FAULT, "cannot find the tool [{:s}]", config.m_moduleName);
    return nullptr;
  }
  return it->second.getParams(config.m_name);
}

const ParamBase* fromSet(const ParamSet* set, const ParamConfig& config, const char* nullMessage) {
  if (set == nullptr) {
    _QZV_ERROR(QZV_FATAL, "{:s}", nullMessage);
    return nullptr;
  }
  return set->getParams(config.m_name);
}

ParamBase* fromWritableSet(ParamSet* set, const ParamConfig& config, const char* nullMessage) {
  if (set == nullptr) {
    _QZV_ERROR(QZV_FATAL, "{:s}", nullMessage);
    return nullptr;
  }
  return set->getParams(config.m_name);
}

}  // namespace

const ParamBase* ParamPool::getParams(const ParamConfig& config) const {
  switch (config.m_category) {
    case ParamCategory::CONST:
      if (!config.m_data) {
        _QZV_ERROR(QZV_FATAL, "the value of constant variable [{:s}] has not been specified.", config.m_name);
        return nullptr;
      }
      return config.m_data.get();
    case ParamCategory::PT_INPUT: {
      auto it = m_ptInputParams.find(config.m_moduleName);
      if (it == m_ptInputParams.end() || it->second == nullptr) {
        _QZV_ERROR(QZV_FATAL, "cannot find the node [{:s}]", config.m_moduleName);
        return nullptr;
      }
      return static_cast<const ParamSet*>(it->second)->getParams(config.m_name);
    }
    case ParamCategory::PT_OUTPUT: return fromNode(m_ptOutputParams, config);
    case ParamCategory::PT_STATE: return fromNode(m_ptStateParams, config);
    case ParamCategory::PT_VAR: {
      auto it = m_subPlanVariables.find(config.m_moduleName);
      if (it == m_subPlanVariables.end() || it->second == nullptr) {
        _QZV_ERROR(QZV_FATAL, "cannot find the node [{:s}]", config.m_moduleName);
        return nullptr;
      }
      return static_cast<const ParamSet*>(it->second)->getParams(config.m_name);
    }
    case ParamCategory::TOOL_STATE: return fromTool(m_toolStates, config);
    case ParamCategory::TOOL_CMD: return fromTool(m_toolCmds, config);
    case ParamCategory::GPIO_STATE: return fromSet(m_gpioStates, config, "gpio state is null");
    case ParamCategory::GPIO_CMD: return fromSet(m_gpioCmds, config, "gpio command is null");
    case ParamCategory::AI_STATE: return fromSet(m_aiStates, config, "AI state is null");
    case ParamCategory::AI_CMD: return fromSet(m_aiCmds, config, "AI command is null");
    case ParamCategory::PLAN_INPUT: return fromSet(m_planInputParams, config, "plan input parameters is null");
    case ParamCategory::PLAN_OUTPUT: return fromSet(m_planOutputParams, config, "plan output parameters is null");
    case ParamCategory::PLAN_STATE: return fromSet(m_planStateParams, config, "plan state parameters is null");
    case ParamCategory::PLAN_VAR: return fromSet(m_planVariables, config, "plan variable parameters is null");
    case ParamCategory::SYS_STATE: return fromSet(m_sysStates, config, "system state is null");
    case ParamCategory::UI_STATE: return fromSet(m_uiStates, config, "UI state is null");
    case ParamCategory::GLOBAL_VAR: return fromSet(m_globalVariables, config, "global variable is null");
    default: break;
  }
  _QZV_ERROR(QZV_FATAL, "cannot fetch the parameter in the category [{:s}]", paramCategoryText(config.m_category));
  return nullptr;
}

ParamBase* ParamPool::getWritableParams(const ParamConfig& config) const {
  switch (config.m_category) {
    case ParamCategory::PT_INPUT:
    case ParamCategory::PT_VAR: {
      const auto& map = config.m_category == ParamCategory::PT_INPUT ? m_ptInputParams : m_subPlanVariables;
      auto it = map.find(config.m_moduleName);
      if (it == map.end() || it->second == nullptr) {
        _QZV_ERROR(QZV_FATAL, "cannot find the node [{:s}] in category [{:s}]", config.m_moduleName,
                   paramCategoryText(config.m_category));
        return nullptr;
      }
      return it->second->getParams(config.m_name);
    }
    case ParamCategory::PLAN_OUTPUT:
      return fromWritableSet(m_planOutputParams, config, "plan output parameters is null");
    case ParamCategory::PLAN_STATE: return fromWritableSet(m_planStateParams, config, "plan state parameters is null");
    case ParamCategory::PLAN_VAR: return fromWritableSet(m_planVariables, config, "plan variable parameters is null");
    case ParamCategory::GLOBAL_VAR:
      return fromWritableSet(m_globalVariables, config, "global variable parameters is null");
    default: break;
  }
  _QZV_ERROR(QZV_FATAL, "parameter [{:s}] in [{:s}] doesn't in the writable category", config.m_name,
             paramCategoryText(config.m_category));
  return nullptr;
}

const QzvCoordinate* ParamPool::getCoordinate(const std::string& name) const {
  if (m_coordinates == nullptr) {
    _QZV_ERROR(QZV_FATAL, "user coordinates are null");
    return nullptr;
  }
  auto it = m_coordinates->find(name);
  return it == m_coordinates->end() ? nullptr : &it->second;
}

const QzvCoordinate* ParamPool::getWorkpieceCoordinate(const std::string& name) const {
  if (m_workpieceCoords == nullptr) {
    _QZV_ERROR(QZV_FATAL, "workpiece coordinates are null");
    return nullptr;
  }
  auto it = m_workpieceCoords->find(name);
  return it == m_workpieceCoords->end() ? nullptr : &it->second;
}

}  // namespace qzv

/*
 * Holds the configuration of primitives and looks up their parameters by name. The delicate part
 * is copying: parameter groups point into the record's own input list, so a copied record must
 * redirect those pointers to its own entries, which the copy constructor does through rebindGroups
 * and copy assignment gets by building on that constructor. Lookups scan in order, return the
 * first match or null, and hand out pointers into the vectors, valid only until the vector
 * reallocates or is destroyed.
 */
#include "PtConfigParams.h"

namespace qzv {

PtConfigParams::PtConfigParams()
    : m_ditheringSineAmplitude(Eigen::VectorXd::Zero(k_defaultDitheringSize)),
      m_ditheringSineFrequency(Eigen::VectorXd::Zero(k_defaultDitheringSize)) {}

PtConfigParams::PtConfigParams(const PtConfigParams& other)
    : m_name(other.m_name),
      m_type(other.m_type),
      m_ditheringSineAmplitude(other.m_ditheringSineAmplitude),
      m_ditheringSineFrequency(other.m_ditheringSineFrequency),
      m_ctrlMode(other.m_ctrlMode),
      m_ptDesc(other.m_ptDesc),
      m_ptPlanName(other.m_ptPlanName),
      m_taskParams(other.m_taskParams),
      m_inputParamGroups(other.m_inputParamGroups),
      m_inputParamConfigs(other.m_inputParamConfigs),
      m_outputParamConfigs(other.m_outputParamConfigs),
      m_stateParamConfigs(other.m_stateParamConfigs),
      m_subPtConfigs(other.m_subPtConfigs),
      m_defaultTransitCondition(other.m_defaultTransitCondition),
      m_blockEditColor(other.m_blockEditColor),
      m_blockExecuteColor(other.m_blockExecuteColor),
      m_menuOptions(other.m_menuOptions),
      m_menuExeOptions(other.m_menuExeOptions),
      m_appOption(other.m_appOption),
      m_icon(other.m_icon),
      m_blockShortcuts(other.m_blockShortcuts) {
  // The copied groups still point into other's list here. This must wait until m_inputParamConfigs
  // is filled, since the new pointers refer to its elements.
  rebindGroups(other);
}

PtConfigParams& PtConfigParams::operator=(const PtConfigParams& other) {
  if (this != &other) {
    PtConfigParams copy(other);
    *this = std::move(copy);  // moving keeps the copy's buffers, so its group references stay valid
  }
  return *this;
}

void PtConfigParams::rebindGroups(const PtConfigParams& source) {
  const ParamConfig* first = source.m_inputParamConfigs.data();
  const std::size_t n = source.m_inputParamConfigs.size();
  for (ParamGroupConfig& g : m_inputParamGroups) {
    for (auto& member : g.m_members) {
      const ParamConfig* ref = member.second;
      if (ref != nullptr && n > 0 && ref >= first && ref < first + n) {
        // Keeps the position: if ref is first + 2, the member now points to this record's entry 2.
        // Going by position also keeps entries with equal names apart, where a name search would
        // return the first.
        member.second = &m_inputParamConfigs[static_cast<std::size_t>(ref - first)];
      } else {
        // A reference outside the source's own list: bind by name to this record's entry.
        member.second = getInputParamConfig(member.first);
      }
    }
  }
}

const ParamConfig* PtConfigParams::getInputParamConfig(const std::string& name) const {
  for (const ParamConfig& c : m_inputParamConfigs) {
    if (c.m_name == name) return &c;
  }
  return nullptr;
}

const ParamConfig* PtConfigParams::getStateParamConfig(const std::string& name) const {
  for (const ParamConfig& c : m_stateParamConfigs) {
    if (c.m_name == name) return &c;
  }
  return nullptr;
}

// The slot found in the name table is cast straight to the enum, so table order and enum values
// must agree. An unknown name leaves m_ctrlMode unchanged.
QzvSt PtConfigParams::setCtrlMode(const std::string& name) {
  const std::int32_t slot = _FindNameSlot(QzvCtrlModeCmdName, name);
  if (slot < 0) return _QZV_ERROR(QZV_FAULT, "cannot find the control mode {:s}", name);
  m_ctrlMode = static_cast<QzvCtrlModeCmd>(slot);
  return QZV_OK;
}

const PtConfigParams* PtParamsSet::getPtCfg(const std::string& name) const {
  for (const PtConfigParams& c : m_ptConfigs) {
    if (c.m_name == name) return &c;
  }
  return nullptr;
}

const ParamConfig* PtParamsSet::getGlobalVarConfig(const std::string& name) const {
  for (const ParamConfig& c : m_globalVarConfigs) {
    if (c.m_name == name) return &c;
  }
  return nullptr;
}

}  // namespace qzv

#include "PtParamsCatalog.h"

#include <filesystem>

#include "PlanFileIO.h"

namespace qzv {

PtParamsCatalog::PtParamsCatalog(const PtParamsSet& set) : m_set(set) {
  m_specs.reserve(set.m_ptConfigs.size());
  for (const PtConfigParams& pt : set.m_ptConfigs) {
    m_specs.push_back({pt.m_name, pt.m_type, pt.m_inputParamConfigs, pt.m_outputParamConfigs,
                       pt.m_stateParamConfigs});
  }
}

const PrimitiveSpec* PtParamsCatalog::getPtCfg(const std::string& name) const {
  for (const PrimitiveSpec& s : m_specs) {
    if (s.m_ptName == name) return &s;
  }
  return nullptr;
}

const ParamConfig* PtParamsCatalog::getGlobalVarConfig(const std::string& name) const {
  return m_set.getGlobalVarConfig(name);
}

bool PtParamsCatalog::hasUserCoord(const std::string& name) const { return m_set.m_userCoords.count(name) != 0; }

bool PtParamsCatalog::hasWorkpieceCoord(const std::string& name) const {
  return m_set.m_workCoords.count(name) != 0;
}

std::vector<StoredPlanRef> PtParamsCatalog::getStoredPlans() const {
  std::vector<StoredPlanRef> out;
  for (const PlanParams& p : m_set.m_planParams) out.push_back({p.m_planName, p.m_filePath});
  return out;
}

QzvSt PlanListLoader::loadFromFile(const std::string& path, PlanParams* plan) const {
  const std::filesystem::path p(path);
  PlanFileIO io;
  io.m_projectDirPath = p.parent_path().string() + "/";
  return io.loadFromFile(p.filename().string(), catalog, plan);
}

QzvSt PlanListLoader::loadFromTarFile(const std::string& path, PlanParams* plan) const {
  PlanFileIO io;
  io.m_projectDirPath = path;
  return io.loadFromTarFile(path, catalog, plan);
}

}  // namespace qzv

/*
 * Answers lookups by name over the configured primitives, global variables, coordinates and stored
 * plans, and loads plan files against such a catalog. The constructor flattens the primitive
 * configurations into specs once, and the lookups then only read. The loader hands its catalog to
 * a fresh PlanFileIO on each call.
 */
#include "PtParamsCatalog.h"

#include <filesystem>

#include "PlanFileIO.h"

namespace qzv {

PtParamsCatalog::PtParamsCatalog(const PtParamsSet& set)
    : PtParamsCatalog(set, set.m_globalVarConfigs, set.m_userCoords, set.m_workCoords, set.m_planParams) {}

// The primitives still come from the set, while the other lists are the caller's, so one set's
// primitives can be paired with different variables, coordinates or plans.
PtParamsCatalog::PtParamsCatalog(const PtParamsSet& set, const std::vector<ParamConfig>& vars,
                                 const std::map<std::string, QzvCoordinate>& userCoords,
                                 const std::map<std::string, QzvCoordinate>& workCoords,
                                 const std::vector<PlanParams>& plans)
    : m_vars(vars), m_userCoords(userCoords), m_workCoords(workCoords), m_plans(plans) {
  // getPtCfg hands out addresses inside this vector, so appending to it after construction could
  // leave callers with dangling pointers.
  m_specs.reserve(set.m_ptConfigs.size());
  for (const PtConfigParams& pt : set.m_ptConfigs) {
    m_specs.push_back({pt.m_name, pt.m_type, pt.m_inputParamConfigs, pt.m_outputParamConfigs,
                       pt.m_stateParamConfigs});
  }
}

const PrimitiveSpec* PtParamsCatalog::getPtCfg(const std::string& name) const {
  // Linear search: with duplicate names the first entry wins, and an unknown name gives null.
  for (const PrimitiveSpec& s : m_specs) {
    if (s.m_ptName == name) return &s;
  }
  return nullptr;
}

const ParamConfig* PtParamsCatalog::getGlobalVarConfig(const std::string& name) const {
  for (const ParamConfig& c : m_vars) {
    if (c.m_name == name) return &c;
  }
  return nullptr;
}

bool PtParamsCatalog::hasUserCoord(const std::string& name) const { return m_userCoords.count(name) != 0; }

bool PtParamsCatalog::hasWorkpieceCoord(const std::string& name) const { return m_workCoords.count(name) != 0; }

std::vector<StoredPlanRef> PtParamsCatalog::getStoredPlans() const {
  std::vector<StoredPlanRef> out;
  for (const PlanParams& p : m_plans) out.push_back({p.m_planName, p.m_filePath});
  return out;
}

QzvSt PlanListLoader::loadFromFile(const std::string& path, PlanParams* plan) const {
  // PlanFileIO takes the folder and the file name separately: "/data/plans/a.plan" is split into
  // "/data/plans/" and "a.plan".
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

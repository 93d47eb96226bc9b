#pragma once
// What the plan files refer to (primitive specifications, global variables,
// coordinates, stored plans), taken from the loaded primitive configuration,
// and the plan list's loader over it.
#include <map>
#include <string>
#include <vector>

#include "PlanCatalog.h"
#include "PlanParams.h"
#include "PtConfigParams.h"
#include "QzvStatus.h"

namespace qzv {

class PtParamsCatalog : public PlanCatalog {
public:
  explicit PtParamsCatalog(const PtParamsSet& set);
  /// The set's primitive specifications with the given global variables,
  /// coordinates and stored plans in place of the set's: for plans parsed
  /// before these are swapped into the set.
  PtParamsCatalog(const PtParamsSet& set, const std::vector<ParamConfig>& vars,
                  const std::map<std::string, QzvCoordinate>& userCoords,
                  const std::map<std::string, QzvCoordinate>& workCoords, const std::vector<PlanParams>& plans);
  const PrimitiveSpec* getPtCfg(const std::string& name) const override;
  const ParamConfig* getGlobalVarConfig(const std::string& name) const override;
  bool hasUserCoord(const std::string& name) const override;
  bool hasWorkpieceCoord(const std::string& name) const override;
  std::vector<StoredPlanRef> getStoredPlans() const override;

private:
  const std::vector<ParamConfig>& m_vars;
  const std::map<std::string, QzvCoordinate>& m_userCoords;
  const std::map<std::string, QzvCoordinate>& m_workCoords;
  const std::vector<PlanParams>& m_plans;
  std::vector<PrimitiveSpec> m_specs;
};

/// Loads one plan file (plain or archive) named by the plan list.
struct PlanListLoader {
  const PlanCatalog& catalog;
  [[nodiscard]] QzvSt loadFromFile(const std::string& path, PlanParams* plan) const;
  [[nodiscard]] QzvSt loadFromTarFile(const std::string& path, PlanParams* plan) const;
};

}  // namespace qzv

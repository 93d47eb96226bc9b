#pragma once
// What the plan files refer to (primitive specifications, global variables,
// coordinates, stored plans), taken from the loaded primitive configuration,
// and the plan list's loader over it.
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
  const PrimitiveSpec* getPtCfg(const std::string& name) const override;
  const ParamConfig* getGlobalVarConfig(const std::string& name) const override;
  bool hasUserCoord(const std::string& name) const override;
  bool hasWorkpieceCoord(const std::string& name) const override;
  std::vector<StoredPlanRef> getStoredPlans() const override;

private:
  const PtParamsSet& m_set;
  std::vector<PrimitiveSpec> m_specs;
};

/// Loads one plan file (plain or archive) named by the plan list.
struct PlanListLoader {
  const PlanCatalog& catalog;
  [[nodiscard]] QzvSt loadFromFile(const std::string& path, PlanParams* plan) const;
  [[nodiscard]] QzvSt loadFromTarFile(const std::string& path, PlanParams* plan) const;
};

}  // namespace qzv

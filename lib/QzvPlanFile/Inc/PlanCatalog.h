#pragma once
// What reading and checking a plan needs to know of the rest of the
// configuration: the primitive configurations (their parameter lists), the
// stored plans, the global variables and the user and workpiece coordinates.
// The configuration owner implements PlanCatalog; PlanCatalogTable is a plain
// in-memory implementation.
#include <set>
#include <string>
#include <vector>

#include "ParamConfig.h"

namespace qzv {

// The parameter lists of one primitive type.
struct PrimitiveSpec {
  std::string m_ptName;
  std::string m_ptType;
  std::vector<ParamConfig> m_inputParams;
  std::vector<ParamConfig> m_outputParams;
  std::vector<ParamConfig> m_stateParams;

  // First parameter of that name in the list, or null.
  static const ParamConfig* find(const std::vector<ParamConfig>& list, const std::string& name);
};

// A plan the configuration already holds.
struct StoredPlanRef {
  std::string m_planName;
  std::string m_filePath;
};

class PlanCatalog {
public:
  virtual ~PlanCatalog() = default;
  // First primitive configuration of that primitive name, or null.
  virtual const PrimitiveSpec* getPtCfg(const std::string& ptName) const = 0;
  // First global-variable configuration of that name, or null.
  virtual const ParamConfig* getGlobalVarConfig(const std::string& name) const = 0;
  virtual bool hasUserCoord(const std::string& name) const = 0;
  virtual bool hasWorkpieceCoord(const std::string& name) const = 0;
  virtual std::vector<StoredPlanRef> getStoredPlans() const = 0;
};

class PlanCatalogTable : public PlanCatalog {
public:
  const PrimitiveSpec* getPtCfg(const std::string& ptName) const override;
  const ParamConfig* getGlobalVarConfig(const std::string& name) const override;
  bool hasUserCoord(const std::string& name) const override { return m_userCoords.count(name) != 0; }
  bool hasWorkpieceCoord(const std::string& name) const override { return m_workpieceCoords.count(name) != 0; }
  std::vector<StoredPlanRef> getStoredPlans() const override { return m_storedPlans; }

  std::vector<PrimitiveSpec> m_primitives;
  std::vector<ParamConfig> m_globalVars;
  std::set<std::string> m_userCoords;
  std::set<std::string> m_workpieceCoords;
  std::vector<StoredPlanRef> m_storedPlans;
};

}  // namespace qzv

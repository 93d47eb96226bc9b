/*
 * Finds primitives and global variables by exact name with a linear search: the first match wins,
 * null means none, and results point into the searched list, not to copies.
 */
#include "PlanCatalog.h"

namespace qzv {

const ParamConfig* PrimitiveSpec::find(const std::vector<ParamConfig>& list, const std::string& name) {
  for (const ParamConfig& p : list) {
    if (p.m_name == name) return &p;
  }
  return nullptr;
}

const PrimitiveSpec* PlanCatalogTable::getPtCfg(const std::string& ptName) const {
  for (const PrimitiveSpec& s : m_primitives) {
    if (s.m_ptName == ptName) return &s;
  }
  return nullptr;
}

const ParamConfig* PlanCatalogTable::getGlobalVarConfig(const std::string& name) const {
  return PrimitiveSpec::find(m_globalVars, name);
}

}  // namespace qzv

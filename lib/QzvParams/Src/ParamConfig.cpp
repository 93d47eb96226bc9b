#include "ParamConfig.h"

namespace qzv {

QzvSt ParamConfigPair::refactorModuleName(const std::string& oldName, const std::string& newName,
                                          ParamCategory category) {
  for (ParamConfig* ref : {&first, &second}) {
    if (ref->m_category == category && ref->m_moduleName == oldName) ref->m_moduleName = newName;
  }
  return QZV_OK;
}

QzvSt TCParamsConfig::refactorModuleName(const std::string& oldName, const std::string& newName,
                                         ParamCategory category) {
  if (m_subConditions.empty()) {
    const QzvSt st = m_params.refactorModuleName(oldName, newName, category);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  for (TCParamsConfig& sub : m_subConditions) {
    const QzvSt st = sub.refactorModuleName(oldName, newName, category);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

#include "ParamSet.h"

#include <utility>

#include "ParamFactory.h"

namespace qzv {

ParamSet::ParamSet() = default;

ParamSet::ParamSet(const ParamSet& other) {
  const QzvSt st = clone(other);
  if (st != QZV_OK) _QZV_ERROR(st, "failed to copy a parameter set");
}

ParamSet::ParamSet(ParamSet&& other) noexcept : m_params(std::move(other.m_params)) { other.m_params.clear(); }

ParamSet& ParamSet::operator=(const ParamSet& other) {
  if (this != &other) {
    const QzvSt st = clone(other);
    if (st != QZV_OK) _QZV_ERROR(st, "failed to copy a parameter set");
  }
  return *this;
}

ParamSet& ParamSet::operator=(ParamSet&& other) noexcept {
  if (this != &other) {
    clear();
    m_params = std::move(other.m_params);
    other.m_params.clear();
  }
  return *this;
}

ParamSet::~ParamSet() { clear(); }

void ParamSet::clear() {
  for (ParamBase* p : m_params) delete p;
  m_params.clear();
}

QzvSt ParamSet::clone(const ParamSet& other) {
  if (&other == this) return QZV_OK;
  clear();
  for (const ParamBase* p : other.m_params) {
    const QzvSt st = addParams(p->m_type, p->m_name, p);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt ParamSet::cloneData(const ParamSet& other) {
  if (&other == this) return QZV_OK;
  if (other.m_params.size() != m_params.size()) {
    return _QZV_ERROR(QZV_FAULT, "the number of parameters is not consistent");
  }
  for (const ParamBase* src : other.m_params) {
    ParamBase* target = getParams(src->m_name);
    if (target == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to find the parameters [{:s}]", src->m_name);
    const QzvSt st = target->clone(src);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt ParamSet::addParams(const ParamType& type, const std::string& name, const ParamBase* src) {
  ParamBase* param = ParamFactory::getInstance().createParam(type);
  if (param == nullptr) return _QZV_ERROR(QZV_FAULT);
  param->m_name = name;
  if (src != nullptr && src->m_hasData) {
    const QzvSt st = param->setData(src);
    if (st != QZV_OK) {
      delete param;
      return _QZV_ERROR(st);
    }
  }
  m_params.push_back(param);
  return QZV_OK;
}

QzvSt ParamSet::addParams(const ParamConfig& config) {
  QzvSt st = QZV_OK;
  if (config.m_data && config.m_data->m_hasData) {
    st = addParams(config.m_type, config.m_name, config.m_data.get());
  } else {
    st = addParams(config.m_type, config.m_name, nullptr);
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt ParamSet::appendParamsSet(const std::vector<ParamConfig>& configs) {
  for (const ParamConfig& config : configs) {
    const QzvSt st = addParams(config);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt ParamSet::createParamsSet(const std::vector<ParamConfig>& configs) {
  clear();
  const QzvSt st = appendParamsSet(configs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt ParamSet::removeParams(const std::string& name) {
  for (auto it = m_params.begin(); it != m_params.end(); ++it) {
    if ((*it)->m_name == name) {
      delete *it;
      m_params.erase(it);
      return QZV_OK;
    }
  }
  return _QZV_ERROR(QZV_FAULT, "did not find the parameter [{:s}]", name);
}

QzvSt ParamSet::renameParams(const std::string& newName, const std::string& oldName) {
  ParamBase* param = getParams(oldName);
  if (param == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the parameter [{:s}]", oldName);
  param->m_name = newName;
  return QZV_OK;
}

const ParamBase* ParamSet::getParams(const std::string& name) const {
  for (const ParamBase* p : m_params) {
    if (p->m_name == name) return p;
  }
  return nullptr;
}

ParamBase* ParamSet::getParams(const std::string& name) {
  for (ParamBase* p : m_params) {
    if (p->m_name == name) return p;
  }
  return nullptr;
}

QzvSt ParamSet::getData(const std::string& name, void* out) const {
  const ParamBase* param = getParams(name);
  if (param == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  if (param->getData(out) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
  return QZV_OK;
}

QzvSt ParamSet::setData(const std::string& name, const void* in) {
  ParamBase* param = getParams(name);
  if (param == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  if (param->setData(in) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", name);
  return QZV_OK;
}

}  // namespace qzv

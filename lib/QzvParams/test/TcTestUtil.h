#pragma once
// Short-hands of the trigger-condition tests and benchmark: a pool reference by
// category, module and name, a comparison of two parameters, and an AND/OR node
// over sub-conditions.
#include <string>
#include <utility>
#include <vector>

#include "ParamConfig.h"

namespace qzv::test {

inline ParamConfig ref(ParamCategory category, const std::string& module, const std::string& name) {
  ParamConfig c;
  c.m_category = category;
  c.m_moduleName = module;
  c.m_name = name;
  return c;
}

inline TCParamsConfig cmp(TCType type, ParamConfig left, ParamConfig right) {
  TCParamsConfig c;
  c.m_type = type;
  c.m_params.first = std::move(left);
  c.m_params.second = std::move(right);
  return c;
}

inline TCParamsConfig multi(TCType type, std::vector<TCParamsConfig> subs) {
  TCParamsConfig c;
  c.m_type = type;
  c.m_subConditions = std::move(subs);
  return c;
}

}  // namespace qzv::test

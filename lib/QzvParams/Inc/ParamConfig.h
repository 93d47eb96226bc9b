#pragma once
// Reference records of the parameter model: where a parameter lives and what
// it must look like (ParamConfig), the two references of an assignment
// (ParamConfigPair) and the configuration tree of a trigger condition
// (TCParamsConfig).
#include <memory>
#include <string>
#include <vector>

#include "ParamData.h"

namespace qzv {

// One parameter reference. Copies share the limit and data objects.
class ParamConfig {
public:
  ParamConfig() = default;
  ParamConfig(const ParamConfig&) = default;
  ParamConfig& operator=(const ParamConfig&) = default;
  ParamConfig(ParamConfig&&) noexcept = default;
  ParamConfig& operator=(ParamConfig&&) noexcept = default;
  ~ParamConfig() = default;

  std::string m_name;                          // the parameter's name
  std::string m_desc;                          // free text
  std::string m_moduleName;                    // owning node, sub-plan or tool (by category)
  ParamCategory m_category = ParamCategory::UNKNOWN;
  ParamType m_type = static_cast<ParamType>(-1);  // -1: no type
  QzvUnit m_unit = QzvUnit::none;
  std::shared_ptr<ParamBase> m_max;            // upper limit, of the bound type
  std::shared_ptr<ParamBase> m_min;            // lower limit, of the bound type
  bool m_required = true;
  std::shared_ptr<ParamBase> m_data;           // default value, or the value of a CONST reference
  std::vector<std::string> m_options;          // allowed values of a TYPE parameter
  bool m_freeDrive = false;
};

// The two references of an assignment: first the target, second the source.
// For a trigger condition: first the left-hand, second the right-hand operand.
class ParamConfigPair {
public:
  ParamConfigPair() = default;
  ~ParamConfigPair() = default;
  ParamConfigPair(const ParamConfigPair&) = default;
  ParamConfigPair& operator=(const ParamConfigPair&) = default;

  // Renames the module of each reference whose category is the given one and
  // whose module name equals oldName exactly.
  QzvSt refactorModuleName(const std::string& oldName, const std::string& newName, ParamCategory category);

  ParamConfig first;
  ParamConfig second;
};

// Configuration of one trigger condition; AND and OR carry sub-conditions.
class TCParamsConfig {
public:
  TCParamsConfig() = default;
  ~TCParamsConfig() = default;
  TCParamsConfig(const TCParamsConfig&) = default;
  TCParamsConfig& operator=(const TCParamsConfig&) = default;

  // The same rename over the whole condition tree (operands of the leaves only).
  QzvSt refactorModuleName(const std::string& oldName, const std::string& newName, ParamCategory category);

  TCType m_type = TCType::UNKNOWN;
  ParamConfigPair m_params;
  std::vector<TCParamsConfig> m_subConditions;
};

}  // namespace qzv

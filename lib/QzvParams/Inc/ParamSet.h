#pragma once
// The owning, ordered collection of named typed parameters. Names need not be
// unique; every look-up by name takes the first match in insertion order.
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "ParamData.h"

namespace qzv {

class ParamSet {
public:
  ParamSet();
  // A deep copy (the parameters are cloned).
  ParamSet(const ParamSet& other);
  ParamSet(ParamSet&& other) noexcept;
  // Rebuilds this set as a copy of other (clone).
  ParamSet& operator=(const ParamSet& other);
  ParamSet& operator=(ParamSet&& other) noexcept;
  virtual ~ParamSet();

  // Replaces the content by copies of other's parameters (same order, names, kinds, values).
  virtual QzvSt clone(const ParamSet& other);
  // Copies the values of other's parameters into this set's parameters of the same names.
  virtual QzvSt cloneData(const ParamSet& other);

  // Creates a parameter of the kind, names it, copies src's value in when src
  // is given and holds data, and appends it.
  QzvSt addParams(const ParamType& type, const std::string& name, const ParamBase* src = nullptr);
  // The same for one reference: its kind, its name and its constant data.
  QzvSt addParams(const ParamConfig& config);
  // Appends one parameter per reference; stops at the first failure.
  QzvSt appendParamsSet(const std::vector<ParamConfig>& configs);
  // Replaces the whole content by one parameter per reference.
  QzvSt createParamsSet(const std::vector<ParamConfig>& configs);
  // Deletes the first parameter of that name.
  QzvSt removeParams(const std::string& name);
  // Gives the first parameter named oldName the name newName.
  QzvSt renameParams(const std::string& newName, const std::string& oldName);

  // First parameter of that name, or null. The set keeps ownership.
  const ParamBase* getParams(const std::string& name) const;
  ParamBase* getParams(const std::string& name);
  // Raw copy of the named parameter's value into or from caller storage of its value type.
  QzvSt getData(const std::string& name, void* out) const;
  QzvSt setData(const std::string& name, const void* in);

  std::size_t size() const { return m_params.size(); }
  const std::vector<ParamBase*>& params() const { return m_params; }
  // Deletes every parameter.
  void clear();

protected:
  std::vector<ParamBase*> m_params;
};

}  // namespace qzv

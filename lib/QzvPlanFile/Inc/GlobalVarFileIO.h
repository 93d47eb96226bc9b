#pragma once
// The global-variable file "globalVars.var" of a configuration folder: one
// ProtoGlobalVarList in the protobuf text format. Unlike plan variables,
// every variable is written with its unit and its value.
#include <cstddef>
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "ProtoGlobalVar.pb.h"
#include "QzvStatus.h"

namespace qzv {

class GlobalVarFileIO {
public:
  // Largest global variable file read (the file service stores none larger);
  // the file is read as a plan file is (PlanFileIO.h).
  static constexpr std::size_t k_maxFileBytes = 10u << 20;

  GlobalVarFileIO() = default;
  virtual ~GlobalVarFileIO() = default;

  // folder ends with its separator. Appends one configuration per entry.
  QzvSt loadFromFile(const std::string& folder, std::vector<ParamConfig>* vars) const;
  // Writes the whole list; the file is replaced as one step.
  QzvSt writeToFile(const std::vector<ParamConfig>& vars, const std::string& folder) const;
  // The file text of the list; text is replaced only on success.
  QzvSt writeToBuffer(const std::vector<ParamConfig>& vars, std::string* text) const;

  // A variable whose type name is unknown is refused.
  QzvSt protoParamsToQzvParamConfig(const proto::ProtoParams& in, ParamConfig* param) const;
  QzvSt qzvParamConfigToProtoParams(const ParamConfig& param, proto::ProtoParams* out) const;

private:
  QzvSt toMessage(const std::vector<ParamConfig>& vars, proto::ProtoGlobalVarList* list) const;
};

}  // namespace qzv

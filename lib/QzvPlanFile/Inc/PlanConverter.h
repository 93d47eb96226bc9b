#pragma once
// Conversion between the plan description (PlanParams and its records) and
// the messages of the plan file schema. Enumerators travel as the names of
// the shared name tables. Every reading step that reads a parameter goes
// through the virtual protoParamsToQzvParamConfig.
#include <string>

#include "ParamConfig.h"
#include "ParamOperation.h"
#include "PlanCatalog.h"
#include "PlanParams.h"
#include "ProtoPlanParams.pb.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr int k_maxPlanLoggerTimeInterval = 1000;  // ms
// The option given to coordinate variables read from a file.
std::string planCoordVarOption();

class PlanConverter {
public:
  PlanConverter() = default;
  virtual ~PlanConverter() = default;

  // Model to schema.
  QzvSt qzvPlanToProtoPlan(const PlanParams& plan, proto::ProtoPlanParams* out) const;
  QzvSt qzvNodeConfigToProtoNodeParams(const NodeConfig& node, proto::ProtoNodeParams* out) const;
  QzvSt qzvTransitToProtoTransit(const NodeTransitConfig& transit, proto::ProtoNodeTransitParams* out) const;
  QzvSt qzvCmdParamsToProtoCmdParams(const PtCmdConfig& cmd, proto::ProtoModuleCmdParams* out) const;
  QzvSt qzvTCParamsToProtoTCParams(const TCParamsConfig& tc, proto::ProtoTCParams* out) const;
  QzvSt qzvOperationConfigToProtoOperation(const OperationConfig& op, proto::ProtoParamsOperation* out) const;
  // withoutValue leaves the value out.
  QzvSt qzvParamConfigToProtoParams(const ParamConfig& param, bool withoutValue, proto::ProtoParams* out) const;
  QzvSt qzvPlanLogConfigToPlanLoggerParams(const PlanLogConfig& log, proto::PlanLoggerParams* out) const;

  // Schema to model. Meant for freshly constructed destinations; a failed
  // reading leaves the destination partly filled.
  QzvSt protoPlanToQzvPlan(const proto::ProtoPlanParams& in, const PlanCatalog& catalog, PlanParams* plan) const;
  QzvSt protoNodeParamsToQzvNodeConfig(const proto::ProtoNodeParams& in, NodeConfig* node) const;
  QzvSt protoTransitToQzvTransit(const proto::ProtoNodeTransitParams& in, NodeTransitConfig* transit) const;
  QzvSt protoCmdParamsToQzvCmdParams(const proto::ProtoModuleCmdParams& in, PtCmdConfig* cmd) const;
  QzvSt protoTCParamsToQzvTCParams(const proto::ProtoTCParams& in, TCParamsConfig* tc) const;
  QzvSt protoOperationToQzvOperationConfig(const proto::ProtoParamsOperation& in, OperationConfig* op) const;
  // A parameter whose type name is unknown is refused.
  virtual QzvSt protoParamsToQzvParamConfig(const proto::ProtoParams& in, ParamConfig* param) const;
  QzvSt planLoggerParamsToQzvPlanLogConfig(const proto::PlanLoggerParams& in, PlanLogConfig* log) const;

private:
  QzvSt writeAssignment(const ParamConfigPair& pair, proto::ProtoParamsAssignment* out) const;
  QzvSt readAssignment(const proto::ProtoParamsAssignment& in, ParamConfigPair* pair) const;
  QzvSt writeExpArgs(const ExpEltParam& elt, proto::ProtoExpElt* out) const;
  QzvSt readExpArgs(const proto::ProtoExpElt& in, ExpEltParam* elt) const;
};

}  // namespace qzv

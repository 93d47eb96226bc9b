#pragma once
// Checks a loaded plan against the primitive configurations before it may
// run: the graph, every node, transition and command, then each child plan.
// Every problem becomes one human-readable message; nothing is logged.
// Stateless; what the plan refers to is looked up through a PlanCatalog.
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "PlanCatalog.h"
#include "PlanParams.h"
#include "QzvCoordinate.h"

namespace qzv {

class PlanVerification {
public:
  PlanVerification() = default;
  virtual ~PlanVerification() = default;

  // Empties errors, runs all checks, true when no message was collected.
  bool verifyPlan(const PlanCatalog& cat, const PlanParams& plan, std::vector<std::string>& errors) const;
  // Whether a new plan may take this name.
  bool checkPlanName(const PlanCatalog& cat, const std::string& planName, std::string& msg) const;

  bool checkWorkflow(const PlanCatalog& cat, const PlanParams& plan, std::string& msg) const;
  bool checkNodeConfig(const PlanCatalog& cat, const PlanParams& plan, const NodeConfig& node, std::string& msg) const;
  bool checkTransition(const PlanCatalog& cat, const PlanParams& plan, const NodeTransitConfig& transit,
                       std::string& msg) const;
  // Appends one message per failing command; always true.
  bool checkCmdSets(const PlanCatalog& cat, const PlanParams& plan, std::vector<std::string>& errors) const;
  bool checkCmd(const PlanCatalog& cat, const PlanParams& plan, const PtCmdConfig& cmd, std::string& msg) const;
  // The GPIO, tool and AI commands of the node; false at the first failing one.
  bool checkNodeCmd(const PlanCatalog& cat, const PlanParams& plan, const NodeConfig& node) const;
  bool checkTriggerCondition(const PlanCatalog& cat, const PlanParams& plan, const TCParamsConfig& tc,
                             std::string& msg) const;
  bool checkParam(const PlanCatalog& cat, const PlanParams& plan, const ParamConfig& param, std::string& msg) const;
  bool checkCoord(const PlanCatalog& cat, const QzvCoordinate& coord, std::string& msg) const;
  bool checkGoToNode(const PlanCatalog& cat, const PlanParams& plan, const NodeConfig& node, std::string& msg) const;
  const PrimitiveSpec* getPtConfig(const PlanCatalog& cat, const PlanParams& plan, const ParamConfig& param,
                                   std::string& msg) const;
};

}  // namespace qzv

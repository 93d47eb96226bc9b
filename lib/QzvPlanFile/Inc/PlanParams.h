#pragma once
// The in-memory description of a plan as the plan files hold it: the plan's
// own node, its nodes, transitions, tool, GPIO and AI commands, variables,
// tool and object names, logging settings and child plans.
//
// These are plain records; the primitive engine builds plans from them and
// the plan check reads them. A description owns its transition and command
// records; copies hold copies of them.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "ParamOperation.h"
#include "QzvStatus.h"

namespace qzv {

// One node of a plan.
struct NodeConfig {
  std::string m_nodeName;
  std::string m_ptName;
  std::string m_ptType;
  bool m_switchTcp = false;
  std::string m_switchTcpToolName;
  int m_switchTcpIndex = 0;
  std::vector<ParamConfigPair> m_paramAssignments;  // first: target, second: source
};

// One transition between two nodes.
class NodeTransitConfig {
public:
  NodeTransitConfig() = default;
  NodeTransitConfig(const NodeTransitConfig&) = default;
  NodeTransitConfig& operator=(const NodeTransitConfig&) = default;
  virtual ~NodeTransitConfig() = default;

  std::string m_startNodeName;
  std::string m_endNodeName;
  TCParamsConfig m_tcParamsConfig;
  double m_transitPeriod = 0.0;
  std::vector<OperationConfig> m_paramOperations;
  std::vector<ParamConfigPair> m_paramAssignments;
};

// One command to a tool, GPIO or AI device, attached to a node.
struct PtCmdConfig {
  std::string m_nodeName;
  std::string m_deviceName;
  TCParamsConfig m_tcParamsConfig;
  bool m_oneTimeOnly = false;
  std::vector<ParamConfigPair> m_paramAssignments;
};

// Plan logging settings.
struct PlanLogConfig {
  bool m_enableLog = false;
  int m_timeInterval = 5;  // ms
  int m_maxDuration = 30;  // s
};

class PlanParams {
public:
  PlanParams() = default;
  PlanParams(const PlanParams& other);
  PlanParams& operator=(const PlanParams& other);
  PlanParams(PlanParams&&) noexcept = default;
  PlanParams& operator=(PlanParams&&) noexcept = default;
  virtual ~PlanParams() = default;

  // The node of the node list with that name, else the own node of the first
  // child plan of that node name, else null.
  const NodeConfig* getNodeParams(const std::string& nodeName) const;
  const PlanParams* getSubPlanParams(const std::string& nodeName) const;
  const ParamConfig* getVarParams(const std::string& varName) const;

  // Empties the lists and the description and switches logging off; name,
  // file path, own node and the log interval and duration stay.
  void reset();

  // Counts and names of the plan, one line each.
  std::stringstream& getPlanInfo(std::stringstream& ss) const;

  std::string m_planName;
  std::string m_filePath;
  NodeConfig m_planNodeConfig;
  std::vector<std::unique_ptr<NodeTransitConfig>> m_transitConfigs;
  std::vector<NodeConfig> m_nodeConfigs;
  std::vector<std::unique_ptr<PtCmdConfig>> m_toolCmdConfigs;
  std::vector<std::unique_ptr<PtCmdConfig>> m_gpioCmdConfigs;
  std::vector<std::unique_ptr<PtCmdConfig>> m_aiCmdConfigs;
  std::vector<ParamConfig> m_varConfigs;
  std::vector<std::string> m_toolNames;
  std::vector<std::string> m_objNames;
  PlanLogConfig m_planLogConfig;
  std::vector<PlanParams> m_childPlans;
  std::string m_planDesc;
};

}  // namespace qzv

#pragma once
// The in-memory description of a plan, as a plan file holds it: the plan's own
// node, its primitive nodes, the transitions between them, the tool, GPIO and
// AI commands, variables, the tools and scene objects it uses, the log
// settings and the child plans (each a whole description again). Value types:
// a copy owns copies of everything, so each description frees only its own.
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ParamConfig.h"
#include "ParamOperation.h"
#include "QzvStatus.h"

namespace qzv {

/// Longest name of a plan, in bytes. The plan log's files are named after the
/// root plan ("<plan>_<date>_<time>_<interval>" and their endings), and the
/// log's record carries the name in 128 bytes with its terminating NUL; a
/// file name of 255 bytes leaves room for the rest (the logger checks both).
inline constexpr std::size_t k_maxPlanNameBytes = 127;

/// Why the text cannot be a plan's name, empty when it can. A plan's name
/// becomes the start of a file name in the run folder, so it is a plain name:
/// no path separator ('/' or '\'), neither "." nor "..", no control
/// character, at most k_maxPlanNameBytes bytes. The reason quotes the name
/// with its control characters written as \xNN.
std::string planNameRefusal(std::string_view name);

/// One node of a plan.
struct NodeConfig {
  std::string m_nodeName;  // unique within its plan
  std::string m_ptName;    // registered primitive name, also the name of its PtConfigParams
  std::string m_ptType;    // primitive type text
  bool m_switchTcp = false;
  std::string m_toolName;
  std::int32_t m_tcpIndex = 0;
  std::vector<ParamConfigPair> m_paramAssignments;  // made on entry; first = target, second = source
};

/// One transition between two nodes.
class NodeTransitConfig {
public:
  NodeTransitConfig() = default;
  NodeTransitConfig(const NodeTransitConfig&) = default;
  NodeTransitConfig& operator=(const NodeTransitConfig&) = default;
  virtual ~NodeTransitConfig() = default;

  std::string m_startNodeName;
  std::string m_endNodeName;
  TCParamsConfig m_triggerCondition;
  double m_transitPeriod = 0.0;
  std::vector<OperationConfig> m_paramOperations;   // run first when the transition fires
  std::vector<ParamConfigPair> m_paramAssignments;  // then these; first = target
};

/// One tool, GPIO or AI command of a plan node.
class PtCmdConfig {
public:
  PtCmdConfig() = default;
  PtCmdConfig(const PtCmdConfig&) = default;
  PtCmdConfig& operator=(const PtCmdConfig&) = default;
  virtual ~PtCmdConfig() = default;

  std::string m_nodeName;
  std::string m_deviceName;  // tool or device the command writes to
  TCParamsConfig m_triggerCondition;
  bool m_oneTimeOnly = false;
  std::vector<ParamConfigPair> m_paramAssignments;  // first = command target, second = source
};

/// Plan log settings.
struct PlanLogConfig {
  bool m_enableLog = false;
  std::int32_t m_logTimeInterval = 5;  // ms between two samples
  std::int32_t m_maxLogDuration = 30;  // s covered by the log
};

class PlanParams {
public:
  PlanParams() = default;
  PlanParams(const PlanParams& other);
  PlanParams(PlanParams&& other) noexcept = default;
  PlanParams& operator=(const PlanParams& other);
  PlanParams& operator=(PlanParams&& other) noexcept = default;
  virtual ~PlanParams();

  // ---- look-ups (exact names, first match) --------------------------------
  /// The node of that name; else the own node of the first child plan of that node name; else null.
  const NodeConfig* getNodeParams(const std::string& nodeName) const;
  /// The first child plan whose own node has that name, or null.
  const PlanParams* getSubPlanParams(const std::string& nodeName) const;
  /// The plan variable of that name, or null.
  const ParamConfig* getVarParams(const std::string& varName) const;

  // ---- collections over the plan tree (this plan first, then children) -----
  QzvSt getToolCommandList(const std::string& toolName, std::vector<const PtCmdConfig*>& out) const;
  QzvSt getToolSwitchNodeList(const std::string& toolName, std::vector<std::string>& out) const;
  /// Transitions that assign a constant coordinate (or coordinate list) referring to the object.
  QzvSt getObjectRelatedTransition(const std::string& objName, std::vector<const NodeTransitConfig*>& out) const;
  /// Sources of AI command assignments whose value reads as the object name.
  QzvSt getObjectCommandList(const std::string& objName, std::vector<const ParamConfig*>& out) const;

  // ---- changes --------------------------------------------------------------
  /// Frees the transitions and commands and empties the lists; name, file
  /// path, own node, log interval and duration stay.
  void reset();
  QzvSt refactorObjNames(const std::string& oldName, const std::string& newName);
  /// Renames the plan's own node and every reference to the plan's own parameters.
  QzvSt refactorModuleNamePlanLevel(const std::string& oldName, const std::string& newName);

  /// Counts and names of the plan, one line each.
  std::stringstream& getPlanInfo(std::stringstream& out) const;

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
  PlanLogConfig m_logConfig;
  std::vector<PlanParams> m_childPlans;
  std::string m_planDesc;
};

}  // namespace qzv

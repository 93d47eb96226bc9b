#include "PlanParams.h"

namespace qzv {

namespace {
template <typename T>
std::vector<std::unique_ptr<T>> deepCopy(const std::vector<std::unique_ptr<T>>& src) {
  std::vector<std::unique_ptr<T>> out;
  out.reserve(src.size());
  for (const auto& p : src) out.push_back(p ? std::make_unique<T>(*p) : nullptr);
  return out;
}
}  // namespace

PlanParams::PlanParams(const PlanParams& o)
    : m_planName(o.m_planName),
      m_filePath(o.m_filePath),
      m_planNodeConfig(o.m_planNodeConfig),
      m_transitConfigs(deepCopy(o.m_transitConfigs)),
      m_nodeConfigs(o.m_nodeConfigs),
      m_toolCmdConfigs(deepCopy(o.m_toolCmdConfigs)),
      m_gpioCmdConfigs(deepCopy(o.m_gpioCmdConfigs)),
      m_aiCmdConfigs(deepCopy(o.m_aiCmdConfigs)),
      m_varConfigs(o.m_varConfigs),
      m_toolNames(o.m_toolNames),
      m_objNames(o.m_objNames),
      m_planLogConfig(o.m_planLogConfig),
      m_childPlans(o.m_childPlans),
      m_planDesc(o.m_planDesc) {}

PlanParams& PlanParams::operator=(const PlanParams& o) {
  if (this != &o) {
    PlanParams copy(o);
    *this = std::move(copy);
  }
  return *this;
}

const NodeConfig* PlanParams::getNodeParams(const std::string& nodeName) const {
  for (const NodeConfig& n : m_nodeConfigs) {
    if (n.m_nodeName == nodeName) return &n;
  }
  for (const PlanParams& c : m_childPlans) {
    if (c.m_planNodeConfig.m_nodeName == nodeName) return &c.m_planNodeConfig;
  }
  return nullptr;
}

const PlanParams* PlanParams::getSubPlanParams(const std::string& nodeName) const {
  for (const PlanParams& c : m_childPlans) {
    if (c.m_planNodeConfig.m_nodeName == nodeName) return &c;
  }
  return nullptr;
}

const ParamConfig* PlanParams::getVarParams(const std::string& varName) const {
  for (const ParamConfig& v : m_varConfigs) {
    if (v.m_name == varName) return &v;
  }
  return nullptr;
}

void PlanParams::reset() {
  std::vector<std::unique_ptr<NodeTransitConfig>>().swap(m_transitConfigs);
  std::vector<std::unique_ptr<PtCmdConfig>>().swap(m_toolCmdConfigs);
  std::vector<std::unique_ptr<PtCmdConfig>>().swap(m_gpioCmdConfigs);
  std::vector<std::unique_ptr<PtCmdConfig>>().swap(m_aiCmdConfigs);
  m_childPlans.clear();
  m_toolNames.clear();
  m_objNames.clear();
  m_nodeConfigs.clear();
  m_varConfigs.clear();
  m_planLogConfig.m_enableLog = false;
  m_planDesc.clear();
}

std::stringstream& PlanParams::getPlanInfo(std::stringstream& ss) const {
  ss << "Plan Node Name : " << m_planNodeConfig.m_nodeName << "\n";
  ss << "Plan Name : " << m_planName << "\n";
  ss << "Primitive Node Num : " << m_nodeConfigs.size() << "\n";
  ss << "Sub-Plan Node Num : " << m_childPlans.size() << "\n";
  ss << "Transition Num : " << m_transitConfigs.size() << "\n";
  ss << "Tool Name : ";
  for (const std::string& t : m_toolNames) ss << t << ", ";
  ss << "\n";
  ss << "Object Name : ";
  for (const std::string& o : m_objNames) ss << o << ", ";
  ss << "\n";
  return ss;
}

}  // namespace qzv

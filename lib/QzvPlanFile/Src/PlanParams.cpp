/*
 * Holds a plan as a tree: a PlanParams keeps its nodes, transitions, commands and variables, and
 * its child plans by value. The tool and object queries handle the plan itself, then recurse into
 * its children, appending to one caller-supplied list. Lookups by node name stop at the direct
 * children, and the plan-level module rename stays within this plan. Returned pointers refer into
 * the plan's own storage, so they must not be used after it is changed, reset or destroyed.
 * planNameRefusal stands apart from the class and judges a name alone.
 */
#include "PlanParams.h"

#include <utility>

#include <fmt/format.h>

#include "ParamArrayCoord.h"
#include "ParamCoord.h"
#include "QzvExcerpt.h"

namespace qzv {
namespace {

// Null entries are kept as null, so the copy has the same size and positions as the source.
template <class T>
std::vector<std::unique_ptr<T>> deepCopy(const std::vector<std::unique_ptr<T>>& src) {
  std::vector<std::unique_ptr<T>> out;
  out.reserve(src.size());
  for (const auto& p : src) out.push_back(p ? std::make_unique<T>(*p) : nullptr);
  return out;
}

// Both category and module name must match: a reference of another category can carry the same
// module name and has to keep it.
void renameRef(ParamConfig& ref, const std::string& oldName, const std::string& newName, ParamCategory category) {
  if (ref.m_category == category && ref.m_moduleName == oldName) ref.m_moduleName = newName;
}

QzvSt renamePairs(std::vector<ParamConfigPair>& pairs, const std::string& oldName, const std::string& newName,
                  ParamCategory category) {
  for (ParamConfigPair& p : pairs) {
    if (p.refactorModuleName(oldName, newName, category) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

bool isObjCoord(const QzvCoordinate& c, const std::string& objName) {
  return c.coordType == CoordinateType::OBJ && c.coordRef == objName;
}

// The parameter is unsigned because bytes from 0x80 up, as in UTF-8 text, are negative where char
// is signed and would then count as below 0x20.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The name as a reason quotes it: an excerpt, its control characters as \xNN.
std::string shownName(std::string_view name) {
  const std::string_view head = excerptHead(name);
  std::string out;
  for (const char c : head) {
    if (isControl(static_cast<unsigned char>(c))) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  // A head shorter than the name means the excerpt was cut; the count given is the size of the
  // full name.
  if (head.size() < name.size()) out += fmt::format("\u2026 ({} bytes)", name.size());
  return out;
}

}  // namespace

// Returns an empty string for an accepted name. The empty name is accepted here, while
// PlanFileIO::isPlainFileName refuses it. The first failing check decides: "a/b" is refused for
// the separator, and "ab" followed by a newline for 0x0a at byte 2.
std::string planNameRefusal(std::string_view name) {
  const auto refused = [&](const std::string& why) { return "plan name [" + shownName(name) + "] is refused: " + why; };
  if (name.size() > k_maxPlanNameBytes) {
    return refused(fmt::format("{} bytes, at most {}", name.size(), k_maxPlanNameBytes));
  }
  if (const std::size_t at = name.find_first_of("/\\"); at != std::string_view::npos) {
    return refused(fmt::format("it holds the path separator '{}'; a plan name is a name, not a path", name[at]));
  }
  if (name == "." || name == "..") return refused("\".\" and \"..\" name folders, not plans");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (isControl(c)) return refused(fmt::format("it holds the control character 0x{:02x} at byte {}", c, i));
  }
  return std::string();
}

// Written out by hand because lists of unique_ptr cannot be copied by default. Copying
// m_childPlans runs this constructor again for each child. A member added to the class must be
// added here too, or copies get its default value.
PlanParams::PlanParams(const PlanParams& other)
    : m_planName(other.m_planName),
      m_filePath(other.m_filePath),
      m_planNodeConfig(other.m_planNodeConfig),
      m_transitConfigs(deepCopy(other.m_transitConfigs)),
      m_nodeConfigs(other.m_nodeConfigs),
      m_toolCmdConfigs(deepCopy(other.m_toolCmdConfigs)),
      m_gpioCmdConfigs(deepCopy(other.m_gpioCmdConfigs)),
      m_aiCmdConfigs(deepCopy(other.m_aiCmdConfigs)),
      m_varConfigs(other.m_varConfigs),
      m_toolNames(other.m_toolNames),
      m_objNames(other.m_objNames),
      m_logConfig(other.m_logConfig),
      m_childPlans(other.m_childPlans),
      m_planDesc(other.m_planDesc) {}

PlanParams& PlanParams::operator=(const PlanParams& other) {
  if (this != &other) {
    // Copying into a local first leaves this plan unchanged if the copy throws. The next line must
    // resolve to a move assignment, or this operator would call itself without end; since the
    // class declares a destructor, the compiler does not supply one unasked.
    PlanParams copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PlanParams::~PlanParams() { reset(); }

// Searches this plan's nodes, then the direct child plans by their node name. Deeper levels and
// the plan's own node are not searched, and no match gives null.
const NodeConfig* PlanParams::getNodeParams(const std::string& nodeName) const {
  for (const NodeConfig& n : m_nodeConfigs) {
    if (n.m_nodeName == nodeName) return &n;
  }
  const PlanParams* sub = getSubPlanParams(nodeName);
  return sub ? &sub->m_planNodeConfig : nullptr;
}

const PlanParams* PlanParams::getSubPlanParams(const std::string& nodeName) const {
  for (const PlanParams& p : m_childPlans) {
    if (p.m_planNodeConfig.m_nodeName == nodeName) return &p;
  }
  return nullptr;
}

// Covers the variables of this plan alone; those of child plans are not searched.
const ParamConfig* PlanParams::getVarParams(const std::string& varName) const {
  for (const ParamConfig& v : m_varConfigs) {
    if (v.m_name == varName) return &v;
  }
  return nullptr;
}

// Appends without clearing out, own commands first and then each child's subtree. The pointers are
// borrowed; the plan's unique_ptrs keep ownership.
QzvSt PlanParams::getToolCommandList(const std::string& toolName, std::vector<const PtCmdConfig*>& out) const {
  for (const auto& c : m_toolCmdConfigs) {
    if (c && c->m_deviceName == toolName) out.push_back(c.get());
  }
  for (const PlanParams& p : m_childPlans) {
    if (p.getToolCommandList(toolName, out) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// A child plan's node is not tested at this level: the child tests its own node when the recursion
// reaches it, so it is listed once.
QzvSt PlanParams::getToolSwitchNodeList(const std::string& toolName, std::vector<std::string>& out) const {
  if (m_planNodeConfig.m_switchTcp && m_planNodeConfig.m_toolName == toolName) {
    out.push_back(m_planNodeConfig.m_nodeName);
  }
  for (const NodeConfig& n : m_nodeConfigs) {
    if (n.m_switchTcp && n.m_toolName == toolName) out.push_back(n.m_nodeName);
  }
  for (const PlanParams& p : m_childPlans) {
    if (p.getToolSwitchNodeList(toolName, out) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Collects transitions with a constant assignment that refers to the object. The target's type
// picks the branch and the constant's data must have that same type; otherwise the call fails, and
// out keeps what was found so far.
QzvSt PlanParams::getObjectRelatedTransition(const std::string& objName,
                                             std::vector<const NodeTransitConfig*>& out) const {
  for (const auto& t : m_transitConfigs) {
    if (!t) continue;
    for (const ParamConfigPair& a : t->m_paramAssignments) {
      const ParamConfig& src = a.second;
      if (src.m_category != ParamCategory::CONST || !src.m_data || !src.m_data->m_hasData) continue;
      if (a.first.m_type == ParamType::COORD) {
        QzvCoordinate c;
        if (src.m_data->m_type != ParamType::COORD || src.m_data->getData(&c) != QZV_OK) {
          return _QZV_ERROR(QZV_FAULT, "cannot read the coordinate of parameter [{:s}]", src.m_name);
        }
        if (isObjCoord(c, objName)) {
          out.push_back(t.get());
          break;  // on to the next transition
        }
      } else if (a.first.m_type == ParamType::ARRAY_COORD) {
        std::vector<QzvCoordinate> list;
        if (src.m_data->m_type != ParamType::ARRAY_COORD || src.m_data->getData(&list) != QZV_OK) {
          return _QZV_ERROR(QZV_FAULT, "cannot read the coordinates of parameter [{:s}]", src.m_name);
        }
        for (const QzvCoordinate& c : list) {
          if (isObjCoord(c, objName)) {
            // The break below ends the list scan only, so a transition with two matching array
            // assignments is added twice, whereas a COORD match ends the scan of its assignments.
            out.push_back(t.get());
            break;  // on to the transition's next assignment
          }
        }
      }
    }
  }
  for (const PlanParams& p : m_childPlans) {
    if (p.getObjectRelatedTransition(objName, out) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Yields the matching source parameters, not the commands that hold them. The value is compared as
// text and must equal the name in full: "box1" does not match "box".
QzvSt PlanParams::getObjectCommandList(const std::string& objName, std::vector<const ParamConfig*>& out) const {
  for (const auto& c : m_aiCmdConfigs) {
    if (!c) continue;
    for (const ParamConfigPair& a : c->m_paramAssignments) {
      const ParamConfig& src = a.second;
      if (!src.m_data) continue;
      std::stringstream text;
      if (src.m_data->getStreamData(&text) != QZV_OK) continue;  // a source without a value names no object
      if (text.str() == objName) out.push_back(&src);
    }
  }
  for (const PlanParams& p : m_childPlans) {
    if (p.getObjectCommandList(objName, out) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Swapping with an empty temporary also gives up the vector's capacity, which clear() may keep.
// The plan name, file path and plan node stay as they are.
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
  m_logConfig.m_enableLog = false;
  m_planDesc.clear();
}

QzvSt PlanParams::refactorObjNames(const std::string& oldName, const std::string& newName) {
  for (std::string& n : m_objNames) {
    if (n == oldName) n = newName;
  }
  for (PlanParams& p : m_childPlans) {
    if (p.refactorObjNames(oldName, newName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Renames the plan's node and the references to it in four plan-level categories. From "A" to "B",
// a PLAN_VAR variable with module "A" moves to "B", while one of a category outside the four keeps
// "A". A wrong oldName returns before anything changes; a later failure leaves the renames already
// made in place.
QzvSt PlanParams::refactorModuleNamePlanLevel(const std::string& oldName, const std::string& newName) {
  if (m_planNodeConfig.m_nodeName != oldName) {
    return _QZV_ERROR_UI(QZV_FAULT, "plan's original node name is {}, not {}, please check your work",
                         m_planNodeConfig.m_nodeName, oldName);
  }
  m_planNodeConfig.m_nodeName = newName;
  for (ParamCategory cat : {ParamCategory::PLAN_INPUT, ParamCategory::PLAN_OUTPUT, ParamCategory::PLAN_STATE,
                            ParamCategory::PLAN_VAR}) {
    if (renamePairs(m_planNodeConfig.m_paramAssignments, oldName, newName, cat) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    for (auto& t : m_transitConfigs) {
      if (!t) continue;
      if (t->m_triggerCondition.refactorModuleName(oldName, newName, cat) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      for (OperationConfig& op : t->m_paramOperations) {
        renameRef(op.m_inParamA, oldName, newName, cat);
        renameRef(op.m_inParamB, oldName, newName, cat);
        renameRef(op.m_outParam, oldName, newName, cat);
      }
      if (renamePairs(t->m_paramAssignments, oldName, newName, cat) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    for (NodeConfig& n : m_nodeConfigs) {
      if (renamePairs(n.m_paramAssignments, oldName, newName, cat) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    // The loop works on addresses so that the lists themselves are changed, not copies; the three
    // must keep the same type for it to compile.
    for (auto* list : {&m_toolCmdConfigs, &m_gpioCmdConfigs, &m_aiCmdConfigs}) {
      for (auto& c : *list) {
        if (!c) continue;
        if (c->m_triggerCondition.refactorModuleName(oldName, newName, cat) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (renamePairs(c->m_paramAssignments, oldName, newName, cat) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      }
    }
    for (ParamConfig& v : m_varConfigs) renameRef(v, oldName, newName, cat);
  }
  return QZV_OK;
}

// Describes this level only: sub-plans are counted, not listed, and null transitions are included
// in their count. It returns the stream passed in, so output can be chained.
std::stringstream& PlanParams::getPlanInfo(std::stringstream& out) const {
  out << "Plan Node Name : " << m_planNodeConfig.m_nodeName << "\n";
  out << "Plan Name : " << m_planName << "\n";
  out << "Primitive Node Num : " << m_nodeConfigs.size() << "\n";
  out << "Sub-Plan Node Num : " << m_childPlans.size() << "\n";
  out << "Transition Num : " << m_transitConfigs.size() << "\n";
  out << "Tool Name : ";
  for (const std::string& t : m_toolNames) out << t << ", ";
  out << "\n";
  out << "Object Name : ";
  for (const std::string& o : m_objNames) out << o << ", ";
  out << "\n";
  return out;
}

}  // namespace qzv

/*
 * Checks a parsed plan against a catalog of primitives, global variables and coordinates, and
 * gathers readable messages. verifyPlan is the collecting entry: it runs the workflow, node,
 * transition and command checks in turn, then calls itself on the child plans. Below it, each
 * check writes one message and stops at its first problem, so a plan can yield several messages
 * but a single node or transition at most one. Nearly every parameter reference ends in
 * checkParam, which resolves it by category and then checks the coordinates it carries. Nothing is
 * kept between calls; plan, catalog and message text are passed as arguments.
 */
#include "PlanVerification.h"

#include <sstream>

#include "QzvNameTables.h"

namespace qzv {

namespace {

std::string typeName(ParamType t) { return std::string(_EnumName(ParamTypeName, t)); }

// Compares enum positions, both ends included, so an array type counts only while its value lies
// between ARRAY_VEC_3d and ARRAY_TYPE. Reordering the enum changes the answer.
bool isArrayType(ParamType t) {
  const auto v = static_cast<std::int32_t>(t);
  return v >= static_cast<std::int32_t>(ParamType::ARRAY_VEC_3d) && v <= static_cast<std::int32_t>(ParamType::ARRAY_TYPE);
}

// The pointer is tested first, so callers may use m_data freely once this returns true.
bool hasData(const ParamConfig& p) { return p.m_data && p.m_data->m_hasData; }

// The coordinates a COORD or ARRAY_COORD value holds; empty for other types or no data.
std::vector<QzvCoordinate> coordinatesOf(const ParamConfig& p) {
  std::vector<QzvCoordinate> out;
  if (!hasData(p)) return out;
  if (p.m_type == ParamType::COORD) {
    QzvCoordinate c;
    // A value that cannot be read adds nothing, so the result stays empty as it does for other
    // types.
    if (p.m_data->getData(&c) == QZV_OK) out.push_back(c);
  } else if (p.m_type == ParamType::ARRAY_COORD) {
    (void)p.m_data->getData(&out);
  }
  return out;
}

// Depth-first search that starts in the given plan and goes down through its child plans at any
// depth; it stops at the first match and does not look upwards.
bool hasNodeInTree(const PlanParams& plan, const std::string& name) {
  if (plan.getNodeParams(name) != nullptr) return true;
  for (const PlanParams& child : plan.m_childPlans) {
    if (hasNodeInTree(child, name)) return true;
  }
  return false;
}

// The named parameter of the list, checked for type; a message when it fails.
bool checkListed(const std::vector<ParamConfig>& list, const ParamConfig& param, const std::string& ptName,
                 std::string& msg) {
  // Lookup is by name alone, and the type is compared afterwards. A reference to [speed] typed
  // INT, where the primitive declares DOUBLE, gives "param [speed] type is not [INT]": the message
  // names the type the reference claims, not the declared one.
  const ParamConfig* cfg = PrimitiveSpec::find(list, param.m_name);
  if (cfg == nullptr) {
    msg = "cannot find the param [" + param.m_name + "] in the primitive [" + ptName + "]";
    return false;
  }
  if (cfg->m_type != param.m_type) {
    msg = "param [" + param.m_name + "] type is not [" + typeName(param.m_type) + "]";
    return false;
  }
  return true;
}

}  // namespace

// Earlier content of errors is dropped, and the result is true only when the list is still empty
// at the end. A failed check does not stop the later ones, so they must cope with a plan whose
// workflow is already known to be bad.
bool PlanVerification::verifyPlan(const PlanCatalog& cat, const PlanParams& plan, std::vector<std::string>& errors) const {
  errors.clear();
  std::string msg;
  if (!checkWorkflow(cat, plan, msg)) errors.push_back(msg);
  for (const NodeConfig& node : plan.m_nodeConfigs) {
    // checkNodeConfig appends its goto message to msg rather than replacing it, so text left from
    // an earlier node would leak into this one.
    msg.clear();
    if (!checkNodeConfig(cat, plan, node, msg)) errors.push_back(msg);
  }
  for (const auto& t : plan.m_transitConfigs) {
    msg.clear();
    if (t && !checkTransition(cat, plan, *t, msg)) errors.push_back(msg);
  }
  (void)checkCmdSets(cat, plan, errors);  // appends its own messages
  for (const PlanParams& child : plan.m_childPlans) {
    // The recursive call clears the list it is given, so passing errors itself would lose the
    // parent's messages. Prefixes stack with depth: a fault in B inside A reads "Subplan [A].
    // Subplan [B]. ..." at the top.
    std::vector<std::string> childErrors;
    (void)verifyPlan(cat, child, childErrors);
    for (const std::string& e : childErrors) errors.push_back("Subplan [" + child.m_planName + "]. " + e);
  }
  return errors.empty();
}

bool PlanVerification::checkPlanName(const PlanCatalog& cat, const std::string& planName, std::string& msg) const {
  const std::string head = "ERROR: planName. ";
  if (cat.getPtCfg(planName) != nullptr) {
    msg = head + "The plan name [" + planName + "]" + " is already used by the reserved primitive name. Please rename the plan.";
    return false;
  }
  for (const StoredPlanRef& p : cat.getStoredPlans()) {
    // rfind with position 0 can match only at the beginning, which makes this a "starts with" test
    // on the path. Plans under either of the two folders do not reserve their names; those stored
    // elsewhere do.
    const bool userPlan = p.m_filePath.rfind(k_uiAssignPlanQNXPath, 0) == 0 || p.m_filePath.rfind(k_uiAssignPlanLinuxPath, 0) == 0;
    if (!userPlan && p.m_planName == planName) {
      msg = head + "The plan name [" + planName + "]" + " is already used by the reserved plan name. Please rename the plan.";
      return false;
    }
  }
  return true;
}

// Checks the shape of the graph only: one start, unique names, and transitions whose ends exist.
// What the nodes and conditions refer to is left to the other checks. Child plans are held to the
// same rules, each with its own start transition.
bool PlanVerification::checkWorkflow(const PlanCatalog& cat, const PlanParams& plan, std::string& msg) const {
  const std::string head = "ERROR: workflow. ";
  // Counts transitions leaving the start node; exactly one is accepted. Null entries are skipped
  // here and in the later loop.
  std::size_t starts = 0;
  for (const auto& t : plan.m_transitConfigs) {
    if (t && t->m_startNodeName == k_startNodeName) ++starts;
  }
  if (starts == 0) {
    msg = head + "didn't specify the start transition";
    return false;
  }
  if (starts > 1) {
    msg = head + "have more than one start transition. ";
    return false;
  }
  const auto& nodes = plan.m_nodeConfigs;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a node with itself.
    for (std::size_t j = i + 1; j < nodes.size(); ++j) {
      if (nodes[i].m_nodeName == nodes[j].m_nodeName) {
        msg = head + "there is more than one node called [" + nodes[i].m_nodeName + "]";
        return false;
      }
    }
    // Nodes and direct child plans share one set of names within a plan.
    for (const PlanParams& child : plan.m_childPlans) {
      if (child.m_planName == nodes[i].m_nodeName) {
        msg = head + "node and child plan cannot have the same name [" + nodes[i].m_nodeName + "]";
        return false;
      }
    }
  }
  for (const auto& t : plan.m_transitConfigs) {
    if (!t) continue;
    // k_startNodeName is a marker accepted without a node behind it, but only as the source of a
    // transition. The end name is always looked up.
    if (t->m_startNodeName != k_startNodeName && plan.getNodeParams(t->m_startNodeName) == nullptr) {
      msg = head + "cannot find the transition's start node " + t->m_startNodeName;
      return false;
    }
    if (plan.getNodeParams(t->m_endNodeName) == nullptr) {
      msg = head + "cannot find the transition's end node " + t->m_endNodeName;
      return false;
    }
  }
  for (const PlanParams& child : plan.m_childPlans) {
    if (!checkWorkflow(cat, child, msg)) return false;
  }
  return true;
}

// The primitive is resolved first because the required inputs come from its spec. Then come the
// required inputs, both sides of every assignment, and last the goto target.
bool PlanVerification::checkNodeConfig(const PlanCatalog& cat, const PlanParams& plan, const NodeConfig& node,
                                       std::string& msg) const {
  const std::string p = "ERROR: Node [" + node.m_nodeName + "] ";
  const PrimitiveSpec* spec = cat.getPtCfg(node.m_ptName);
  if (spec == nullptr) {
    msg = p + "cannot find primitive config [" + node.m_ptName + "]" + " listed in ctrlBullet.xml or ctrlZarnik.xml.";
    return false;
  }
  for (const ParamConfig& input : spec->m_inputParams) {
    if (!input.m_required) continue;
    bool assigned = false;
    for (const ParamConfigPair& a : node.m_paramAssignments) {
      // Category, module and name must all match, so an assignment to an input of the same name on
      // another node does not satisfy this one.
      if (a.first.m_category == ParamCategory::PT_INPUT && a.first.m_moduleName == node.m_nodeName &&
          a.first.m_name == input.m_name) {
        assigned = true;
        break;
      }
    }
    if (!assigned) {
      msg = p + " didn't specify the required parameter [" + input.m_name + "].";
      return false;
    }
  }
  for (const ParamConfigPair& a : node.m_paramAssignments) {
    const ParamConfig& target = a.first;
    const ParamConfig& source = a.second;
    std::string sub;
    if (!checkParam(cat, plan, target, sub)) {
      msg = sub;
      return false;
    }
    const std::string lhs = p + "LHS: " + target.m_moduleName + "::" + target.m_name + ". ";
    // Constants given to array inputs take this branch because checkParam rejects any constant
    // without data. Here a missing value is refused only for a required input; an optional array
    // input with no data passes, whereas an optional DOUBLE input with none fails in the other
    // branch.
    if (target.m_category == ParamCategory::PT_INPUT && isArrayType(target.m_type) &&
        source.m_category == ParamCategory::CONST) {
      const ParamConfig* input = PrimitiveSpec::find(spec->m_inputParams, target.m_name);
      if (input != nullptr && input->m_required) {
        std::stringstream ss;
        // The order matters: hasData guards the dereference, and the text is looked at only after
        // it was written. An array may be flagged as holding data and still print as nothing,
        // which counts as no data.
        if (!hasData(source) || source.m_data->getStreamData(&ss) != QZV_OK || ss.str().empty()) {
          msg = lhs + "RHS has no data";
          return false;
        }
      }
      // Coordinate constants still go through checkParam, so that their reference frames are
      // resolved. The test reads the type of the stored data, not the type of the reference.
      if (hasData(source) && (source.m_data->m_type == ParamType::ARRAY_COORD || source.m_data->m_type == ParamType::COORD) &&
          !checkParam(cat, plan, source, sub)) {
        msg = lhs + "RHS: " + sub;
        return false;
      }
    } else if (!checkParam(cat, plan, source, sub)) {
      msg = lhs + "RHS: " + sub;
      return false;
    }
  }
  std::string gotoMsg;
  if (!checkGoToNode(cat, plan, node, gotoMsg)) {
    msg += gotoMsg;
    return false;
  }
  return true;
}

// Nodes of other types pass at once. For a goto node the target name is checked now if it is a
// constant, and left to run time if it comes from a variable.
bool PlanVerification::checkGoToNode(const PlanCatalog&, const PlanParams& plan, const NodeConfig& node,
                                     std::string& msg) const {
  if (node.m_ptType != k_goToPtType) return true;
  const ParamConfigPair* target = nullptr;
  for (const ParamConfigPair& a : node.m_paramAssignments) {
    // Matches on the parameter name alone, and the first match is used.
    if (a.first.m_name == "nodeName") {
      target = &a;
      break;
    }
  }
  if (target == nullptr) {
    msg = "ERROR: didn't specify input parameter [nodeName] in GoTO primitive";
    return false;
  }
  const ParamConfig& src = target->second;
  if (src.m_category == ParamCategory::PT_VAR || src.m_category == ParamCategory::PLAN_VAR ||
      src.m_category == ParamCategory::GLOBAL_VAR) {
    return true;  // known only at run time
  }
  std::string value;
  // Evaluated left to right: getData into a string is reached only for a STRING constant that
  // holds data. A source of any other category, such as a primitive's state, is reported as
  // incomplete input.
  if (src.m_category != ParamCategory::CONST || src.m_type != ParamType::STRING || !hasData(src) ||
      src.m_data->getData(&value) != QZV_OK) {
    msg = "ERROR: node [" + node.m_nodeName + "] has incomplete input.";
    return false;
  }
  // The target may sit in a nested plan, so the search covers the child plans as well as this one.
  if (!hasNodeInTree(plan, value)) {
    msg = "ERROR: node [" + node.m_nodeName + "] references a node [" + value + "] that does not exist.";
    return false;
  }
  return true;
}

// Checks the assignments, then the trigger condition, then the operations; the first failure ends
// it.
bool PlanVerification::checkTransition(const PlanCatalog& cat, const PlanParams& plan, const NodeTransitConfig& transit,
                                       std::string& msg) const {
  const std::string t = "ERROR: Transition [" + transit.m_startNodeName + "] -> [" + transit.m_endNodeName + "]. ";
  std::string sub;
  for (const ParamConfigPair& a : transit.m_paramAssignments) {
    if (!checkParam(cat, plan, a.first, sub)) {
      msg = sub;
      return false;
    }
    const std::string lhs = t + "LHS: " + a.first.m_moduleName + "::" + a.first.m_name + ". ";
    // Inputs are assigned on the node itself, in NodeConfig, so a transition may target other
    // categories only. The target was resolved just above, so an unknown input is reported as not
    // found rather than with this message.
    if (a.first.m_category == ParamCategory::PT_INPUT) {
      msg = lhs + "cannot define input parameter assignment in transition.";
      return false;
    }
    if (!checkParam(cat, plan, a.second, sub)) {
      msg = lhs + "RHS: " + sub;
      return false;
    }
  }
  if (!checkTriggerCondition(cat, plan, transit.m_triggerCondition, sub)) {
    msg = t + sub;
    return false;
  }
  for (const OperationConfig& op : transit.m_paramOperations) {
    // The output is checked before the two inputs, so if several operands are bad the message is
    // about the output.
    for (const ParamConfig* p : {&op.m_outParam, &op.m_inParamA, &op.m_inParamB}) {
      if (!checkParam(cat, plan, *p, sub)) {
        msg = sub;
        return false;
      }
    }
  }
  return true;
}

// Walks the condition tree recursively. AND and OR have no operands of their own to check, only
// sub-conditions, and the innermost failure supplies the message. Every type not named in the
// switch is treated as a comparison with a left and a right parameter.
bool PlanVerification::checkTriggerCondition(const PlanCatalog& cat, const PlanParams& plan, const TCParamsConfig& tc,
                                             std::string& msg) const {
  const std::string c = "\nERROR: Trigger condition. ";
  switch (tc.m_type) {
    case TCType::NO_CHECK:
      return true;
    case TCType::UNKNOWN:
      msg = c + "didn't specify the condition type.";
      return false;
    case TCType::AND:
    case TCType::OR:
      for (const TCParamsConfig& sub : tc.m_subConditions) {
        if (!checkTriggerCondition(cat, plan, sub, msg)) return false;
      }
      return true;
    default:
      break;
  }
  std::string sub;
  if (!checkParam(cat, plan, tc.m_params.first, sub)) {
    msg = c + "LHS Parameter : " + tc.m_params.first.m_name + ". " + sub;
    return false;
  }
  if (!checkParam(cat, plan, tc.m_params.second, sub)) {
    msg = c + "RHS Parameter : " + tc.m_params.second.m_name + ". " + sub;
    return false;
  }
  return true;
}

// Two stages: the switch resolves the reference by category, then the shared loop at the end
// checks the frames of any coordinates the parameter carries. A case that succeeds must therefore
// break, not return, or the second stage is skipped.
bool PlanVerification::checkParam(const PlanCatalog& cat, const PlanParams& plan, const ParamConfig& param,
                                  std::string& msg) const {
  switch (param.m_category) {
    case ParamCategory::CONST: {
      if (!hasData(param)) {
        msg = "didn't specify the value of constant variable in the plan [" + plan.m_planName + "]";
        return false;
      }
      for (const QzvCoordinate& c : coordinatesOf(param)) {
        // An unset frame can show in the type or as the literal text "UNKNOWN" in the reference
        // name, and either one is refused.
        if (c.coordType == CoordinateType::UNKNOWN || c.coordRef == "UNKNOWN") {
          msg = "didn't specify the right value of coordinate variable in the plan [" + plan.m_planName + "]";
          return false;
        }
      }
      break;
    }
    case ParamCategory::PT_INPUT:
    case ParamCategory::PT_OUTPUT:
    case ParamCategory::PT_STATE: {
      const PrimitiveSpec* spec = getPtConfig(cat, plan, param, msg);
      if (spec == nullptr) return false;
      // The category picks the list, so a state's name used with category PT_OUTPUT is looked up
      // among the outputs and not found unless an output shares it.
      const auto& list = param.m_category == ParamCategory::PT_INPUT    ? spec->m_inputParams
                         : param.m_category == ParamCategory::PT_OUTPUT ? spec->m_outputParams
                                                                        : spec->m_stateParams;
      if (!checkListed(list, param, spec->m_ptName, msg)) return false;
      break;
    }
    case ParamCategory::PLAN_STATE: {
      // Plan states are declared by one fixed primitive, so no node is looked up and the module
      // name is not used.
      const PrimitiveSpec* spec = cat.getPtCfg(k_planPtName);
      if (spec == nullptr) {
        msg = std::string("cannot find the primitive [") + k_planPtName + "]";
        return false;
      }
      if (!checkListed(spec->m_stateParams, param, spec->m_ptName, msg)) return false;
      break;
    }
    case ParamCategory::PLAN_VAR: {
      // Looked up in the plan passed in. verifyPlan passes each child plan in turn, so a child's
      // references are resolved against the child.
      const ParamConfig* var = plan.getVarParams(param.m_name);
      if (var == nullptr) {
        msg = "cannot find the variable [" + param.m_name + "]";
        return false;
      }
      if (var->m_type != param.m_type) {
        msg = "param [" + param.m_name + "] type is not [" + typeName(param.m_type) + "]";
        return false;
      }
      break;
    }
    case ParamCategory::GLOBAL_VAR: {
      const ParamConfig* var = cat.getGlobalVarConfig(param.m_name);
      if (var == nullptr) {
        msg = "cannot find the global variable [" + param.m_name + "]";
        return false;
      }
      if (var->m_type != param.m_type) {
        msg = "param [" + param.m_name + "] type is not [" + typeName(param.m_type) + "]";
        return false;
      }
      break;
    }
    default:
      break;
  }
  for (const QzvCoordinate& c : coordinatesOf(param)) {
    if (!checkCoord(cat, c, msg)) return false;
  }
  return true;
}

// USER, WORK and GVAR frames refer to something by name, which must exist in the catalog; other
// types pass without a lookup.
bool PlanVerification::checkCoord(const PlanCatalog& cat, const QzvCoordinate& coord, std::string& msg) const {
  switch (coord.coordType) {
    case CoordinateType::USER:
      if (!cat.hasUserCoord(coord.coordRef)) {
        msg = "cannot find user coordinate [" + coord.coordRef + "] as reference frame ";
        return false;
      }
      return true;
    case CoordinateType::WORK:
      if (!cat.hasWorkpieceCoord(coord.coordRef)) {
        msg = "cannot find workpiece coordinate [" + coord.coordRef + "] as reference frame ";
        return false;
      }
      return true;
    case CoordinateType::GVAR: {
      const ParamConfig* var = cat.getGlobalVarConfig(coord.coordRef);
      if (var == nullptr) {
        msg = "cannot find the global variable [" + coord.coordRef + "] as reference frame ";
        return false;
      }
      // A global variable can serve as a frame only if it is a single COORD; an ARRAY_COORD is
      // refused.
      if (var->m_type != ParamType::COORD) {
        msg = "param [" + coord.coordRef + "] type is not [" + std::string("COORD") + "]";
        return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// Goes from the parameter's module name to the node, and from the node's m_ptName to the catalog
// entry: module "move3" finds node move3, whose "MoveL" finds that spec. Returns null with msg set
// if any step fails.
const PrimitiveSpec* PlanVerification::getPtConfig(const PlanCatalog& cat, const PlanParams& plan,
                                                   const ParamConfig& param, std::string& msg) const {
  if (param.m_category != ParamCategory::PT_INPUT && param.m_category != ParamCategory::PT_OUTPUT &&
      param.m_category != ParamCategory::PT_STATE) {
    msg = "parameter [" + param.m_name + "] is not in primitive category";
    return nullptr;
  }
  const NodeConfig* node = plan.getNodeParams(param.m_moduleName);
  if (node == nullptr) {
    msg = "cannot find the node [" + param.m_moduleName + "]";
    return nullptr;
  }
  const PrimitiveSpec* spec = cat.getPtCfg(node->m_ptName);
  if (spec == nullptr) {
    msg = "cannot find the primitive [" + node->m_ptName + "]";
    return nullptr;
  }
  return spec;
}

// Failures are reported through errors, one message per bad command; the return value is true in
// every case.
bool PlanVerification::checkCmdSets(const PlanCatalog& cat, const PlanParams& plan, std::vector<std::string>& errors) const {
  for (const auto* list : {&plan.m_gpioCmdConfigs, &plan.m_toolCmdConfigs, &plan.m_aiCmdConfigs}) {
    for (const auto& cmd : *list) {
      std::string msg;
      if (cmd && !checkCmd(cat, plan, *cmd, msg)) errors.push_back(msg);
    }
  }
  return true;
}

bool PlanVerification::checkCmd(const PlanCatalog& cat, const PlanParams& plan, const PtCmdConfig& cmd,
                                std::string& msg) const {
  const std::string k = cmd.m_deviceName + "::" + cmd.m_nodeName + " : ";
  std::string sub;
  if (!checkTriggerCondition(cat, plan, cmd.m_triggerCondition, sub)) {
    msg = k + sub;
    return false;
  }
  // A command must assign something, so an empty list is an error rather than a command that does
  // nothing.
  if (cmd.m_paramAssignments.empty()) {
    msg = k + "command assignment is empty!";
    return false;
  }
  for (const ParamConfigPair& a : cmd.m_paramAssignments) {
    if (!checkParam(cat, plan, a.first, sub)) {
      msg = k + sub;
      return false;
    }
    // An object name must also be listed in the plan's m_objNames. If the value is missing or
    // unreadable, whatever name holds is compared, normally the empty string.
    if (a.first.m_type == ParamType::OBJNAME) {
      std::string name;
      if (hasData(a.first)) (void)a.first.m_data->getData(&name);
      bool known = false;
      for (const std::string& o : plan.m_objNames) known = known || o == name;
      if (!known) {
        msg = k + "ObjectName [" + name + "]  is not exist [" + "OBJNAME" + "] List";
        return false;
      }
    }
  }
  return true;
}

// Applies checkCmd only to commands attached to this node. The answer is yes or no: the message is
// dropped, and the first bad command ends the search.
bool PlanVerification::checkNodeCmd(const PlanCatalog& cat, const PlanParams& plan, const NodeConfig& node) const {
  for (const auto* list : {&plan.m_gpioCmdConfigs, &plan.m_toolCmdConfigs, &plan.m_aiCmdConfigs}) {
    for (const auto& cmd : *list) {
      std::string msg;
      if (cmd && cmd->m_nodeName == node.m_nodeName && !checkCmd(cat, plan, *cmd, msg)) return false;
    }
  }
  return true;
}

}  // namespace qzv

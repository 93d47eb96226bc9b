/*
 * Converts plans between their in-memory description and the protobuf messages of a plan file, in
 * both directions. Whole plans call the converters for nodes, transitions, commands and variables,
 * which all come down to the one pair of parameter converters; conditions, composite operations
 * and child plans recurse. Targets are written without a value and sources with one. Units that
 * the file does not carry for constants and operands are derived on reading from the target or
 * result of the operation. The first failure ends the conversion and can leave the destination
 * partly filled.
 */
#include "PlanConverter.h"

#include <sstream>

#include "ParamTextForm.h"
#include "QzvNameTables.h"

namespace qzv {

using planfile::nameOf;

namespace {

// Categories whose unit goes into the file. A constant is not among them, which is why reading an
// operation has to derive the unit of its constants.
bool isUnitWritingCategory(ParamCategory c) {
  return c == ParamCategory::PT_STATE || c == ParamCategory::PT_VAR || c == ParamCategory::TOOL_CMD ||
         c == ParamCategory::PLAN_VAR || c == ParamCategory::GLOBAL_VAR;
}

// Holds every category of the writing set and also TOOL_STATE, PLAN_STATE and SYS_STATE: a unit
// given for those three is taken from the file but is not written back.
bool isUnitReadingCategory(ParamCategory c) {
  return c == ParamCategory::PT_STATE || c == ParamCategory::PT_VAR || c == ParamCategory::TOOL_STATE ||
         c == ParamCategory::TOOL_CMD || c == ParamCategory::PLAN_STATE || c == ParamCategory::PLAN_VAR ||
         c == ParamCategory::SYS_STATE || c == ParamCategory::GLOBAL_VAR;
}

// Only these categories carry a value in a plan file. A reference to a global variable is written
// without one; its value belongs to the global-variable file.
bool isValueCategory(ParamCategory c) { return c == ParamCategory::CONST || c == ParamCategory::PLAN_VAR; }

// Result types with one unit for the whole value. COORD and POSE are left out because the unit of
// their elements depends on the index, as the ELEMENT_SET step of the operation reader shows.
bool isUnitResultType(ParamType t) {
  switch (t) {
    case ParamType::VEC_3d: case ParamType::VEC_4d: case ParamType::VEC_6d: case ParamType::VEC_7d:
    case ParamType::DOUBLE: case ParamType::ARRAY_VEC_3d: case ParamType::ARRAY_VEC_4d:
    case ParamType::ARRAY_VEC_6d: case ParamType::ARRAY_VEC_7d: case ParamType::ARRAY_DOUBLE:
      return true;
    default:
      return false;
  }
}

// Left-side functions that work on an argument list. GET also takes arguments but is handled on
// the right side only.
bool isArgFunction(ExpEltType t) {
  return t == ExpEltType::SET || t == ExpEltType::INSERT || t == ExpEltType::REMOVE;
}

// The element object of a kind name; null (reported) for a name without a class.
std::shared_ptr<ExpEltParam> createElement(const std::string& kindName) {
  // An unknown name and slot 0 both skip the factory, and a listed kind without a class yields
  // null from it, so the single test below reports all three cases.
  const std::int32_t slot = _FindNameSlot(ExpEltTypeName, kindName);
  std::shared_ptr<ExpEltParam> elt;
  if (slot > 0) elt = ExpEltFactory::createExpElt(static_cast<ExpEltType>(slot));
  if (!elt) _QZV_ERROR(QZV_FAULT, "unknown expression element type [{:s}]", kindName);
  return elt;
}

}  // namespace

// Joins the name of the WORLD coordinate type and the world origin with "::". Plan variables and
// global variables of a coordinate type both get this as their option.
std::string planCoordVarOption() {
  return std::string(CoordTypeName[static_cast<std::size_t>(CoordinateType::WORLD)]) + "::" + k_worldOrigin;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

QzvSt PlanConverter::qzvParamConfigToProtoParams(const ParamConfig& param, bool withoutValue,
                                                 proto::ProtoParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  planfile::writeParamHead(param, out);
  if (isUnitWritingCategory(param.m_category)) out->set_robotunit(nameOf(QzvUnitName, _EnumValue(param.m_unit)));
  // A value is written only when the caller asks for it, the category keeps values and the value
  // object holds data. Otherwise the entry has no data, and reading it gives an empty value
  // object.
  if (!withoutValue && isValueCategory(param.m_category) && param.m_data && param.m_data->m_hasData) {
    // A message stays one data entry. Split into tokens, "part  ready" would become "part" and
    // "ready" and its two blanks would be lost; the reader relies on this and accepts exactly one
    // entry.
    if (param.m_type == ParamType::MSG) {
      std::string text;
      if (param.m_data->getData(&text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      out->add_data(text);
    } else if (planfile::appendValueTokens(*param.m_data, out) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to write the data of parameter [{}]", param.m_name);
    }
  }
  return QZV_OK;
}

QzvSt PlanConverter::protoParamsToQzvParamConfig(const proto::ProtoParams& in, ParamConfig* param) const {
  _QZV_ASSERT(param != nullptr, "no destination for parameter [{}]", in.name());
  // A parameter without a type has no value object; it cannot be used.
  if (const QzvSt st = planfile::readParamHead(in, param, "parameter"); st != QZV_OK) return st;

  // For other categories m_unit is left as the caller had it. Within the set, a missing or unknown
  // unit name becomes QzvUnit::unknown and is no error.
  if (isUnitReadingCategory(param->m_category)) {
    const std::int32_t unit = in.has_robotunit() ? _FindNameSlot(QzvUnitName, in.robotunit()) : -1;
    param->m_unit = unit < 0 ? QzvUnit::unknown : static_cast<QzvUnit>(unit);
  }

  // Created before the data is looked at, so after a successful read m_data is not null even when
  // the entry holds no value, as is normal for targets.
  param->m_data = planfile::createValue(param->m_type);
  if (!param->m_data) return _QZV_ERROR(QZV_FAULT);
  if (in.data_size() == 0) return QZV_OK;

  if (param->m_type == ParamType::MSG) {
    if (in.data_size() != 1) {
      return _QZV_ERROR(QZV_FAULT, "Data size of parameter [{}] is wrong. The data size of message type should be one.",
                        in.name());
    }
    const std::string text = in.data(0);
    if (param->m_data->setData(&text) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to load the default data for parameter [{}].", in.name());
    }
    return QZV_OK;
  }
  // Entries "1", "2" and "3" become " 1 2 3", so a vector written token by token is read as one
  // stream.
  std::string joined;
  for (const std::string& d : in.data()) {
    joined += ' ';
    joined += d;
  }
  std::stringstream ss(joined);
  if (param->m_data->loadStreamData(ss) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to load the default data for parameter [{}].", in.name());
  }
  return QZV_OK;
}

// The target is written without its value, since an assignment replaces it; the source keeps its
// value when it is a constant or a plan variable.
QzvSt PlanConverter::writeAssignment(const ParamConfigPair& pair, proto::ProtoParamsAssignment* out) const {
  if (qzvParamConfigToProtoParams(pair.first, true, out->mutable_lhs_param()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (qzvParamConfigToProtoParams(pair.second, false, out->mutable_rhs_param()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// Source and target are read independently, the source first. The callers read into a local pair
// and append it only on success, so a half-read pair does not reach a list.
QzvSt PlanConverter::readAssignment(const proto::ProtoParamsAssignment& in, ParamConfigPair* pair) const {
  if (protoParamsToQzvParamConfig(in.rhs_param(), &pair->second) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (protoParamsToQzvParamConfig(in.lhs_param(), &pair->first) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Nodes, conditions, commands, transitions
// ---------------------------------------------------------------------------

QzvSt PlanConverter::qzvNodeConfigToProtoNodeParams(const NodeConfig& node, proto::ProtoNodeParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  // Refuses a node without type text. This also holds for the plan's own node, so a PlanParams
  // whose own node was never filled in cannot be written. Reading makes no such check.
  if (node.m_ptType.empty()) return _QZV_ERROR(QZV_FAULT);
  out->set_node_name(node.m_nodeName);
  out->set_pt_name(node.m_ptName);
  out->set_pt_type(node.m_ptType);
  proto::ProtoSwitchToolTcp* sw = out->mutable_switch_tcp_param();
  sw->set_switch_tcp(node.m_switchTcp);
  sw->set_tool_name(node.m_toolName);
  sw->set_tcp_index(node.m_tcpIndex);
  for (const ParamConfigPair& pair : node.m_paramAssignments) {
    if (writeAssignment(pair, out->add_param_assignment()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// An absent tool switch message reads as its protobuf defaults, so the three switch fields are set
// either way. Assignments are appended, so the node should come in with an empty list.
QzvSt PlanConverter::protoNodeParamsToQzvNodeConfig(const proto::ProtoNodeParams& in, NodeConfig* node) const {
  if (node == nullptr) return _QZV_ERROR(QZV_FAULT);
  node->m_nodeName = in.node_name();
  node->m_ptName = in.pt_name();
  node->m_ptType = in.pt_type();
  node->m_switchTcp = in.switch_tcp_param().switch_tcp();
  node->m_toolName = in.switch_tcp_param().tool_name();
  node->m_tcpIndex = in.switch_tcp_param().tcp_index();
  for (const proto::ProtoParamsAssignment& a : in.param_assignment()) {
    ParamConfigPair pair;
    if (readAssignment(a, &pair) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    node->m_paramAssignments.push_back(std::move(pair));
  }
  return QZV_OK;
}

// Writes a condition tree: NO_CHECK is its type name alone, AND and OR hold sub-conditions, and
// the remaining types are a comparison of a left parameter with a right one that may carry a
// value.
QzvSt PlanConverter::qzvTCParamsToProtoTCParams(const TCParamsConfig& tc, proto::ProtoTCParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT, "tc pointer is NULL");
  out->set_condition_type(nameOf(TCTypeName, _EnumValue(tc.m_type)));
  if (tc.m_type == TCType::NO_CHECK) return QZV_OK;
  if (tc.m_type == TCType::AND || tc.m_type == TCType::OR) {
    for (const TCParamsConfig& sub : tc.m_subConditions) {
      if (qzvTCParamsToProtoTCParams(sub, out->add_trigger_condition()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
  }
  if (qzvParamConfigToProtoParams(tc.m_params.first, true, out->mutable_lhs_param()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (qzvParamConfigToProtoParams(tc.m_params.second, false, out->mutable_rhs_param()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

QzvSt PlanConverter::protoTCParamsToQzvTCParams(const proto::ProtoTCParams& in, TCParamsConfig* tc) const {
  if (tc == nullptr) return _QZV_ERROR(QZV_FAULT, "tc pointer is NULL");
  const std::int32_t kind = _FindNameSlot(TCTypeName, in.condition_type());
  // Slot 0 counts as unknown too. The load goes on with a condition of type UNKNOWN, and its sides
  // and sub-conditions are not read.
  if (kind <= 0) {
    tc->m_type = TCType::UNKNOWN;
    _QZV_WARNING("didn't specify the transition type [{:s}]", in.condition_type());
    return QZV_OK;
  }
  tc->m_type = static_cast<TCType>(kind);
  if (tc->m_type == TCType::AND || tc->m_type == TCType::OR) {
    // Sized once before the recursion, so the pointer handed to each call stays valid. An AND over
    // two comparisons gives two slots, filled in file order; an empty AND is accepted here.
    tc->m_subConditions.resize(static_cast<std::size_t>(in.trigger_condition_size()));
    for (int i = 0; i < in.trigger_condition_size(); ++i) {
      if (protoTCParamsToQzvTCParams(in.trigger_condition(i), &tc->m_subConditions[static_cast<std::size_t>(i)]) != QZV_OK)
        return _QZV_ERROR(QZV_FAULT);
    }
  } else if (tc->m_type != TCType::NO_CHECK) {
    // A comparison needs both sides: an absent one reads as an empty entry, whose type name must
    // still be found for the condition to load.
    if (protoParamsToQzvParamConfig(in.lhs_param(), &tc->m_params.first) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (protoParamsToQzvParamConfig(in.rhs_param(), &tc->m_params.second) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Shared by tool, GPIO and AI commands. The message does not say which kind it is; the list of the
// plan message it is added to does.
QzvSt PlanConverter::qzvCmdParamsToProtoCmdParams(const PtCmdConfig& cmd, proto::ProtoModuleCmdParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  out->set_node_name(cmd.m_nodeName);
  out->set_device_name(cmd.m_deviceName);
  out->set_one_time_only(cmd.m_oneTimeOnly);
  if (qzvTCParamsToProtoTCParams(cmd.m_triggerCondition, out->mutable_trigger_condition()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  for (const ParamConfigPair& pair : cmd.m_paramAssignments) {
    if (writeAssignment(pair, out->add_param_assignment()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Appends to the command's assignments, so it expects a new PtCmdConfig, as readCommands gives it.
// After a failure the command is partly filled and should be dropped.
QzvSt PlanConverter::protoCmdParamsToQzvCmdParams(const proto::ProtoModuleCmdParams& in, PtCmdConfig* cmd) const {
  if (cmd == nullptr) return _QZV_ERROR(QZV_FAULT);
  cmd->m_nodeName = in.node_name();
  cmd->m_deviceName = in.device_name();
  cmd->m_oneTimeOnly = in.one_time_only();
  if (protoTCParamsToQzvTCParams(in.trigger_condition(), &cmd->m_triggerCondition) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  for (const proto::ProtoParamsAssignment& a : in.param_assignment()) {
    ParamConfigPair pair;
    if (readAssignment(a, &pair) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    cmd->m_paramAssignments.push_back(std::move(pair));
  }
  return QZV_OK;
}

QzvSt PlanConverter::qzvTransitToProtoTransit(const NodeTransitConfig& transit, proto::ProtoNodeTransitParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  out->set_start_node_name(transit.m_startNodeName);
  out->set_end_node_name(transit.m_endNodeName);
  out->set_transit_period(transit.m_transitPeriod);
  if (qzvTCParamsToProtoTCParams(transit.m_triggerCondition, out->mutable_trigger_condition()) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  for (const ParamConfigPair& pair : transit.m_paramAssignments) {
    if (writeAssignment(pair, out->add_param_assignment()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  // Operations run before assignments although they are written after them: the two lists are
  // separate fields, so only the order inside each list is kept by the file.
  for (const OperationConfig& op : transit.m_paramOperations) {
    if (qzvOperationConfigToProtoOperation(op, out->add_param_operation()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Both lists are appended to, so the transition should be new. Operations are converted into a
// local first and moved in only when complete.
QzvSt PlanConverter::protoTransitToQzvTransit(const proto::ProtoNodeTransitParams& in, NodeTransitConfig* transit) const {
  if (transit == nullptr) return _QZV_ERROR(QZV_FAULT, "transition pointer is NULL");
  transit->m_startNodeName = in.start_node_name();
  transit->m_endNodeName = in.end_node_name();
  transit->m_transitPeriod = in.transit_period();
  if (protoTCParamsToQzvTCParams(in.trigger_condition(), &transit->m_triggerCondition) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  for (const proto::ProtoParamsAssignment& a : in.param_assignment()) {
    ParamConfigPair pair;
    if (readAssignment(a, &pair) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    transit->m_paramAssignments.push_back(std::move(pair));
  }
  for (const proto::ProtoParamsOperation& o : in.param_operation()) {
    OperationConfig op;
    if (protoOperationToQzvOperationConfig(o, &op) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    transit->m_paramOperations.push_back(std::move(op));
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

QzvSt PlanConverter::writeExpArgs(const ExpEltParam& elt, proto::ProtoExpElt* out) const {
  // Arguments are one level deep: each is written as its type and parameter, and any arguments of
  // its own are not followed.
  for (const std::shared_ptr<ExpEltParam>& arg : elt.m_args) {
    if (!arg) return _QZV_ERROR(QZV_FAULT, "expression element [{}] has a missing argument", nameOf(ExpEltTypeName, _EnumValue(elt.m_type)));
    proto::ProtoExpElt* a = out->add_paramlist();
    a->set_type(nameOf(ExpEltTypeName, _EnumValue(arg->m_type)));
    // Only a CONST argument carries its value; for other kinds the parameter is a reference and is
    // written by name.
    if (qzvParamConfigToProtoParams(arg->m_param, arg->m_type != ExpEltType::CONST, a->mutable_param()) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// An operation has two forms in the file. VOID and ASSIGN are equations with expression lists; the
// other operators have up to two inputs, an output and nested operations. The reader chooses the
// form by the same two operators.
QzvSt PlanConverter::qzvOperationConfigToProtoOperation(const OperationConfig& op, proto::ProtoParamsOperation* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT, "protoParams is nullptr");
  out->set_operator_type(nameOf(ParamOperatorTypeName, _EnumValue(op.m_operatorType)));
  const bool equation = op.m_operatorType == ParamOperatorType::VOID || op.m_operatorType == ParamOperatorType::ASSIGN;
  if (!equation) {
    // An input of category UNKNOWN counts as unused. The category must be tested before
    // mutable_in_param_a() is called, since that call alone would make the field present and the
    // reader would then try to read it.
    if (op.m_inParamA.m_category != ParamCategory::UNKNOWN &&
        qzvParamConfigToProtoParams(op.m_inParamA, false, out->mutable_in_param_a()) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    if (op.m_inParamB.m_category != ParamCategory::UNKNOWN &&
        qzvParamConfigToProtoParams(op.m_inParamB, false, out->mutable_in_param_b()) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    if (qzvParamConfigToProtoParams(op.m_outParam, true, out->mutable_out_param()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Nested operations use this same function, so each may again be an equation or the input and
    // output form.
    for (const OperationConfig& sub : op.m_compositeConfig) {
      if (qzvOperationConfigToProtoOperation(sub, out->add_composite_config()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
  }

  proto::ProtoExpress* left = out->mutable_exp_left();
  // Checked before front() is dereferenced. An equation changes exactly one target, and the reader
  // refuses any other count as well.
  if (op.m_expLeft.size() != 1 || !op.m_expLeft.front()) {
    return _QZV_ERROR(QZV_FAULT, "the left side of an operation [{}] must hold exactly one element, not {}",
                      nameOf(ParamOperatorTypeName, _EnumValue(op.m_operatorType)), op.m_expLeft.size());
  }
  const ExpEltParam& l = *op.m_expLeft.front();
  proto::ProtoExpElt* le = left->add_explist();
  le->set_type(nameOf(ExpEltTypeName, _EnumValue(l.m_type)));
  // VAR and CLEAR name their target directly, so its parameter is written without a value; SET,
  // INSERT and REMOVE hold theirs in the argument list.
  if (l.m_type == ExpEltType::VAR || l.m_type == ExpEltType::CLEAR) {
    if (qzvParamConfigToProtoParams(l.m_param, true, le->mutable_param()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  } else if (isArgFunction(l.m_type)) {
    if (writeExpArgs(l, le) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  } else {
    _QZV_WARNING("don support type:{} for left", _EnumValue(l.m_type));
  }

  // VOID stops after the left side: its effect is the left element itself, so elements in
  // m_expRight are not written for it.
  if (op.m_operatorType == ParamOperatorType::ASSIGN) {
    proto::ProtoExpress* right = out->mutable_exp_right();
    // The order of the elements is the expression and is kept. An element that is not GET, VAR or
    // CONST is complete with its type name and gets no parameter.
    for (const std::shared_ptr<ExpEltParam>& r : op.m_expRight) {
      if (!r) return _QZV_ERROR(QZV_FAULT, "the right side of an operation holds a missing element");
      proto::ProtoExpElt* re = right->add_explist();
      re->set_type(nameOf(ExpEltTypeName, _EnumValue(r->m_type)));
      if (r->m_type == ExpEltType::GET) {
        if (writeExpArgs(*r, re) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      } else if (r->m_type == ExpEltType::VAR || r->m_type == ExpEltType::CONST) {
        if (qzvParamConfigToProtoParams(r->m_param, r->m_type == ExpEltType::VAR, re->mutable_param()) != QZV_OK)
          return _QZV_ERROR(QZV_FAULT);
      }
    }
  }
  return QZV_OK;
}

QzvSt PlanConverter::readExpArgs(const proto::ProtoExpElt& in, ExpEltParam* elt) const {
  // All slots start as null and are filled in order, so after a failure the remaining ones are
  // null. The writer refuses such a list.
  elt->m_args.assign(static_cast<std::size_t>(in.paramlist_size()), nullptr);
  for (int i = 0; i < in.paramlist_size(); ++i) {
    const proto::ProtoExpElt& a = in.paramlist(i);
    std::shared_ptr<ExpEltParam> arg = createElement(a.type());
    if (!arg) return _QZV_ERROR(QZV_FAULT);
    if (protoParamsToQzvParamConfig(a.param(), &arg->m_param) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    elt->m_args[static_cast<std::size_t>(i)] = std::move(arg);
  }
  return QZV_OK;
}

QzvSt PlanConverter::protoOperationToQzvOperationConfig(const proto::ProtoParamsOperation& in, OperationConfig* op) const {
  if (op == nullptr) return _QZV_ERROR(QZV_FAULT, "operation config is nullptr");
  const std::int32_t kind = _FindNameSlot(ParamOperatorTypeName, in.operator_type());
  // An unknown operator name does not stop the load here; it becomes UNKNOWN and is read in the
  // input and output form.
  op->m_operatorType = kind < 0 ? ParamOperatorType::UNKNOWN : static_cast<ParamOperatorType>(kind);

  if (op->m_operatorType == ParamOperatorType::VOID || op->m_operatorType == ParamOperatorType::ASSIGN) {
    // Carries the unit of the left target over to the constants on the right, since a constant has
    // no unit in the file. It stays none without a left side or with CLEAR.
    QzvUnit unit = QzvUnit::none;
    if (in.has_exp_left()) {
      if (in.exp_left().explist_size() != 1) {
        return _QZV_ERROR(QZV_FAULT, "the left side of an operation [{}] must hold exactly one element, not {}",
                          in.operator_type(), in.exp_left().explist_size());
      }
      // The slot stays null until its element has been read completely, so a failure does not
      // leave a half-read element behind.
      op->m_expLeft.assign(1, nullptr);
      const proto::ProtoExpElt& le = in.exp_left().explist(0);
      std::shared_ptr<ExpEltParam> elt = createElement(le.type());
      if (!elt) return _QZV_ERROR(QZV_FAULT);
      if (elt->m_type == ExpEltType::VAR) {
        if (le.has_param()) {
          if (protoParamsToQzvParamConfig(le.param(), &elt->m_param) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
          unit = elt->m_param.m_unit;
        } else {
          _QZV_WARNING("operation left is var, should has param");
        }
      } else if (isArgFunction(elt->m_type)) {
        if (readExpArgs(le, elt.get()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // For SET, INSERT and REMOVE the first argument's unit is used as the target unit. The
        // empty test is needed because an argument list without entries is accepted.
        if (!elt->m_args.empty()) unit = elt->m_args.front()->m_param.m_unit;
      } else if (elt->m_type == ExpEltType::CLEAR) {
        if (le.has_param()) {
          if (protoParamsToQzvParamConfig(le.param(), &elt->m_param) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        } else {
          _QZV_WARNING("operation left is list clear, should has param");
        }
      } else {
        _QZV_WARNING("don support type:{} for left", _EnumValue(elt->m_type));
      }
      op->m_expLeft[0] = std::move(elt);
    }
    if (in.has_exp_right()) {
      op->m_expRight.assign(static_cast<std::size_t>(in.exp_right().explist_size()), nullptr);
      for (int i = 0; i < in.exp_right().explist_size(); ++i) {
        const proto::ProtoExpElt& re = in.exp_right().explist(i);
        std::shared_ptr<ExpEltParam> elt = createElement(re.type());
        if (!elt) return _QZV_ERROR(QZV_FAULT);
        if (elt->m_type == ExpEltType::GET) {
          if (readExpArgs(re, elt.get()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        } else if (elt->m_type == ExpEltType::VAR || elt->m_type == ExpEltType::CONST) {
          if (re.has_param()) {
            if (protoParamsToQzvParamConfig(re.param(), &elt->m_param) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
            // With a left variable in m, the constant 0.5 on the right gets the unit m. A VAR
            // keeps the unit from its own entry, and constants among the arguments of GET are not
            // changed. The left side must therefore be read first.
            if (elt->m_type == ExpEltType::CONST) elt->m_param.m_unit = unit;
          } else {
            _QZV_WARNING("operation right is not function, but should has param");
          }
        }
        op->m_expRight[static_cast<std::size_t>(i)] = std::move(elt);
      }
    }
    return QZV_OK;
  }

  // Inputs are optional, and an absent one keeps the state it had in op. The presence test matters
  // because reading an absent entry would fail on its empty type name.
  if (in.has_in_param_a() && protoParamsToQzvParamConfig(in.in_param_a(), &op->m_inParamA) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (in.has_in_param_b() && protoParamsToQzvParamConfig(in.in_param_b(), &op->m_inParamB) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  // A missing output only gives a warning; the unit rules below then work with the type and unit
  // m_outParam already had.
  if (in.has_out_param()) {
    if (protoParamsToQzvParamConfig(in.out_param(), &op->m_outParam) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  } else {
    _QZV_WARNING("--- this need out param");
  }
  // Sized once, so the pointers passed down stay valid. Each nested operation applies the unit
  // rules to its own inputs and output.
  op->m_compositeConfig.resize(static_cast<std::size_t>(in.composite_config_size()));
  for (int i = 0; i < in.composite_config_size(); ++i) {
    if (protoOperationToQzvOperationConfig(in.composite_config(i), &op->m_compositeConfig[static_cast<std::size_t>(i)]) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
  }

  const ParamType outType = op->m_outParam.m_type;
  const ParamOperatorType k = op->m_operatorType;
  // Here input A is the element index and B the new value. Indexes up to 2 are the position and
  // give B the unit m; index 3 and above give none. A must be an INT constant with data, because
  // its value is read into an int.
  if (k == ParamOperatorType::ELEMENT_SET && (outType == ParamType::COORD || outType == ParamType::POSE) &&
      op->m_inParamA.m_category == ParamCategory::CONST && op->m_inParamA.m_data && op->m_inParamA.m_data->m_hasData &&
      op->m_inParamA.m_type == ParamType::INT) {
    int index = 0;
    if (op->m_inParamA.m_data->getData(&index) == QZV_OK) op->m_inParamB.m_unit = index <= 2 ? QzvUnit::m : QzvUnit::none;
  }
  // Does not undo the step above, since COORD and POSE are not unit result types.
  if (isUnitResultType(outType)) {
    const QzvUnit u = op->m_outParam.m_unit;
    switch (k) {
      // Both inputs of a sum or difference take the result's unit: with an output in m, A and B
      // become m, replacing what was read for them.
      case ParamOperatorType::ADDITION:
      case ParamOperatorType::SUBTRACTION:
        op->m_inParamA.m_unit = u;
        op->m_inParamB.m_unit = u;
        break;
      // A is the value the element is taken from and shares the unit of the result, except for
      // COORD and POSE, whose elements do not all have one unit.
      case ParamOperatorType::ELEMENT_GET:
        if (op->m_inParamA.m_type != ParamType::COORD && op->m_inParamA.m_type != ParamType::POSE) op->m_inParamA.m_unit = u;
        break;
      case ParamOperatorType::ELEMENT_ADD:
        op->m_inParamA.m_unit = u;
        break;
      // B holds the value that is put in and takes the result's unit; A keeps its own, as it is
      // the index for ELEMENT_SET.
      case ParamOperatorType::ELEMENT_SET:
      case ParamOperatorType::ELEMENT_INSERT:
        op->m_inParamB.m_unit = u;
        break;
      default:
        break;
    }
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Whole plans
// ---------------------------------------------------------------------------

QzvSt PlanConverter::qzvPlanLogConfigToPlanLoggerParams(const PlanLogConfig& log, proto::PlanLoggerParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  out->set_enable_log(log.m_enableLog);
  out->set_time_interval(log.m_logTimeInterval);
  out->set_max_duration(log.m_maxLogDuration);
  return QZV_OK;
}

// Copies the values without checking them; the range checks are made by protoPlanToQzvPlan, and
// only for an enabled log.
QzvSt PlanConverter::planLoggerParamsToQzvPlanLogConfig(const proto::PlanLoggerParams& in, PlanLogConfig* log) const {
  if (log == nullptr) return _QZV_ERROR(QZV_FAULT);
  log->m_enableLog = in.enable_log();
  log->m_logTimeInterval = in.time_interval();
  log->m_maxLogDuration = in.max_duration();
  return QZV_OK;
}

// Writes the plan and, by recursion, its child plans. The first failure stops it with the message
// partly filled, so the message should be used only after QZV_OK.
QzvSt PlanConverter::qzvPlanToProtoPlan(const PlanParams& plan, proto::ProtoPlanParams* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  out->set_plan_name(plan.m_planName);
  out->set_plan_desc(plan.m_planDesc);
  if (qzvNodeConfigToProtoNodeParams(plan.m_planNodeConfig, out->mutable_config()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  for (const std::string& t : plan.m_toolNames) out->add_tool_names(t);
  for (const std::string& o : plan.m_objNames) out->add_obj_names(o);
  if (qzvPlanLogConfigToPlanLoggerParams(plan.m_logConfig, out->mutable_plan_log()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  for (const NodeConfig& n : plan.m_nodeConfigs) {
    if (qzvNodeConfigToProtoNodeParams(n, out->add_node_list()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  for (const auto& t : plan.m_transitConfigs) {
    // The null test comes first, so a missing transition is refused before it is dereferenced and
    // before an entry is added. The command lists below follow the same rule.
    if (!t || qzvTransitToProtoTransit(*t, out->add_transit_list()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  for (const auto& c : plan.m_aiCmdConfigs) {
    if (!c || qzvCmdParamsToProtoCmdParams(*c, out->add_ai_commands()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  for (const auto& c : plan.m_toolCmdConfigs) {
    if (!c || qzvCmdParamsToProtoCmdParams(*c, out->add_tool_commands()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  for (const auto& c : plan.m_gpioCmdConfigs) {
    if (!c || qzvCmdParamsToProtoCmdParams(*c, out->add_gpio_commands()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  for (const ParamConfig& v : plan.m_varConfigs) {
    if (qzvParamConfigToProtoParams(v, false, out->add_var_list()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  for (const PlanParams& child : plan.m_childPlans) {
    if (qzvPlanToProtoPlan(child, out->add_child_plans()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

namespace {
// Each command joins the list only once it is complete: when the third of five fails, the list has
// gained two and the third is freed.
QzvSt readCommands(const PlanConverter& conv,
                   const google::protobuf::RepeatedPtrField<proto::ProtoModuleCmdParams>& in,
                   std::vector<std::unique_ptr<PtCmdConfig>>* out) {
  for (const proto::ProtoModuleCmdParams& c : in) {
    auto cmd = std::make_unique<PtCmdConfig>();
    if (conv.protoCmdParamsToQzvCmdParams(c, cmd.get()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    out->push_back(std::move(cmd));
  }
  return QZV_OK;
}
}  // namespace

// Expects a new PlanParams, since several lists are appended to. The name is checked before
// anything is filled in, and the recursion applies the same check to each child plan. The catalog
// is only handed on to the child plans.
QzvSt PlanConverter::protoPlanToQzvPlan(const proto::ProtoPlanParams& in, const PlanCatalog& catalog,
                                        PlanParams* plan) const {
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The name goes into file names (the plan log's): a name that is not a plain one is not loaded.
  if (const std::string why = planNameRefusal(in.plan_name()); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
  plan->m_planName = in.plan_name();
  plan->m_planDesc = in.plan_desc();
  if (protoNodeParamsToQzvNodeConfig(in.config(), &plan->m_planNodeConfig) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  for (const std::string& t : in.tool_names()) plan->m_toolNames.push_back(t);
  for (const std::string& o : in.obj_names()) plan->m_objNames.push_back(o);

  if (in.has_plan_log()) {
    if (planLoggerParamsToQzvPlanLogConfig(in.plan_log(), &plan->m_logConfig) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  } else {
    // Without log settings the log is off and both numbers are 0, not the 5 ms and 30 s that a new
    // PlanLogConfig starts with.
    plan->m_logConfig.m_enableLog = false;
    plan->m_logConfig.m_logTimeInterval = 0;
    plan->m_logConfig.m_maxLogDuration = 0;
  }
  // The limits count only for an enabled log, so the zeros set above pass. With the log on, an
  // interval of 0 or a duration of 0 refuses the plan.
  if (plan->m_logConfig.m_enableLog) {
    const int interval = plan->m_logConfig.m_logTimeInterval;
    if (interval < 1 || interval > k_maxPlanLoggerTimeInterval) {
      return _QZV_ERROR(QZV_FAULT, "plan log time interval[ms] should be an integer in range of [1 - {}]",
                        k_maxPlanLoggerTimeInterval);
    }
    if (plan->m_logConfig.m_maxLogDuration < 1) {
      return _QZV_ERROR(QZV_FAULT, "plan log duration time should be positive number");
    }
  }

  plan->m_nodeConfigs.resize(static_cast<std::size_t>(in.node_list_size()));
  for (int i = 0; i < in.node_list_size(); ++i) {
    if (protoNodeParamsToQzvNodeConfig(in.node_list(i), &plan->m_nodeConfigs[static_cast<std::size_t>(i)]) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
  }
  for (const proto::ProtoNodeTransitParams& t : in.transit_list()) {
    auto transit = std::make_unique<NodeTransitConfig>();
    // The status is tested only after the transition has joined the list, so after a failure the
    // last transition can be partly filled.
    const QzvSt st = protoTransitToQzvTransit(t, transit.get());
    plan->m_transitConfigs.push_back(std::move(transit));
    if (st != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  if (readCommands(*this, in.ai_commands(), &plan->m_aiCmdConfigs) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (in.tool_commands_size() > 0) {
    // Tests only that the plan names some tool, not that each command's device is among them. A
    // child plan needs tool names of its own for its tool commands.
    if (plan->m_toolNames.empty()) {
      return _QZV_ERROR(QZV_FAULT, "tool command is specified but the plan didn't include any tool");
    }
    if (readCommands(*this, in.tool_commands(), &plan->m_toolCmdConfigs) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  if (readCommands(*this, in.gpio_commands(), &plan->m_gpioCmdConfigs) != QZV_OK) return _QZV_ERROR(QZV_FAULT);

  // Cleared before resizing so that each variable starts new; reading leaves m_unit alone for some
  // categories, and an old one would otherwise survive.
  plan->m_varConfigs.clear();
  plan->m_varConfigs.resize(static_cast<std::size_t>(in.var_list_size()));
  for (int i = 0; i < in.var_list_size(); ++i) {
    if (protoParamsToQzvParamConfig(in.var_list(i), &plan->m_varConfigs[static_cast<std::size_t>(i)]) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
  }
  // Description and options are not taken from the file: each variable gets the same text, and
  // coordinate types get the world origin as their single option.
  for (ParamConfig& v : plan->m_varConfigs) {
    v.m_desc = "this is var value";
    v.m_options.clear();
    if (planfile::isCoordType(v.m_type)) v.m_options.push_back(planCoordVarOption());
  }

  // Each child is a full plan and passes the same name, log and tool checks; one bad child refuses
  // the whole plan. The list is sized before the recursion, so the pointers into it stay valid.
  plan->m_childPlans.resize(static_cast<std::size_t>(in.child_plans_size()));
  for (int i = 0; i < in.child_plans_size(); ++i) {
    if (protoPlanToQzvPlan(in.child_plans(i), catalog, &plan->m_childPlans[static_cast<std::size_t>(i)]) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

}  // namespace qzv

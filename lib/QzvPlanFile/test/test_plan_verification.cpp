// Plan verification: one message per problem, with the texts operators see.
#include <gtest/gtest.h>

#include <functional>

#include "PlanTestUtil.h"
#include "PlanVerification.h"
#include "QzvCoordinate.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// Builds the catalogue that plans are checked against: primitives with their parameters, global
// variables, reference frames and stored plans. The expected messages depend on what is absent
// here as much as on what is present, so adding a name such as "Holdx", "wall", "jig" or "nog"
// would turn a failing case into a passing one.
PlanCatalogTable makeCatalog() {
  PlanCatalogTable cat;
  PrimitiveSpec move;
  move.m_ptName = "MoveL";
  move.m_ptType = "MOVE";
  // The last argument marks a parameter as required. Dropping the assignment of "target" therefore
  // gives the "didn't specify the required parameter" message, while "speed" and "frame" may be
  // left out.
  move.m_inputParams = {spec("target", ParamType::VEC_3d, true), spec("speed", ParamType::DOUBLE, false),
                        spec("waypoints", ParamType::ARRAY_VEC_3d, true), spec("frame", ParamType::COORD, false)};
  move.m_outputParams = {spec("tcpPoseOut", ParamType::COORD, false)};
  // The trigger condition of the transition from "move" to "hold" reads "timePeriod" from this
  // list. The left-hand operand case renames it to "elapsed", which is not declared here, and the
  // lookup in MoveL fails.
  move.m_stateParams = {spec("terminated", ParamType::BOOL, false), spec("timePeriod", ParamType::DOUBLE, false)};
  PrimitiveSpec go;
  go.m_ptName = "GoTo";
  go.m_ptType = "GOTO";
  // "nodeName" is declared as not required, yet a GoTo without it is still refused. That message
  // comes from a rule of the go-to check itself, not from the required flag.
  go.m_inputParams = {spec("nodeName", ParamType::STRING, false)};
  PrimitiveSpec hold;
  hold.m_ptName = "Hold";
  hold.m_ptType = "HOLD";
  PrimitiveSpec plan;
  plan.m_ptName = "Plan";
  plan.m_ptType = "PLAN";
  // Plan states resolve against this primitive, because the root node of the valid plan has the
  // type Plan. "loopCount" is found, while "loops" is reported as missing in the primitive [Plan].
  plan.m_stateParams = {spec("loopCount", ParamType::INT, false)};
  cat.m_primitives = {move, go, hold, plan};
  // "gcount" exists but is an INT, so using it as a reference frame passes the name lookup and
  // fails on the type. A missing name would give a different message.
  cat.m_globalVars = {makeParam("gframe", "", ParamCategory::GLOBAL_VAR, ParamType::COORD),
                      makeParam("gcount", "", ParamCategory::GLOBAL_VAR, ParamType::INT)};
  cat.m_userCoords = {"table"};
  cat.m_workpieceCoords = {"fixture"};
  // The directory matters as well as the name: "Demo", stored among the specs, is a reserved plan
  // name, while "Mine" and "Yours", stored under projects directories, may be reused.
  cat.m_storedPlans = {{"Demo", "/opt/zarnik/specs/plans/Demo.plan"}, {"Mine", "/root/mnt/projects/Mine.plan"},
                       {"Yours", "/home/qnxuser/projects/Yours.plan"}};
  return cat;
}

// Makes a right-hand side holding a literal. Name and parent stay empty, since a constant is not
// looked up anywhere. An empty value string gives a constant without data, which the cases for a
// missing value and an empty required array rely on.
ParamConfig constant(ParamType type, const std::string& value) {
  return makeParam("", "", ParamCategory::CONST, type, QzvUnit::none, value);
}

// Makes a constant frame from a kind and a reference name. The kind selects where the name is
// looked up: USER "table" is found among the user frames, whereas UNKNOWN "table" is refused
// although the name itself exists.
ParamConfig coordConst(CoordinateType type, const std::string& ref) {
  ParamConfig p = makeParam("", "", ParamCategory::CONST, ParamType::COORD);
  QzvCoordinate c;
  c.coordType = type;
  c.coordRef = ref;
  // The coordinate is set through the data object rather than as text. A failure here is reported
  // without stopping, so the parameter is still returned and the calling test goes on.
  EXPECT_EQ(p.m_data->setData(&c), QZV_OK);
  return p;
}

// Builds a plan that passes verification, the starting point from which a case breaks one thing.
// Cases reach nodes by name but assignments, transitions, commands and child plans by index, so
// new entries belong at the end of their lists; inserting one earlier would make a case edit the
// wrong element.
PlanParams makeValidPlan() {
  PlanParams plan;
  plan.m_planName = "Main";
  plan.m_planNodeConfig = makeNode("rootNode", "Plan", "PLAN");
  // The object names known to the plan. The object command case asks for "crate", which is not
  // listed, and is refused.
  plan.m_objNames = {"box"};
  NodeConfig move = makeNode("move", "MoveL", "MOVE");
  // The order is relied on by index: 0 is the target, 1 the waypoints, 2 the speed and 3 the
  // frame. The speed comes from the plan variable "v" and the others from constants, so both
  // sources are covered.
  move.m_paramAssignments = {
      makePair(makeParam("target", "move", ParamCategory::PT_INPUT, ParamType::VEC_3d), constant(ParamType::VEC_3d, "1 2 3")),
      makePair(makeParam("waypoints", "move", ParamCategory::PT_INPUT, ParamType::ARRAY_VEC_3d),
               constant(ParamType::ARRAY_VEC_3d, "1 2 3 4 5 6")),
      makePair(makeParam("speed", "move", ParamCategory::PT_INPUT, ParamType::DOUBLE),
               makeParam("v", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE)),
      makePair(makeParam("frame", "move", ParamCategory::PT_INPUT, ParamType::COORD), coordConst(CoordinateType::USER, "table"))};
  NodeConfig jump = makeNode("jump", "GoTo", "GOTO");
  // The constant must name an existing node. "hold" is a node of this plan; "c1" is accepted too,
  // although it lives in the child plan, while "nowhere" is refused.
  jump.m_paramAssignments = {
      makePair(makeParam("nodeName", "jump", ParamCategory::PT_INPUT, ParamType::STRING), constant(ParamType::STRING, "hold"))};
  plan.m_nodeConfigs = {move, makeNode("hold", "Hold", "HOLD"), jump};

  // Transitions are also edited by index: 0 enters the plan at "move", 1 carries the trigger
  // condition and 2 carries the assignment and the operation. "startNode" is not in the node list,
  // and exactly one transition may leave it.
  plan.m_transitConfigs.push_back(makeTransit("startNode", "move"));
  auto t = makeTransit("move", "hold");
  t->m_triggerCondition.m_type = TCType::LESS;
  // The first of the pair is the left-hand operand and the second the right-hand one, so the
  // condition reads timePeriod < 1.5. Messages name the failing side as LHS or RHS.
  t->m_triggerCondition.m_params = makePair(makeParam("timePeriod", "move", ParamCategory::PT_STATE, ParamType::DOUBLE),
                                          constant(ParamType::DOUBLE, "1.5"));
  plan.m_transitConfigs.push_back(std::move(t));
  auto t2 = makeTransit("hold", "jump");
  t2->m_paramAssignments = {makePair(makeParam("v", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE), constant(ParamType::DOUBLE, "2"))};
  OperationConfig op;
  op.m_operatorType = ParamOperatorType::ADDITION;
  op.m_inParamA = makeParam("v", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE);
  // An INT operand is added to a DOUBLE variable. The valid plan must pass, so this mix of numeric
  // types has to remain accepted.
  op.m_inParamB = makeParam("loopCount", "", ParamCategory::PLAN_STATE, ParamType::INT);
  op.m_outParam = makeParam("v", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE);
  t2->m_paramOperations = {op};
  plan.m_transitConfigs.push_back(std::move(t2));

  auto cmd = std::make_unique<PtCmdConfig>();
  cmd->m_nodeName = "move";
  cmd->m_deviceName = "gripper";
  // NO_CHECK needs no operands, so none are set. A condition of type UNKNOWN, by contrast, is an
  // error.
  cmd->m_triggerCondition.m_type = TCType::NO_CHECK;
  cmd->m_paramAssignments = {makePair(makeParam("width", "gripper", ParamCategory::TOOL_CMD, ParamType::DOUBLE),
                                      constant(ParamType::DOUBLE, "0.1"))};
  plan.m_toolCmdConfigs.push_back(std::move(cmd));
  // Declares the variable used by the speed input, the transition's assignment and its operation.
  // Removing it would break all three.
  plan.m_varConfigs = {makeParam("v", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, QzvUnit::none, "1")};

  // The child has two names with different roles: transitions of the parent refer to its node
  // "sub", while "Child" appears in the message prefix and may not be shared with a node of the
  // parent.
  PlanParams child;
  child.m_planName = "Child";
  child.m_planNodeConfig = makeNode("sub", "Plan", "PLAN");
  child.m_nodeConfigs = {makeNode("c1", "Hold", "HOLD")};
  child.m_transitConfigs.push_back(makeTransit("startNode", "c1"));
  plan.m_childPlans.push_back(std::move(child));
  plan.m_transitConfigs.push_back(makeTransit("jump", "sub"));  // a child plan is a node of its parent
  return plan;
}

// Returns the first node with that name, as a reference into the plan's own list, so adding nodes
// afterwards can invalidate it. Nodes of child plans are not searched. An unknown name throws, so
// a mistyped case fails instead of silently changing nothing.
NodeConfig& node(PlanParams& p, const std::string& name) {
  for (NodeConfig& n : p.m_nodeConfigs) {
    if (n.m_nodeName == name) return n;
  }
  throw std::runtime_error("no node " + name);
}

}  // namespace

TEST(PlanVerification, ValidPlanPasses) {
  const PlanCatalogTable cat = makeCatalog();
  // The leftover entry proves that verifyPlan empties the list before it reports; without that,
  // the check for no errors below would fail.
  std::vector<std::string> errors{"stale"};
  EXPECT_TRUE(PlanVerification().verifyPlan(cat, makeValidPlan(), errors));
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Runs a table of single changes to the valid plan. The whole list of messages is compared, so an
// extra, missing, reordered or reworded message fails the case. An empty list means the changed
// plan must still pass.
TEST(PlanVerification, MessagesPerProblem) {
  struct Case {
    const char* what;
    std::function<void(PlanParams&)> change;
    std::vector<std::string> messages;
  };
  // Header shared by the trigger condition cases. The detail follows after a line break inside the
  // same string, so header and detail count as one message.
  const std::string trans = "ERROR: Transition [move] -> [hold]. ";
  const std::vector<Case> cases = {
      {"no transitions", [](PlanParams& p) { p.m_transitConfigs.clear(); },
       {"ERROR: workflow. didn't specify the start transition"}},
      {"two starts", [](PlanParams& p) { p.m_transitConfigs.push_back(makeTransit("startNode", "hold")); },
       {"ERROR: workflow. have more than one start transition. "}},
      {"missing end node", [](PlanParams& p) { p.m_transitConfigs[0]->m_endNodeName = "ghost"; },
       {"ERROR: workflow. cannot find the transition's end node ghost"}},
      {"missing start node", [](PlanParams& p) { p.m_transitConfigs[2]->m_startNodeName = "ghost"; },
       {"ERROR: workflow. cannot find the transition's start node ghost"}},
      {"duplicate node", [](PlanParams& p) { p.m_nodeConfigs.push_back(makeNode("hold", "Hold", "HOLD")); },
       {"ERROR: workflow. there is more than one node called [hold]"}},
      {"node named like a child plan", [](PlanParams& p) { p.m_nodeConfigs.push_back(makeNode("Child", "Hold", "HOLD")); },
       {"ERROR: workflow. node and child plan cannot have the same name [Child]"}},
      {"unknown primitive", [](PlanParams& p) { node(p, "hold").m_ptName = "Holdx"; },
       {"ERROR: Node [hold] cannot find primitive config [Holdx] listed in ctrlBullet.xml or ctrlZarnik.xml."}},
      {"required input missing", [](PlanParams& p) { node(p, "move").m_paramAssignments.erase(node(p, "move").m_paramAssignments.begin()); },
       {"ERROR: Node [move]  didn't specify the required parameter [target]."}},
      {"required array without data",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[1].second = constant(ParamType::ARRAY_VEC_3d, ""); },
       {"ERROR: Node [move] LHS: move::waypoints. RHS has no data"}},
      {"unknown plan variable",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[2].second.m_name = "w"; },
       {"ERROR: Node [move] LHS: move::speed. RHS: cannot find the variable [w]"}},
      {"target of wrong type",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[2].first.m_type = ParamType::INT; },
       {"param [speed] type is not [INT]"}},
      {"constant without value",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[0].second = constant(ParamType::VEC_3d, ""); },
       {"ERROR: Node [move] LHS: move::target. RHS: didn't specify the value of constant variable in the plan [Main]"}},
      {"unknown user frame",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[3].second = coordConst(CoordinateType::USER, "wall"); },
       {"ERROR: Node [move] LHS: move::frame. RHS: cannot find user coordinate [wall] as reference frame "}},
      {"unknown workpiece frame",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[3].second = coordConst(CoordinateType::WORK, "jig"); },
       {"ERROR: Node [move] LHS: move::frame. RHS: cannot find workpiece coordinate [jig] as reference frame "}},
      {"global frame of wrong type",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[3].second = coordConst(CoordinateType::GVAR, "gcount"); },
       {"ERROR: Node [move] LHS: move::frame. RHS: param [gcount] type is not [COORD]"}},
      {"coordinate without reference",
       [](PlanParams& p) { node(p, "move").m_paramAssignments[3].second = coordConst(CoordinateType::UNKNOWN, "table"); },
       {"ERROR: Node [move] LHS: move::frame. RHS: didn't specify the right value of coordinate variable in the plan [Main]"}},
      {"go-to target missing",
       [](PlanParams& p) { node(p, "jump").m_paramAssignments[0].second = constant(ParamType::STRING, "nowhere"); },
       {"ERROR: node [jump] references a node [nowhere] that does not exist."}},
      {"go-to target in a child plan",
       [](PlanParams& p) { node(p, "jump").m_paramAssignments[0].second = constant(ParamType::STRING, "c1"); }, {}},
      {"go-to target from a plan variable",
       [](PlanParams& p) {
         // The variable is declared but given no node name. The case expects no message, so a
         // target taken from a plan variable is not matched against the nodes.
         p.m_varConfigs.push_back(makeParam("dest", "", ParamCategory::PLAN_VAR, ParamType::STRING));
         node(p, "jump").m_paramAssignments[0].second = makeParam("dest", "", ParamCategory::PLAN_VAR, ParamType::STRING);
       },
       {}},
      {"go-to target of wrong kind",
       [](PlanParams& p) { node(p, "jump").m_paramAssignments[0].second = constant(ParamType::INT, "3"); },
       {"ERROR: node [jump] has incomplete input."}},
      {"go-to without target", [](PlanParams& p) { node(p, "jump").m_paramAssignments.clear(); },
       {"ERROR: didn't specify input parameter [nodeName] in GoTO primitive"}},
      {"bad right-hand operand",
       [](PlanParams& p) {
         p.m_transitConfigs[1]->m_triggerCondition.m_params.second = makeParam("nog", "", ParamCategory::GLOBAL_VAR, ParamType::DOUBLE);
       },
       {trans + "\nERROR: Trigger condition. RHS Parameter : nog. cannot find the global variable [nog]"}},
      {"bad left-hand operand",
       [](PlanParams& p) { p.m_transitConfigs[1]->m_triggerCondition.m_params.first.m_name = "elapsed"; },
       {trans + "\nERROR: Trigger condition. LHS Parameter : elapsed. cannot find the param [elapsed] in the primitive [MoveL]"}},
      {"condition without type", [](PlanParams& p) { p.m_transitConfigs[1]->m_triggerCondition.m_type = TCType::UNKNOWN; },
       {trans + "\nERROR: Trigger condition. didn't specify the condition type."}},
      {"input assigned in a transition",
       [](PlanParams& p) {
         // "speed" is a real input of "move" and is accepted in the node's own assignments. It is
         // refused here because of the place, as a transition may not assign primitive inputs.
         p.m_transitConfigs[2]->m_paramAssignments[0].first = makeParam("speed", "move", ParamCategory::PT_INPUT, ParamType::DOUBLE);
       },
       {"ERROR: Transition [hold] -> [jump]. LHS: move::speed. cannot define input parameter assignment in transition."}},
      {"operation on a missing variable",
       [](PlanParams& p) { p.m_transitConfigs[2]->m_paramOperations[0].m_outParam.m_name = "zz"; },
       {"cannot find the variable [zz]"}},
      {"operand not of a primitive",
       [](PlanParams& p) { p.m_transitConfigs[2]->m_paramOperations[0].m_inParamB.m_name = "loops"; },
       {"cannot find the param [loops] in the primitive [Plan]"}},
      {"command without assignments", [](PlanParams& p) { p.m_toolCmdConfigs[0]->m_paramAssignments.clear(); },
       {"gripper::move : command assignment is empty!"}},
      {"command with an unknown object",
       [](PlanParams& p) {
         // The object name checked is the value held by the left-hand parameter itself. The
         // right-hand side keeps its 0.1 and adds no message of its own.
         p.m_toolCmdConfigs[0]->m_paramAssignments[0].first =
             makeParam("obj", "gripper", ParamCategory::TOOL_CMD, ParamType::OBJNAME, QzvUnit::none, "crate");
       },
       {"gripper::move : ObjectName [crate]  is not exist [OBJNAME] List"}},
      {"child plan node", [](PlanParams& p) { p.m_childPlans[0].m_nodeConfigs[0].m_ptName = "Nope"; },
       {"Subplan [Child]. ERROR: Node [c1] cannot find primitive config [Nope] listed in ctrlBullet.xml or ctrlZarnik.xml."}},
      {"child plan workflow", [](PlanParams& p) { p.m_childPlans[0].m_transitConfigs.clear(); },
       {"ERROR: workflow. didn't specify the start transition",
        "Subplan [Child]. ERROR: workflow. didn't specify the start transition"}},
  };
  const PlanCatalogTable cat = makeCatalog();
  for (const Case& c : cases) {
    // A new plan is built for each case, so one change cannot leak into the next. The catalogue is
    // constant and can be shared.
    PlanParams plan = makeValidPlan();
    c.change(plan);
    std::vector<std::string> errors;
    // The return value must agree with the list: true exactly when no message is expected. The
    // case's description is printed on failure, since all cases share these two checks.
    EXPECT_EQ(PlanVerification().verifyPlan(cat, plan, errors), c.messages.empty()) << c.what;
    EXPECT_EQ(errors, c.messages) << c.what;
  }
}

// Covers the name check for new plans, then the command check for a single node. One verifier
// object serves all the calls, so a result must not depend on an earlier failure.
TEST(PlanVerification, PlanNames) {
  const PlanCatalogTable cat = makeCatalog();
  PlanVerification v;
  std::string msg;
  EXPECT_FALSE(v.checkPlanName(cat, "MoveL", msg));
  EXPECT_EQ(msg, "ERROR: planName. The plan name [MoveL] is already used by the reserved primitive name. Please rename the plan.");
  EXPECT_FALSE(v.checkPlanName(cat, "Demo", msg));
  EXPECT_EQ(msg, "ERROR: planName. The plan name [Demo] is already used by the reserved plan name. Please rename the plan.");
  for (const char* free : {"Mine", "Yours", "Fresh"}) {
    // Earlier refusals leave their text in the message. Clearing it lets the check below show that
    // an accepted name writes nothing.
    msg.clear();
    EXPECT_TRUE(v.checkPlanName(cat, free, msg)) << free;
    EXPECT_TRUE(msg.empty());
  }
  // The primitive names are looked at before the stored plans.
  PlanCatalogTable both = cat;
  // Makes "Hold" both a primitive and a stored plan, so that the wording of the message reveals
  // which list was consulted first.
  both.m_storedPlans.push_back({"Hold", "/opt/Hold.plan"});
  EXPECT_FALSE(v.checkPlanName(both, "Hold", msg));
  EXPECT_NE(msg.find("reserved primitive name"), std::string::npos);

  // checkNodeCmd finds the failing command of a node without a message.
  PlanParams plan = makeValidPlan();
  EXPECT_TRUE(v.checkNodeCmd(cat, plan, node(plan, "move")));
  // The command belongs to "move", so emptying its assignments makes the check fail for that node.
  // "hold" has no command and still passes, which shows that the check covers the given node and
  // not the whole plan.
  plan.m_toolCmdConfigs[0]->m_paramAssignments.clear();
  EXPECT_FALSE(v.checkNodeCmd(cat, plan, node(plan, "move")));
  EXPECT_TRUE(v.checkNodeCmd(cat, plan, node(plan, "hold")));
}

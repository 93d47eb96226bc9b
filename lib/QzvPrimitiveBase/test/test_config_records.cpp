// Configuration records of primitives and plans: defaults, look-ups, deep
// copies (group references rebound, owned transitions and commands duplicated),
// reset, the plan summary, the object-related collections and the renaming of
// a plan's own node.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "OpsTestUtil.h"
#include "PtConfigParams.h"
#include "PtTestArm.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

using test::constRef;
using test::ref;

// Pins what a freshly built record holds before any configuration is read, then how state
// parameters are found by name. A missing name gives a null pointer rather than an error, so
// callers have to test the result before using it.
TEST(PtConfigRecords, DefaultsAndLookups) {
  const PtConfigParams c;
  // Comparing with Zero(7) fixes the length as well as the values. The length matters later: a
  // primitive with tasks is refused on entry when its dithering amplitude does not have one entry
  // per joint.
  EXPECT_EQ(c.m_ditheringSineAmplitude, Eigen::VectorXd::Zero(7));
  EXPECT_EQ(c.m_ditheringSineFrequency, Eigen::VectorXd::Zero(7));
  // The cast shows the raw number behind the unset mode, which is -1 just like the unset
  // application option below.
  EXPECT_EQ(static_cast<int>(c.m_ctrlMode), -1);
  EXPECT_EQ(c.m_appOption, -1);
  EXPECT_EQ(c.m_defaultTransitCondition.m_type, TCType::UNKNOWN);
  EXPECT_EQ(c.getStateParamConfig("terminated"), nullptr);

  PtConfigParams d = ptConfig("p", "P");
  // The record from ptConfig already carries a BOOL state called "terminated". This adds an INT
  // one of the same name behind it, so the type returned tells which of the two was found: BOOL
  // means the first match wins.
  ParamConfig second = paramCfg("terminated", ParamType::INT, ParamCategory::PT_STATE);
  d.m_stateParamConfigs.push_back(second);
  ASSERT_NE(d.getStateParamConfig("terminated"), nullptr);
  EXPECT_EQ(d.getStateParamConfig("terminated")->m_type, ParamType::BOOL);
  EXPECT_EQ(d.getStateParamConfig("Terminated"), nullptr);
}

// The mode is looked up by the exact spelling of the enumerator. A name that differs in case alone
// is refused, and the mode set before stays in force.
TEST(PtConfigRecords, ControlModeByName) {
  PtConfigParams c;
  ASSERT_EQ(c.setCtrlMode("CMD_CTRL_HOLD"), QZV_OK);
  EXPECT_EQ(c.m_ctrlMode, QzvCtrlModeCmd::CMD_CTRL_HOLD);
  // Emptying the log first ties the message found below to the call in between and not to an
  // earlier one.
  test::clearLog();
  EXPECT_EQ(c.setCtrlMode("cmd_ctrl_hold"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the control mode cmd_ctrl_hold"));
  EXPECT_EQ(c.m_ctrlMode, QzvCtrlModeCmd::CMD_CTRL_HOLD);
}

// Group members are raw pointers into the record's own input vector. Copied member by member they
// would still point into the source, so the copy constructor and the assignment must aim them at
// the same positions in the new vector.
TEST(PtConfigRecords, ACopyRefersToItsOwnGroupMembers) {
  // The source lives on the heap so that it can be destroyed before the copies are examined.
  auto source = std::make_unique<PtConfigParams>(ptConfig("grp", "GRP"));
  source->m_inputParamConfigs.push_back(paramCfg("a", ParamType::ARRAY_DOUBLE, ParamCategory::PT_INPUT));
  // Both inputs are added before their addresses are taken, because a later push_back may move the
  // vector's storage and leave an earlier address dangling.
  source->m_inputParamConfigs.push_back(paramCfg("b", ParamType::ARRAY_INT, ParamCategory::PT_INPUT));
  ParamGroupConfig g;
  g.m_groupName = "pair";
  // The group lists "b" before "a", the reverse of the input order. Rebinding by position within
  // the group would therefore show up: member 0 has to end at input 1 and member 1 at input 0.
  g.m_members = {{"b", &source->m_inputParamConfigs[1]}, {"a", &source->m_inputParamConfigs[0]}};
  source->m_inputParamGroups.push_back(g);
  source->m_subPtConfigs.push_back(*source);  // nested copy as well

  PtConfigParams copy(*source);
  PtConfigParams assigned;
  // Assignment to an existing record runs through a different operator than the copy above, so
  // both paths are covered.
  assigned = *source;
  source.reset();
  // The third record is the one nested inside the copy. Its groups must point to its own inputs,
  // not to those of the record around it.
  for (const PtConfigParams* c : {&copy, &assigned, &copy.m_subPtConfigs[0]}) {
    const auto& m = c->m_inputParamGroups.at(0).m_members;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].second, &c->m_inputParamConfigs[1]);
    EXPECT_EQ(m[1].second, &c->m_inputParamConfigs[0]);
    EXPECT_EQ(m[0].second->m_name, "b");
    EXPECT_EQ(m[1].second->m_type, ParamType::ARRAY_DOUBLE);
  }
}

// Primitive configurations are found by name with case respected. Of two entries called "Hold" the
// earlier one is returned, so the type read back is HOLD and not SECOND.
TEST(PtConfigRecords, ParamsSetLookups) {
  PtParamsSet s;
  s.m_ptConfigs.push_back(ptConfig("Hold", "HOLD"));
  s.m_ptConfigs.push_back(ptConfig("Hold", "SECOND"));
  s.m_globalVarConfigs.push_back(paramCfg("count", ParamType::INT, ParamCategory::GLOBAL_VAR));
  ASSERT_NE(s.getPtCfg("Hold"), nullptr);
  EXPECT_EQ(s.getPtCfg("Hold")->m_type, "HOLD");
  EXPECT_EQ(s.getPtCfg("hold"), nullptr);
  EXPECT_NE(s.getGlobalVarConfig("count"), nullptr);
  EXPECT_EQ(s.getGlobalVarConfig("Count"), nullptr);
}

// Shared starting point of the plan tests: one node "a", two transitions out of "startNode", one
// gripper command and two objects. The second transition leads to "b", for which there is no node
// configuration, so the node count stays at 1 while the transition count is 2.
PlanParams planWithContent() {
  PlanParams p;
  p.m_planName = "plan";
  p.m_planNodeConfig.m_nodeName = "rootNode";
  NodeConfig a;
  a.m_nodeName = "a";
  a.m_ptName = "move";
  ParamConfigPair pair;
  // In an assignment pair the first entry is the target and the second the source: input "target"
  // of node "a" takes its value from plan variable "v" of "rootNode".
  pair.first = ref(ParamCategory::PT_INPUT, ParamType::INT, "target", "a");
  pair.second = ref(ParamCategory::PLAN_VAR, ParamType::INT, "v", "rootNode");
  a.m_paramAssignments.push_back(pair);
  p.m_nodeConfigs.push_back(a);
  for (const char* end : {"a", "b"}) {
    // Transitions and commands are held through unique_ptr, which cannot be copied. Copying a plan
    // therefore needs a duplicate of each of them.
    auto t = std::make_unique<NodeTransitConfig>();
    t->m_startNodeName = "startNode";
    t->m_endNodeName = end;
    t->m_triggerCondition.m_type = TCType::NO_CHECK;
    p.m_transitConfigs.push_back(std::move(t));
  }
  auto cmd = std::make_unique<PtCmdConfig>();
  cmd->m_deviceName = "gripper";
  cmd->m_nodeName = "a";
  p.m_toolCmdConfigs.push_back(std::move(cmd));
  p.m_toolNames = {"gripper"};
  p.m_objNames = {"box", "cup"};
  return p;
}

// Reset empties the plan's content and description and turns logging off, but the log interval and
// duration, the plan name and the plan's node name survive it.
TEST(PlanRecords, DefaultsAndResetKeepTheLogTiming) {
  PlanParams p;
  EXPECT_FALSE(p.m_logConfig.m_enableLog);
  EXPECT_EQ(p.m_logConfig.m_logTimeInterval, 5);
  EXPECT_EQ(p.m_logConfig.m_maxLogDuration, 30);
  p = planWithContent();
  // 10 and 60 differ from the defaults 5 and 30, so keeping the timing can be told apart from
  // putting the defaults back.
  p.m_logConfig = {true, 10, 60};
  p.m_planDesc = "desc";
  p.reset();
  EXPECT_TRUE(p.m_transitConfigs.empty());
  EXPECT_TRUE(p.m_toolCmdConfigs.empty());
  EXPECT_TRUE(p.m_nodeConfigs.empty());
  EXPECT_TRUE(p.m_objNames.empty());
  EXPECT_FALSE(p.m_logConfig.m_enableLog);
  EXPECT_EQ(p.m_logConfig.m_logTimeInterval, 10);
  EXPECT_EQ(p.m_logConfig.m_maxLogDuration, 60);
  EXPECT_EQ(p.m_planName, "plan");
  EXPECT_EQ(p.m_planNodeConfig.m_nodeName, "rootNode");
  EXPECT_TRUE(p.m_planDesc.empty());
}

// Two things are checked on a copied plan: it owns separate transition and command objects that
// outlive the source, and its child plans are copied just as deeply.
TEST(PlanRecords, ACopyOwnsItsTransitionsAndCommands) {
  auto source = std::make_unique<PlanParams>(planWithContent());
  source->m_childPlans.push_back(*source);
  PlanParams copy(*source);
  // The address is kept for comparison alone; after the reset below it must not be dereferenced.
  const NodeTransitConfig* srcT = source->m_transitConfigs[0].get();
  source.reset();
  ASSERT_EQ(copy.m_transitConfigs.size(), 2u);
  EXPECT_NE(copy.m_transitConfigs[0].get(), srcT);
  EXPECT_EQ(copy.m_transitConfigs[1]->m_endNodeName, "b");
  ASSERT_EQ(copy.m_toolCmdConfigs.size(), 1u);
  EXPECT_EQ(copy.m_toolCmdConfigs[0]->m_deviceName, "gripper");
  // Target first, source second, through the copy.
  const auto& pair = copy.m_nodeConfigs[0].m_paramAssignments[0];
  EXPECT_EQ(pair.first.m_name, "target");
  EXPECT_EQ(pair.second.m_name, "v");
  ASSERT_EQ(copy.m_childPlans.size(), 1u);
  EXPECT_EQ(copy.m_childPlans[0].m_transitConfigs.size(), 2u);
  std::vector<const PtCmdConfig*> cmds;
  ASSERT_EQ(copy.getToolCommandList("gripper", cmds), QZV_OK);
  EXPECT_EQ(cmds.size(), 2u);  // this plan's and the child's
}

// Nodes and child plans share one name space in getNodeParams, with a child plan represented by
// its own node configuration. When both carry the same name the plain node wins.
TEST(PlanRecords, NodeLookupPrefersNodesOverChildPlans) {
  PlanParams p = planWithContent();
  PlanParams child;
  child.m_planNodeConfig.m_nodeName = "sub";
  child.m_planNodeConfig.m_ptName = "Plan";
  p.m_childPlans.push_back(child);
  // The local child can be reused because push_back stored a copy; the entry already in the plan
  // keeps the name "sub".
  child.m_planNodeConfig.m_nodeName = "a";
  child.m_planNodeConfig.m_ptName = "PlanA";
  p.m_childPlans.push_back(child);
  ASSERT_NE(p.getNodeParams("sub"), nullptr);
  EXPECT_EQ(p.getNodeParams("sub")->m_ptName, "Plan");
  EXPECT_EQ(p.getNodeParams("a")->m_ptName, "move");
  // "a" names both a node and a child plan here. getNodeParams gives the node with "move", while
  // getSubPlanParams gives the child plan with "PlanA".
  EXPECT_EQ(p.getSubPlanParams("a")->m_planNodeConfig.m_ptName, "PlanA");
  EXPECT_EQ(p.getNodeParams("none"), nullptr);
  p.m_varConfigs.push_back(paramCfg("v", ParamType::INT, ParamCategory::PLAN_VAR));
  EXPECT_NE(p.getVarParams("v"), nullptr);
  EXPECT_EQ(p.getVarParams("V"), nullptr);
}

// The summary is compared character for character, so spaces, line ends and the order of the lines
// are part of the contract. An empty list leaves its label and one trailing space.
TEST(PlanRecords, PlanInfoText) {
  std::stringstream empty;
  PlanParams().getPlanInfo(empty);
  EXPECT_EQ(empty.str(),
            "Plan Node Name : \nPlan Name : \nPrimitive Node Num : 0\nSub-Plan Node Num : 0\nTransition Num : 0\n"
            "Tool Name : \nObject Name : \n");
  std::stringstream full;
  planWithContent().getPlanInfo(full);
  // Each listed name is followed by a comma and a space, the last one included.
  EXPECT_EQ(full.str(),
            "Plan Node Name : rootNode\nPlan Name : plan\nPrimitive Node Num : 1\nSub-Plan Node Num : 0\n"
            "Transition Num : 2\nTool Name : gripper, \nObject Name : box, cup, \n");
}

// A node is listed when it switches the TCP and names the requested tool. The plan's own node
// comes first, then "a"; "sub" also switches but to another tool, so it is left out.
TEST(PlanRecords, ToolSwitchNodes) {
  PlanParams p = planWithContent();
  p.m_planNodeConfig.m_switchTcp = true;
  p.m_planNodeConfig.m_toolName = "gripper";
  p.m_nodeConfigs[0].m_switchTcp = true;
  p.m_nodeConfigs[0].m_toolName = "gripper";
  PlanParams child;
  child.m_planNodeConfig.m_nodeName = "sub";
  child.m_planNodeConfig.m_switchTcp = true;
  child.m_planNodeConfig.m_toolName = "other";
  p.m_childPlans.push_back(child);
  std::vector<std::string> nodes;
  ASSERT_EQ(p.getToolSwitchNodeList("gripper", nodes), QZV_OK);
  EXPECT_EQ(nodes, (std::vector<std::string>{"rootNode", "a"}));
}

// A constant coordinate (or list) referring to an object.
ParamConfig objCoordConst(ParamType type, const std::string& obj, int count = 1) {
  ParamConfig c = ref(ParamCategory::CONST, type, "c");
  QzvCoordinate coord;
  // An object is referred to by the coordinate type OBJ together with its name in coordRef. The
  // name is what the object look-ups below have to match.
  coord.coordType = CoordinateType::OBJ;
  coord.coordRef = obj;
  if (type == ParamType::COORD) {
    // release() gives up the unique ownership so that the shared_ptr becomes the one owner of the
    // value.
    c.m_data = std::shared_ptr<ParamBase>(test::withValue(ParamType::COORD, coord).release());
  } else {
    std::vector<QzvCoordinate> list(static_cast<std::size_t>(count), coord);
    c.m_data = std::shared_ptr<ParamBase>(test::withValue(ParamType::ARRAY_COORD, list).release());
  }
  return c;
}

// Four transitions are searched for "box". They contribute 1 for the single coordinate, 0 for the
// one about "cup", 2 for the list and 0 for the variable, which makes 3 entries.
TEST(PlanRecords, ObjectRelatedTransitionsAndCommands) {
  PlanParams p;
  auto addTransition = [&p](ParamType targetType, const ParamConfig& src) {
    auto t = std::make_unique<NodeTransitConfig>();
    ParamConfigPair a;
    a.first = ref(ParamCategory::PLAN_VAR, targetType, "target");
    a.second = src;
    t->m_paramAssignments.push_back(a);
    t->m_paramAssignments.push_back(a);  // twice: a coordinate transition still counts once
    p.m_transitConfigs.push_back(std::move(t));
  };
  addTransition(ParamType::COORD, objCoordConst(ParamType::COORD, "box"));
  addTransition(ParamType::COORD, objCoordConst(ParamType::COORD, "cup"));
  // The list holds two references to "box" and is assigned twice. It yields two results, so the
  // count goes by assignment and not by list element, which would give four.
  addTransition(ParamType::ARRAY_COORD, objCoordConst(ParamType::ARRAY_COORD, "box", 2));
  // Through a variable instead of a constant: not related.
  addTransition(ParamType::COORD, ref(ParamCategory::PLAN_VAR, ParamType::COORD, "someVar"));
  std::vector<const NodeTransitConfig*> out;
  ASSERT_EQ(p.getObjectRelatedTransition("box", out), QZV_OK);
  ASSERT_EQ(out.size(), 3u);  // the coordinate once, the list once per assignment
  EXPECT_EQ(out[0], p.m_transitConfigs[0].get());
  EXPECT_EQ(out[1], p.m_transitConfigs[2].get());
  EXPECT_EQ(out[2], p.m_transitConfigs[2].get());

  auto cmd = std::make_unique<PtCmdConfig>();
  ParamConfigPair a;
  // For AI commands the object is recognised by a constant string source. The look-up returns the
  // matching source configurations and not the commands, hence one result although one command
  // carries both "box" and "cup".
  a.first = ref(ParamCategory::AI_CMD, ParamType::STRING, "objName");
  a.second = constRef(ParamType::STRING, "box");
  cmd->m_paramAssignments.push_back(a);
  a.second = constRef(ParamType::STRING, "cup");
  cmd->m_paramAssignments.push_back(a);
  p.m_aiCmdConfigs.push_back(std::move(cmd));
  std::vector<const ParamConfig*> sources;
  ASSERT_EQ(p.getObjectCommandList("box", sources), QZV_OK);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0], &p.m_aiCmdConfigs[0]->m_paramAssignments[0].second);
}

// Renaming a plan's node must carry over to the references to the plan's own parameters, wherever
// they sit: node assignments, trigger conditions, transition operations and variable
// configurations. The parameter's category decides, not the module name alone.
TEST(PlanRecords, RenamingThePlansNode) {
  PlanParams p = planWithContent();
  p.m_planNodeConfig.m_nodeName = "sub";
  // References to the plan's own parameters across the plan.
  p.m_nodeConfigs[0].m_paramAssignments[0].second = ref(ParamCategory::PLAN_VAR, ParamType::INT, "v", "sub");
  p.m_transitConfigs[0]->m_triggerCondition.m_type = TCType::GREATER;
  p.m_transitConfigs[0]->m_triggerCondition.m_params.first = ref(ParamCategory::PLAN_STATE, ParamType::INT, "s", "sub");
  OperationConfig op;
  op.m_outParam = ref(ParamCategory::PLAN_OUTPUT, ParamType::INT, "o", "sub");
  op.m_inParamA = ref(ParamCategory::PT_OUTPUT, ParamType::INT, "x", "sub");  // a node called "sub": not renamed
  p.m_transitConfigs[1]->m_paramOperations.push_back(op);
  p.m_varConfigs.push_back(ref(ParamCategory::PLAN_VAR, ParamType::INT, "v", "sub"));

  test::clearLog();
  // The old name passed in has to match the current one. On a mismatch the call fails and the plan
  // keeps its name.
  EXPECT_EQ(p.refactorModuleNamePlanLevel("other", "x"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[UI]plan's original node name is sub, not other, please check your work"));
  EXPECT_EQ(p.m_planNodeConfig.m_nodeName, "sub");

  // Working on a copy leaves the original untouched for the real renaming below. Renaming to the
  // same name is accepted and changes nothing.
  PlanParams same = p;
  ASSERT_EQ(same.refactorModuleNamePlanLevel("sub", "sub"), QZV_OK);
  EXPECT_EQ(same.m_varConfigs[0].m_moduleName, "sub");

  ASSERT_EQ(p.refactorModuleNamePlanLevel("sub", "pick"), QZV_OK);
  EXPECT_EQ(p.m_planNodeConfig.m_nodeName, "pick");
  EXPECT_EQ(p.m_nodeConfigs[0].m_paramAssignments[0].second.m_moduleName, "pick");
  // The target belongs to node "a" and not to the plan, so its module name stays.
  EXPECT_EQ(p.m_nodeConfigs[0].m_paramAssignments[0].first.m_moduleName, "a");
  EXPECT_EQ(p.m_transitConfigs[0]->m_triggerCondition.m_params.first.m_moduleName, "pick");
  EXPECT_EQ(p.m_transitConfigs[1]->m_paramOperations[0].m_outParam.m_moduleName, "pick");
  EXPECT_EQ(p.m_transitConfigs[1]->m_paramOperations[0].m_inParamA.m_moduleName, "sub");
  EXPECT_EQ(p.m_varConfigs[0].m_moduleName, "pick");

  // Object names are replaced at each occurrence, duplicates included, and the renaming goes down
  // into child plans.
  p.m_objNames = {"box", "cup", "box"};
  PlanParams child;
  child.m_objNames = {"box"};
  p.m_childPlans.push_back(child);
  ASSERT_EQ(p.refactorObjNames("box", "crate"), QZV_OK);
  EXPECT_EQ(p.m_objNames, (std::vector<std::string>{"crate", "cup", "crate"}));
  EXPECT_EQ(p.m_childPlans[0].m_objNames, (std::vector<std::string>{"crate"}));
}

}  // namespace
}  // namespace qzv::pttest

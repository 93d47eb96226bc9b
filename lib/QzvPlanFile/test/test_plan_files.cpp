// Plan files: round trips through the text file, the converter's reading
// rules and refusals, and the safe handling of plan names.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <sys/stat.h>

#include <fstream>

#include "ExpressAnalysis.h"
#include "PlanConverter.h"
#include "PlanFileIO.h"
#include "PlanTestUtil.h"
#include "QzvFileSystem.h"
#include "StartupLogCapture.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// Checks how plans travel between PlanParams, the protobuf message and the text file.
// makeSamplePlan builds one plan with nodes, transitions, operations, commands, variables and a
// child plan; PlanFileIO writes and reads it, while PlanConverter is also called directly where a
// rule on units or values is easier to see on one message. The other tests hand in texts written
// by hand and expect a refusal with its reason in the log. File tests must set m_projectDirPath
// first, because plan names are resolved inside that folder.
PlanParams makeSamplePlan() {
  PlanParams plan;
  plan.m_planName = "Pick";
  plan.m_planDesc = "pick two parts";
  plan.m_planNodeConfig = makeNode("rootNode", "Plan", "PLAN");
  // The fields are the switch, the interval in ms and the duration; 1000 is the largest interval
  // the reader accepts.
  plan.m_logConfig = {true, 1000, 20};
  // The plan has tool commands, so it must name a tool: without one the reader refuses it.
  plan.m_toolNames = {"gripper"};
  plan.m_objNames = {"box"};

  NodeConfig move = makeNode("approach", "MoveL", "MOVE");
  move.m_switchTcp = true;
  move.m_toolName = "gripper";
  move.m_tcpIndex = 2;
  // In a pair, first is the parameter to be set and second the source of its value, here the
  // constant 0.25 and in the next pair the plan variable p0.
  move.m_paramAssignments.push_back(makePair(makeParam("speed", "approach", ParamCategory::PT_INPUT, ParamType::DOUBLE),
                                             makeParam("", "", ParamCategory::CONST, ParamType::DOUBLE, QzvUnit::none, "0.25")));
  move.m_paramAssignments.push_back(makePair(makeParam("target", "approach", ParamCategory::PT_INPUT, ParamType::VEC_3d),
                                             makeParam("p0", "", ParamCategory::PLAN_VAR, ParamType::VEC_3d)));
  plan.m_nodeConfigs.push_back(move);
  plan.m_nodeConfigs.push_back(makeNode("done", "End", "END"));

  // startNode is not among the node configs of this plan, yet a transition may start from it.
  plan.m_transitConfigs.push_back(makeTransit("startNode", "approach"));
  auto t = makeTransit("approach", "done");
  t->m_transitPeriod = 0.5;
  t->m_triggerCondition.m_type = TCType::AND;
  // The two conditions differ only in their constants, so a swapped or doubled entry shows up: the
  // second one must read back as 2.5.
  for (const char* v : {"1.5", "2.5"}) {
    TCParamsConfig less;
    less.m_type = TCType::LESS;
    less.m_params = makePair(makeParam("timePeriod", "approach", ParamCategory::PT_STATE, ParamType::DOUBLE, QzvUnit::s),
                             makeParam("", "", ParamCategory::CONST, ParamType::DOUBLE, QzvUnit::none, v));
    t->m_triggerCondition.m_subConditions.push_back(less);
  }
  OperationConfig add;
  add.m_operatorType = ParamOperatorType::ADDITION;
  add.m_inParamA = makeParam("a", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, QzvUnit::deg);
  // The constant has no unit here; on reading it takes deg from the result parameter.
  add.m_inParamB = makeParam("", "", ParamCategory::CONST, ParamType::DOUBLE, QzvUnit::none, "3");
  add.m_outParam = makeParam("a", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, QzvUnit::deg);
  t->m_paramOperations.push_back(add);
  OperationConfig assign;
  assign.m_operatorType = ParamOperatorType::ASSIGN;
  auto left = ExpEltFactory::createExpElt(ExpEltType::VAR);
  left->m_param = makeParam("p0", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, QzvUnit::mm);
  auto right = ExpEltFactory::createExpElt(ExpEltType::CONST);
  // This constant has no unit either; on reading it takes mm from the variable on the left.
  right->m_param = makeParam("", "", ParamCategory::CONST, ParamType::DOUBLE, QzvUnit::none, "7");
  assign.m_expLeft = {left};
  assign.m_expRight = {right};
  t->m_paramOperations.push_back(assign);
  t->m_paramAssignments.push_back(makePair(makeParam("count", "", ParamCategory::PLAN_VAR, ParamType::INT),
                                           makeParam("", "", ParamCategory::CONST, ParamType::INT, QzvUnit::none, "4")));
  // t is moved into the plan, so it has to be complete by now and must not be used afterwards.
  plan.m_transitConfigs.push_back(std::move(t));

  auto cmd = std::make_unique<PtCmdConfig>();
  cmd->m_nodeName = "approach";
  cmd->m_deviceName = "gripper";
  cmd->m_oneTimeOnly = true;
  cmd->m_triggerCondition.m_type = TCType::NO_CHECK;
  cmd->m_paramAssignments.push_back(makePair(makeParam("width", "gripper", ParamCategory::TOOL_CMD, ParamType::DOUBLE, QzvUnit::m),
                                             makeParam("", "", ParamCategory::CONST, ParamType::DOUBLE, QzvUnit::none, "0.04")));
  plan.m_toolCmdConfigs.push_back(std::move(cmd));
  // This copies the tool command already stored in the plan, because cmd is empty since its move.
  // Only the device name is changed.
  auto gpio = std::make_unique<PtCmdConfig>(*plan.m_toolCmdConfigs.front());
  gpio->m_deviceName = "io";
  plan.m_gpioCmdConfigs.push_back(std::move(gpio));

  // The value is written as one data token per number: "1.5", "-2" and "300". The round trip looks
  // for the token "-2" in the text.
  plan.m_varConfigs.push_back(makeParam("p0", "", ParamCategory::PLAN_VAR, ParamType::VEC_3d, QzvUnit::mm, "1.5 -2 300"));
  plan.m_varConfigs.push_back(makeParam("count", "", ParamCategory::PLAN_VAR, ParamType::INT, QzvUnit::none, "3"));

  // The child has its own nodes and transition, so the round trip also covers a plan nested in a
  // plan.
  PlanParams child;
  child.m_planName = "Sub";
  child.m_planNodeConfig = makeNode("sub", "Plan", "PLAN");
  child.m_nodeConfigs.push_back(makeNode("hold", "Hold", "HOLD"));
  child.m_transitConfigs.push_back(makeTransit("startNode", "hold"));
  plan.m_childPlans.push_back(child);
  return plan;
}

// A failed read marks the test as failed but still returns a string, since ASSERT cannot be used
// in a function that returns a value.
std::string readText(const std::string& path) {
  std::string text;
  EXPECT_EQ(filesystem::_ReadFile(path, &text), QZV_OK);
  return text;
}

// This table is default-built and gets no entries; the plans in these tests load with it as it is.
const PlanCatalogTable k_noCatalog;

}  // namespace

TEST(PlanFile, RoundTripThroughTextFile) {
  TempDir dir("planfile");
  PlanFileIO io;
  io.m_projectDirPath = dir.str();
  const PlanParams plan = makeSamplePlan();
  // The plan name is passed without its suffix, which writeToFile adds; loadFromFile below takes
  // the full file name.
  ASSERT_EQ(io.writeToFile(plan, "Pick"), QZV_OK);
  const std::string text = readText(dir + "Pick.plan");
  // Enumerators travel as names; plan variables carry unit and value tokens.
  EXPECT_NE(text.find("category: \"PLAN_VAR\""), std::string::npos);
  EXPECT_NE(text.find("robotUnit: \"mm\""), std::string::npos);
  EXPECT_NE(text.find("data: \"-2\""), std::string::npos);

  PlanParams back;
  ASSERT_EQ(io.loadFromFile("Pick.plan", k_noCatalog, &back), QZV_OK);
  // Loading from a file records folder and file name together, unlike loading from a buffer or an
  // archive, which records the folder alone.
  EXPECT_EQ(back.m_filePath, dir + "Pick.plan");
  EXPECT_EQ(back.m_planName, "Pick");
  EXPECT_EQ(back.m_planDesc, "pick two parts");
  EXPECT_EQ(back.m_planNodeConfig.m_nodeName, "rootNode");
  EXPECT_TRUE(back.m_logConfig.m_enableLog);
  EXPECT_EQ(back.m_logConfig.m_logTimeInterval, 1000);
  EXPECT_EQ(back.m_logConfig.m_maxLogDuration, 20);
  ASSERT_EQ(back.m_nodeConfigs.size(), 2u);
  const NodeConfig& n = back.m_nodeConfigs[0];
  EXPECT_TRUE(n.m_switchTcp);
  EXPECT_EQ(n.m_toolName, "gripper");
  EXPECT_EQ(n.m_tcpIndex, 2);
  ASSERT_EQ(n.m_paramAssignments.size(), 2u);
  EXPECT_EQ(n.m_paramAssignments[0].first.m_name, "speed");
  EXPECT_EQ(n.m_paramAssignments[0].first.m_category, ParamCategory::PT_INPUT);
  // Values sit behind m_data, so they are compared through their text form and not by pointer.
  EXPECT_EQ(valueText(n.m_paramAssignments[0].second), valueText(plan.m_nodeConfigs[0].m_paramAssignments[0].second));

  ASSERT_EQ(back.m_transitConfigs.size(), 2u);
  const NodeTransitConfig& t = *back.m_transitConfigs[1];
  EXPECT_DOUBLE_EQ(t.m_transitPeriod, 0.5);
  ASSERT_EQ(t.m_triggerCondition.m_type, TCType::AND);
  ASSERT_EQ(t.m_triggerCondition.m_subConditions.size(), 2u);
  EXPECT_EQ(t.m_triggerCondition.m_subConditions[1].m_type, TCType::LESS);
  EXPECT_EQ(t.m_triggerCondition.m_subConditions[1].m_params.first.m_unit, QzvUnit::s);  // PT_STATE reads its unit
  EXPECT_EQ(valueText(t.m_triggerCondition.m_subConditions[1].m_params.second), "2.5");
  // The first transition was left as makeTransit built it, and its condition reads back as
  // NO_CHECK.
  EXPECT_EQ(back.m_transitConfigs[0]->m_triggerCondition.m_type, TCType::NO_CHECK);
  ASSERT_EQ(t.m_paramOperations.size(), 2u);
  // ADDITION with a DOUBLE result: both operands take the result's unit.
  EXPECT_EQ(t.m_paramOperations[0].m_inParamA.m_unit, QzvUnit::deg);
  EXPECT_EQ(t.m_paramOperations[0].m_inParamB.m_unit, QzvUnit::deg);
  // ASSIGN: the constant on the right takes the unit of the left variable.
  ASSERT_EQ(t.m_paramOperations[1].m_expRight.size(), 1u);
  EXPECT_EQ(t.m_paramOperations[1].m_expLeft[0]->m_type, ExpEltType::VAR);
  EXPECT_EQ(t.m_paramOperations[1].m_expRight[0]->m_param.m_unit, QzvUnit::mm);
  EXPECT_EQ(valueText(t.m_paramOperations[1].m_expRight[0]->m_param), "7");

  ASSERT_EQ(back.m_toolCmdConfigs.size(), 1u);
  EXPECT_TRUE(back.m_toolCmdConfigs[0]->m_oneTimeOnly);
  EXPECT_EQ(back.m_toolCmdConfigs[0]->m_paramAssignments[0].first.m_unit, QzvUnit::m);
  ASSERT_EQ(back.m_gpioCmdConfigs.size(), 1u);
  EXPECT_EQ(back.m_gpioCmdConfigs[0]->m_deviceName, "io");

  ASSERT_EQ(back.m_varConfigs.size(), 2u);
  EXPECT_EQ(back.m_varConfigs[0].m_unit, QzvUnit::mm);
  EXPECT_EQ(valueText(back.m_varConfigs[0]), valueText(plan.m_varConfigs[0]));
  EXPECT_EQ(back.m_varConfigs[0].m_desc, "this is var value");
  // A VEC_3d variable gets no options; the reader gives the world-origin option to coordinate
  // types.
  EXPECT_TRUE(back.m_varConfigs[0].m_options.empty());
  ASSERT_EQ(back.m_childPlans.size(), 1u);
  EXPECT_EQ(back.m_childPlans[0].m_planNodeConfig.m_nodeName, "sub");
  EXPECT_EQ(back.m_childPlans[0].m_nodeConfigs.size(), 1u);

  // Writing the read plan again gives the same text.
  ASSERT_EQ(io.writeToFile(back, "Pick2"), QZV_OK);
  // The constant 3 had no unit at first and has deg after reading, so equal texts also show that a
  // unit derived while reading is not written out for a constant.
  EXPECT_EQ(readText(dir + "Pick2.plan"), text);
}

TEST(PlanFile, RewriteReplacesLongerFileAndLeavesNoTemporary) {
  TempDir dir("planrewrite");
  PlanFileIO io;
  io.m_projectDirPath = dir.str();
  // The old content is far longer than the plan, so a write that did not replace it whole would
  // leave a tail of x behind.
  ASSERT_EQ(filesystem::_WriteFile(dir + "Pick.plan", std::string(100000, 'x'), 0644, true), QZV_OK);
  PlanParams plan = makeSamplePlan();
  ASSERT_EQ(io.writeToFile(plan, "Pick"), QZV_OK);
  const std::string text = readText(dir + "Pick.plan");
  // This looks for a run of eleven x. A single one would not do, because the plan itself contains
  // the word "box".
  EXPECT_EQ(text.find('x' + std::string(10, 'x')), std::string::npos);
  std::vector<std::string> files;
  ASSERT_EQ(filesystem::_ListFiles(dir.str(), &files, false), QZV_OK);
  // Pick.plan is the one file expected; a temporary left by the write would make it two.
  EXPECT_EQ(files.size(), 1u);

  // A plan that cannot be converted leaves the old file whole.
  plan.m_planNodeConfig.m_ptType.clear();
  EXPECT_NE(io.writeToFile(plan, "Pick"), QZV_OK);
  EXPECT_EQ(readText(dir + "Pick.plan"), text);
  EXPECT_NE(io.writeToFile(plan, "Fresh"), QZV_OK);
  EXPECT_FALSE(filesystem::_FileExists(dir + "Fresh.plan"));
}

TEST(PlanFile, PlanNamesNeverLeaveThePlanFolder) {
  TempDir outer("planoutside");
  // The plan folder lies one level below the temporary folder, so a name that climbs out with ".."
  // would land in outer, where the checks below can see it.
  const std::string inner = outer + "plans/";
  ASSERT_EQ(filesystem::_CreatePath(inner), QZV_OK);
  PlanFileIO io;
  io.m_projectDirPath = inner;
  const PlanParams plan = makeSamplePlan();
  // Besides the parent and absolute paths, a name is refused when it points into a subfolder,
  // holds a backslash or is empty.
  for (const std::string name : {"../evil", "..", "a/b", "/tmp/abs", "sub\\x", ""}) {
    EXPECT_NE(io.writeToFile(plan, name), QZV_OK) << name;
  }
  EXPECT_FALSE(filesystem::_FileExists(outer + "evil.plan"));
  ASSERT_EQ(io.writeToFile(plan, "Pick"), QZV_OK);
  ASSERT_EQ(io.writeToFile(plan, "Other"), QZV_OK);
  std::vector<std::string> files;
  ASSERT_EQ(filesystem::_ListFiles(outer.str(), &files, true), QZV_OK);
  // The listing is recursive from outer, so the count of 2 covers both folders: the refused names
  // left nothing and the two good ones left one file each.
  EXPECT_EQ(files.size(), 2u);

  PlanParams back;
  // This path leads back to the existing Pick.plan, so it is refused for its form and not because
  // the file is absent.
  EXPECT_NE(io.loadFromFile("../plans/Pick.plan", k_noCatalog, &back), QZV_OK);
  // A plan file that is a link is not followed.
  ASSERT_EQ(::symlink((inner + "Other.plan").c_str(), (inner + "Link.plan").c_str()), 0);
  // The link points to a readable plan in the same folder, so being a link is the one thing that
  // can stop this load.
  LogCapture log;
  EXPECT_NE(io.loadFromFile("Link.plan", k_noCatalog, &back), QZV_OK);
  EXPECT_TRUE(log.contains("symbolic link"));
  PlanParams good;
  // The same object still loads an ordinary plan, which shows that the failures above did not come
  // from the folder or from the earlier calls.
  EXPECT_EQ(io.loadFromFile("Pick.plan", k_noCatalog, &good), QZV_OK);
}

// A plan's name is the start of its log's file names: a plan file whose plan (or
// child plan) is named with a path, "." or "..", a control character or more than
// the bound is not loaded, and the log says why; names short of that are read. A writer
// of plan files from outside judges the text the same way.
TEST(PlanFile, PlanNamesThatAreNotNamesAreNotLoaded) {
  const std::string node = " config { node_name: \"rootNode\" pt_name: \"Plan\" pt_type: \"PLAN\" }";
  // The name is put between the quotes as it stands, so the protobuf text parser still decodes its
  // escapes: a\nb becomes a line feed, and a\177 is octal for 127, the byte 0x7f.
  const auto planText = [&](const std::string& quotedName) { return "plan_name: \"" + quotedName + "\"" + node; };
  struct Case {
    std::string text;
    const char* why;  // nullptr: the plan is read
  };
  // The bound is tested on both sides: a name of 128 bytes is refused, one of 127 is read. "a..b"
  // is read because two dots are refused only when they are the whole name.
  const Case cases[] = {
      {planText("../../../../tmp/evil/x"), "it holds the path separator '/'"},
      {planText("sub\\\\x"), "it holds the path separator '\\'"},
      {planText(".."), "\".\" and \"..\" name folders, not plans"},
      {planText("."), "\".\" and \"..\" name folders, not plans"},
      {planText("a\\nb"), "plan name [a\\x0ab] is refused: it holds the control character 0x0a at byte 1"},
      {planText("a\\177"), "it holds the control character 0x7f at byte 1"},
      {planText(std::string(k_maxPlanNameBytes + 1, 'p')), "128 bytes, at most 127"},
      {planText("Pick") + " child_plans {" + planText("../x") + " }", "plan name [../x] is refused"},
      {planText("Pick"), nullptr},
      {planText("a..b"), nullptr},
      {planText(std::string(k_maxPlanNameBytes, 'p')), nullptr},
  };
  TempDir dir("planname");
  PlanFileIO io;
  io.m_projectDirPath = dir.str();
  for (const Case& c : cases) {
    ASSERT_EQ(filesystem::_WriteFileAtomic(dir + "named.plan", c.text), QZV_OK);
    PlanParams plan;
    LogCapture log;
    // Both sides are reduced to a bool, so one line checks that cases with a reason fail and cases
    // without one load.
    EXPECT_EQ(io.loadFromFile("named.plan", k_noCatalog, &plan) == QZV_OK, c.why == nullptr) << c.text;
    // The same judgement for a writer of plan files, on the text alone.
    const std::string refusal = PlanFileIO::planTextRefusal(c.text);
    // Loader and text check must give the same reason, one in the log and the other in the
    // returned string, where an empty string stands for no refusal.
    if (c.why != nullptr) {
      EXPECT_TRUE(log.contains(c.why)) << c.text << "\n" << log.text();
      EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
  }
  // A writer judges the name of a text that lacks a required field too; one that does not
  // parse at all is left to loading.
  EXPECT_NE(PlanFileIO::planTextRefusal("plan_name: \"../x\"").find("path separator '/'"), std::string::npos);
  // The closing quote is absent, so the text does not parse and no name is judged. An empty result
  // therefore does not promise that the text will load.
  EXPECT_EQ(PlanFileIO::planTextRefusal("plan_name: \"../x"), "");
}

// The control characters of a plan name are the C0 set (0x00 to 0x1f) and DEL (0x7f),
// each refused at its byte and shown as \xNN; the blank and every byte from 0x80 on
// (those of UTF-8 names among them) are part of a name.
TEST(PlanFile, PlanNameControlCharactersEndAtTheBlankAndAtDel) {
  struct Case {
    std::string name;
    const char* why;  // nullptr: a name
  };
  // The cases sit at the edges: 0x1f is refused and the blank, 0x20, accepted; "~", 0x7e, is
  // accepted, 0x7f refused and 0x80 accepted. The first name is built with its length, since
  // otherwise it would end at the zero byte. Positions count from 0.
  const Case cases[] = {
      {std::string("a\0b", 3), "plan name [a\\x00b] is refused: it holds the control character 0x00 at byte 1"},
      {"\x01z", "plan name [\\x01z] is refused: it holds the control character 0x01 at byte 0"},
      {"ab\x1f", "plan name [ab\\x1f] is refused: it holds the control character 0x1f at byte 2"},
      {"a\x7f", "plan name [a\\x7f] is refused: it holds the control character 0x7f at byte 1"},
      {"a b", nullptr},
      {"a~b", nullptr},
      {"a\x80", nullptr},
      {"\xc3\xa9t\xc3\xa9", nullptr},
      {"a\xff", nullptr},
  };
  for (const Case& c : cases) {
    // The name is passed as raw bytes, without the text parser in between, so a zero byte or bytes
    // that are not valid UTF-8 reach the check unchanged.
    const std::string why = planNameRefusal(c.name);
    if (c.why == nullptr) {
      // PrintToString escapes unprintable bytes, so a failure message still shows which name it
      // was.
      EXPECT_EQ(why, "") << ::testing::PrintToString(c.name);
    } else {
      EXPECT_EQ(why, c.why) << ::testing::PrintToString(c.name);
    }
  }
}

TEST(PlanFile, LogIntervalLimits) {
  struct Case {
    bool enabled;
    int interval;
    int duration;
    bool ok;
    const char* message;
  };
  // With logging on, the interval may run from 1 to 1000 and the duration must be above 0, so 0,
  // 1001 and a duration of 0 are refused. With logging off neither number is judged: 5000 and -3
  // load.
  const Case cases[] = {
      {true, 1000, 1, true, ""},
      {true, 1, 5, true, ""},
      {true, 0, 5, false, "plan log time interval[ms] should be an integer in range of [1 - 1000]"},
      {true, 1001, 5, false, "plan log time interval[ms] should be an integer in range of [1 - 1000]"},
      {true, 10, 0, false, "plan log duration time should be positive number"},
      {false, 0, 0, true, ""},
      {false, 5000, -3, true, ""},
  };
  for (const Case& c : cases) {
    const std::string text = "plan_name: \"P\" config { node_name: \"rootNode\" pt_name: \"Plan\" pt_type: \"PLAN\" } "
                             "plan_log { enable_log: " + std::string(c.enabled ? "true" : "false") +
                             " time_interval: " + std::to_string(c.interval) +
                             " max_duration: " + std::to_string(c.duration) + " }";
    PlanFileIO io;
    PlanParams plan;
    LogCapture log;
    EXPECT_EQ(io.loadFromFileBuffer(text, k_noCatalog, &plan) == QZV_OK, c.ok) << text;
    if (!c.ok) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
      // A refused buffer logs two things, the precise reason and this general line that the load
      // failed.
      EXPECT_TRUE(log.contains("failed to load the plan file buffer"));
    }
  }
  // Without plan_log the settings read as off, 0 and 0.
  PlanFileIO io;
  // The folder need not exist, since a buffer load opens no file; the path is simply taken over
  // into m_filePath, as checked below.
  io.m_projectDirPath = "/some/folder/";
  PlanParams plan;
  ASSERT_EQ(io.loadFromFileBuffer("plan_name: \"P\" config { node_name: \"n\" pt_name: \"Plan\" pt_type: \"PLAN\" }",
                                  k_noCatalog, &plan),
            QZV_OK);
  EXPECT_FALSE(plan.m_logConfig.m_enableLog);
  EXPECT_EQ(plan.m_logConfig.m_logTimeInterval, 0);
  EXPECT_EQ(plan.m_filePath, "/some/folder/");
}

TEST(PlanFile, RejectedTexts) {
  // A plan name and this config block already make a plan that loads, so in the cases built on
  // head the refusal comes from the part added.
  const std::string node = "config { node_name: \"r\" pt_name: \"Plan\" pt_type: \"PLAN\" } ";
  const std::string head = "plan_name: \"P\" " + node;
  struct Case {
    std::string text;
    const char* message;
  };
  // The first three texts lack a required field and fail in the protobuf parser. The others parse
  // and are refused by the converter, for instance a MSG variable with two data tokens where one
  // is allowed, or a left side with two elements.
  const Case cases[] = {
      {node, "failed to parse file"},                                                   // no plan_name
      {"plan_name: \"P\"", "failed to parse file"},                                      // no config
      {head + "node_list { node_name: \"a\" pt_name: \"MoveL\" }", "failed to parse file"},  // node without pt_type
      {head + "var_list { name: \"v\" type: \"VEC_9d\" category: \"PLAN_VAR\" data: \"1\" }",
       "cannot find the parameter type VEC_9d"},
      {head + "var_list { name: \"m\" type: \"MSG\" category: \"PLAN_VAR\" data: \"a\" data: \"b\" }",
       "Data size of parameter [m] is wrong. The data size of message type should be one."},
      {head + "var_list { name: \"d\" type: \"DOUBLE\" category: \"PLAN_VAR\" data: \"abc\" }",
       "failed to load the default data for parameter [d]."},
      {head + "tool_commands { device_name: \"g\" node_name: \"a\" one_time_only: true "
              "trigger_condition { condition_type: \"NO_CHECK\" } }",
       "tool command is specified but the plan didn't include any tool"},
      {head + "transit_list { start_node_name: \"startNode\" end_node_name: \"a\" trigger_condition { condition_type: "
              "\"NO_CHECK\" } param_operation { operator_type: \"ASSIGN\" exp_left { expList { type: \"UNKNOWN\" } } } }",
       "unknown expression element type [UNKNOWN]"},
      {head + "transit_list { start_node_name: \"startNode\" end_node_name: \"a\" trigger_condition { condition_type: "
              "\"NO_CHECK\" } param_operation { operator_type: \"VOID\" exp_left { expList { type: \"CLEAR\" } "
              "expList { type: \"CLEAR\" } } } }",
       "must hold exactly one element, not 2"},
  };
  TempDir dir("planreject");
  PlanFileIO io;
  io.m_projectDirPath = dir.str();
  for (const Case& c : cases) {
    // The same file is rewritten for each case, while the plan and the log capture are new, so no
    // message from an earlier case can satisfy the check.
    ASSERT_EQ(filesystem::_WriteFileAtomic(dir + "bad.plan", c.text), QZV_OK);
    PlanParams plan;
    LogCapture log;
    EXPECT_NE(io.loadFromFile("bad.plan", k_noCatalog, &plan), QZV_OK) << c.text;
    EXPECT_TRUE(log.contains(c.message)) << c.text << "\n" << log.text();
  }
  PlanParams plan;
  LogCapture log;
  EXPECT_NE(io.loadFromFile("missing.plan", k_noCatalog, &plan), QZV_OK);
  // A file that cannot be opened is reported differently from one that does not parse.
  EXPECT_TRUE(log.contains("opening plan file failed"));
  // The same tool command is read once the plan names a tool.
  PlanParams ok;
  // The command is the one refused above; the added tool_names entry is what makes it acceptable.
  EXPECT_EQ(io.loadFromFileBuffer(head + "tool_names: \"g\" tool_commands { device_name: \"g\" node_name: \"a\" "
                                         "one_time_only: true trigger_condition { condition_type: \"NO_CHECK\" } }",
                                  k_noCatalog, &ok),
            QZV_OK);
  EXPECT_EQ(ok.m_toolCmdConfigs.size(), 1u);
}

TEST(PlanConverter, ParameterReadingRules) {
  PlanConverter conv;
  proto::ProtoParams p;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "name: \"c\" type: \"COORD\" category: \"PLAN_VAR\" robotUnit: \"kg\"", &p));
  ParamConfig cfg;
  ASSERT_EQ(conv.protoParamsToQzvParamConfig(p, &cfg), QZV_OK);
  // The unit is not matched against the type: kg is kept even on a coordinate.
  EXPECT_EQ(cfg.m_unit, QzvUnit::kg);
  // A parameter without data still gets a value object of its type, so m_data can be used;
  // m_hasData tells that no value was read.
  ASSERT_TRUE(cfg.m_data);
  EXPECT_FALSE(cfg.m_data->m_hasData);

  // Units are read only for the unit-reading categories; an absent unit reads as "unknown".
  struct Case {
    const char* category;
    const char* unit;
    QzvUnit expected;
  };
  // PT_INPUT ignores the deg it is given and reads as none. For PLAN_VAR an absent unit, and for
  // GLOBAL_VAR a name that is not a unit, both read as unknown without an error.
  const Case cases[] = {{"PT_INPUT", "deg", QzvUnit::none}, {"TOOL_STATE", "deg", QzvUnit::deg},
                        {"PLAN_STATE", "mm", QzvUnit::mm},  {"SYS_STATE", "Nm", QzvUnit::Nm},
                        {"PLAN_VAR", nullptr, QzvUnit::unknown}, {"GLOBAL_VAR", "bogus", QzvUnit::unknown}};
  for (const Case& c : cases) {
    proto::ProtoParams q;
    q.set_name("x");
    q.set_type("DOUBLE");
    q.set_category(c.category);
    // With a null unit the field is left unset, which protobuf keeps apart from a field set to an
    // empty string.
    if (c.unit) q.set_robotunit(c.unit);
    ParamConfig r;
    ASSERT_EQ(conv.protoParamsToQzvParamConfig(q, &r), QZV_OK);
    EXPECT_EQ(r.m_unit, c.expected) << c.category;
  }
  // PT_INPUT parameters are written without a unit; CONST values are written as tokens.
  proto::ProtoParams w;
  ASSERT_EQ(conv.qzvParamConfigToProtoParams(makeParam("x", "n", ParamCategory::PT_INPUT, ParamType::DOUBLE, QzvUnit::deg, "1"),
                                             false, &w),
            QZV_OK);
  EXPECT_FALSE(w.has_robotunit());
  // The value "1" is left out as well: a node input is written as a reference, not with its value.
  // The global-variable file differs here and writes such a value.
  EXPECT_EQ(w.data_size(), 0);
  proto::ProtoParams arr;
  ASSERT_EQ(conv.qzvParamConfigToProtoParams(
                makeParam("", "", ParamCategory::CONST, ParamType::ARRAY_INT, QzvUnit::none, "4 5 6"), false, &arr),
            QZV_OK);
  // The count is only a lower limit; what decides is the value read back, compared below with the
  // one written.
  ASSERT_GE(arr.data_size(), 3);
  ParamConfig arrBack;
  ASSERT_EQ(conv.protoParamsToQzvParamConfig(arr, &arrBack), QZV_OK);
  EXPECT_EQ(valueText(arrBack), valueText(makeParam("", "", ParamCategory::CONST, ParamType::ARRAY_INT, QzvUnit::none, "4 5 6")));

  // A coordinate variable read from a plan gets exactly the world-origin option.
  PlanParams plan;
  proto::ProtoPlanParams msg;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "plan_name: \"P\" config { node_name: \"r\" pt_name: \"Plan\" pt_type: \"PLAN\" } "
      "var_list { name: \"c\" type: \"COORD\" category: \"PLAN_VAR\" } "
      "var_list { name: \"a\" type: \"ARRAY_COORD\" category: \"PLAN_VAR\" }",
      &msg));
  ASSERT_EQ(conv.protoPlanToQzvPlan(msg, k_noCatalog, &plan), QZV_OK);
  for (const ParamConfig& v : plan.m_varConfigs) {
    ASSERT_EQ(v.m_options.size(), 1u);
    EXPECT_EQ(v.m_options[0], "WORLD::WORLD_ORIGIN");
  }
}

namespace {
// The operation of the three operands through its plan-file message and back into *back.
void operationRoundTrip(PlanConverter& conv, ParamOperatorType type, ParamConfig a, ParamConfig b, ParamConfig out,
                        OperationConfig* back) {
  OperationConfig op;
  op.m_operatorType = type;
  op.m_inParamA = std::move(a);
  op.m_inParamB = std::move(b);
  op.m_outParam = std::move(out);
  proto::ProtoParamsOperation msg;
  // ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
  // otherwise they would go on with an unfilled *back.
  ASSERT_EQ(conv.qzvOperationConfigToProtoOperation(op, &msg), QZV_OK);
  ASSERT_EQ(conv.protoOperationToQzvOperationConfig(msg, back), QZV_OK);
}
}  // namespace

TEST(PlanConverter, ConditionsAndOperationUnits) {
  PlanConverter conv;
  LogCapture log;
  proto::ProtoTCParams tc;
  tc.set_condition_type("SOMETIMES");
  TCParamsConfig cfg;
  // An unknown condition name is not an error: the call succeeds, the type becomes UNKNOWN and the
  // log names the word. An unknown parameter type, in contrast, is refused.
  EXPECT_EQ(conv.protoTCParamsToQzvTCParams(tc, &cfg), QZV_OK);
  EXPECT_EQ(cfg.m_type, TCType::UNKNOWN);
  EXPECT_TRUE(log.contains("didn't specify the transition type [SOMETIMES]"));
  proto::ProtoTCParams noCheck;
  TCParamsConfig nc;
  nc.m_type = TCType::NO_CHECK;
  ASSERT_EQ(conv.qzvTCParamsToProtoTCParams(nc, &noCheck), QZV_OK);
  // NO_CHECK compares nothing, so neither side is written to the message.
  EXPECT_FALSE(noCheck.has_lhs_param());
  EXPECT_FALSE(noCheck.has_rhs_param());

  // ELEMENT_SET on a pose: a constant index up to 2 makes operand b metres, above 2 unitless.
  for (const auto& [index, unit] : {std::pair{4, QzvUnit::none}, std::pair{2, QzvUnit::m}}) {
    OperationConfig back;
    ASSERT_NO_FATAL_FAILURE(operationRoundTrip(
        conv, ParamOperatorType::ELEMENT_SET,
        makeParam("", "", ParamCategory::CONST, ParamType::INT, QzvUnit::none, std::to_string(index)),
        makeParam("v", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, QzvUnit::deg),
        makeParam("pose", "", ParamCategory::PLAN_VAR, ParamType::POSE, QzvUnit::none), &back))
        << index;
    // Operand b went in with deg, so none for index 4 and m for index 2 can only come from the
    // rule applied while reading.
    EXPECT_EQ(back.m_inParamB.m_unit, unit) << index;
  }
  // ADDITION with a DOUBLE result in deg gives both operands deg; with an INT result the units stay.
  {
    OperationConfig back;
    ASSERT_NO_FATAL_FAILURE(operationRoundTrip(
        conv, ParamOperatorType::ADDITION, makeParam("a", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, QzvUnit::rad),
        makeParam("", "", ParamCategory::CONST, ParamType::DOUBLE, QzvUnit::none, "2"),
        makeParam("c", "", ParamCategory::PLAN_VAR, ParamType::DOUBLE, QzvUnit::deg), &back));
    // Operand a was built with rad; reading replaces that unit with the unit of the result.
    EXPECT_EQ(back.m_inParamA.m_unit, QzvUnit::deg);
    EXPECT_EQ(back.m_inParamB.m_unit, QzvUnit::deg);
  }
  OperationConfig back;
  ASSERT_NO_FATAL_FAILURE(operationRoundTrip(
      conv, ParamOperatorType::ADDITION, makeParam("a", "", ParamCategory::PLAN_VAR, ParamType::INT, QzvUnit::mm),
      makeParam("b", "", ParamCategory::PLAN_VAR, ParamType::INT, QzvUnit::s),
      makeParam("c", "", ParamCategory::PLAN_VAR, ParamType::INT, QzvUnit::deg), &back));
  // The result is marked deg here too, but it is an INT, so mm and s come back as they were
  // written.
  EXPECT_EQ(back.m_inParamA.m_unit, QzvUnit::mm);
  EXPECT_EQ(back.m_inParamB.m_unit, QzvUnit::s);

  // A SET element on the left hands the unit of its first argument to a constant on the right.
  OperationConfig assign;
  assign.m_operatorType = ParamOperatorType::ASSIGN;
  auto set = ExpEltFactory::createExpElt(ExpEltType::SET);
  auto arr = ExpEltFactory::createExpElt(ExpEltType::VAR);
  arr->m_param = makeParam("arr", "", ParamCategory::PLAN_VAR, ParamType::ARRAY_DOUBLE, QzvUnit::rad);
  auto idx = ExpEltFactory::createExpElt(ExpEltType::CONST);
  idx->m_param = makeParam("", "", ParamCategory::CONST, ParamType::INT, QzvUnit::none, "1");
  // The first argument is the array to change and the second the index. Their order matters, as
  // the unit is taken from the first.
  set->m_args = {arr, idx};
  auto value = ExpEltFactory::createExpElt(ExpEltType::CONST);
  value->m_param = makeParam("", "", ParamCategory::CONST, ParamType::DOUBLE, QzvUnit::none, "0.5");
  assign.m_expLeft = {set};
  assign.m_expRight = {value};
  proto::ProtoParamsOperation amsg;
  ASSERT_EQ(conv.qzvOperationConfigToProtoOperation(assign, &amsg), QZV_OK);
  // This checks the count before the next line reads argument 1.
  ASSERT_EQ(amsg.exp_left().explist(0).paramlist_size(), 2);
  EXPECT_EQ(amsg.exp_left().explist(0).paramlist(1).param().data(0), "1");  // constant argument keeps its value
  OperationConfig aback;
  ASSERT_EQ(conv.protoOperationToQzvOperationConfig(amsg, &aback), QZV_OK);
  ASSERT_EQ(aback.m_expLeft[0]->m_args.size(), 2u);
  // The constant was written without a unit, so rad can only come from arr, the first argument of
  // SET.
  EXPECT_EQ(aback.m_expRight[0]->m_param.m_unit, QzvUnit::rad);

  // An equation whose left side is not one element cannot be written.
  assign.m_expLeft.clear();
  proto::ProtoParamsOperation none;
  EXPECT_NE(conv.qzvOperationConfigToProtoOperation(assign, &none), QZV_OK);
}

TEST(PlanFile, ReplacedFileKeepsItsPermissionsAndPrintsOut) {
  TempDir dir("planperm");
  PlanFileIO io;
  io.m_projectDirPath = dir.str();
  const PlanParams plan = makeSamplePlan();
  // The old file is given 0600, which differs from the 0644 of a new plan file, so a replacement
  // that lost the permissions would show.
  ASSERT_EQ(filesystem::_WriteFile(dir + "Kept.plan", std::string("old"), 0600, true), QZV_OK);
  ASSERT_EQ(io.writeToFile(plan, "Kept"), QZV_OK);
  ASSERT_EQ(io.writeToFile(plan, "New"), QZV_OK);
  struct stat kept {}, fresh {};
  ASSERT_EQ(::stat((dir + "Kept.plan").c_str(), &kept), 0);
  ASSERT_EQ(::stat((dir + "New.plan").c_str(), &fresh), 0);
  // The mask keeps the permission bits; st_mode also holds the file type, which would break the
  // comparison.
  EXPECT_EQ(kept.st_mode & 0777, 0600u);
  EXPECT_EQ(fresh.st_mode & 0777, 0644u);

  LogCapture log;
  io.printOutQzvPlan(plan);
  EXPECT_TRUE(log.contains(" ============== Qzv Plan Info ============================ "));
  // The two nodes are approach and done; the node of the child plan is not part of this number.
  EXPECT_TRUE(log.contains("Primitive Node Num : 2"));
  // The comma and blank after the name belong to the printed line, even with a single tool.
  EXPECT_TRUE(log.contains("Tool Name : gripper, "));
  proto::ProtoPlanParams msg;
  // The protobuf print-out needs a message, so the same plan is converted first and its name is
  // then looked for in the text form.
  ASSERT_EQ(PlanConverter().qzvPlanToProtoPlan(plan, &msg), QZV_OK);
  io.printOutProtoPlan(msg);
  EXPECT_TRUE(log.contains(" ========= Protobuf Plan Info ============================ "));
  EXPECT_TRUE(log.contains("plan_name: \"Pick\""));
}

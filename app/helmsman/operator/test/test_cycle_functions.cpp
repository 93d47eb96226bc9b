// Every function the operator service hands to the control thread
// (runOnCycle), one row each, carried out by a cycle that runs under the cycle
// guard: no allocation, blocking lock, wait, sleep or file call, whatever the
// size of the texts that arrive. Each row first runs once without its counts
// judged, as the same request of an earlier session would (the cycle's own
// storage, the published status, is sized then); the judged run then brings
// longer texts than the first, so no row passes on room a first call happened to
// leave.
//
// The table is open: a row is a name, the state it needs and the request
// (CycleFunctionTable.h); a client of another part of the program that posts to
// runOnCycle adds its rows the same way.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CycleFunctionTable.h"
#include "OperatorTestFixture.h"
#include "QzvCycleGuard.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// A plan name longer than any string keeps in its own bytes.
constexpr char k_longPlan[] = "demoSquareAroundTheReadyPose";
/// A second plan of the cell, with variables of its own.
constexpr char k_otherPlan[] = "otherPlanOfTheSampleCell";
constexpr char k_workpiece[] = "aWorkpieceNameLongerThanAnyShortText";

/// The gripper of the tool fixture as a two-finger gripper the console opens and
/// closes, a plan with a long name and variables, a global text variable; the
/// cycle's mailbox runs on a thread of its own, every run under the guard.
class CycleFunctions : public OperatorToolFixture {
protected:
  void prepareTree() override {
    OperatorToolFixture::prepareTree();
    if (HasFatalFailure()) return;
    const std::string gripper = tree->specs() + "tools/gripper.xml";
    std::string tool = readFile(gripper);
    const std::string rigid = "<tool_type>TOOL_RIGIDBODY</tool_type>";
    const std::size_t type = tool.find(rigid);
    ASSERT_NE(type, std::string::npos);
    tool.replace(type, rigid.size(), "<tool_type>TOOL_GRIPPER_ROBOTIQ</tool_type>");
    auto configParam = [](const char* name, const char* value) {
      return std::string("    <device_par_config>\n        <par_name>") + name + "</par_name>\n        <par_desc>" +
             name + "</par_desc>\n        <par_type>DOUBLE</par_type>\n        <par_value>" + value +
             "</par_value>\n    </device_par_config>\n";
    };
    const std::size_t cmd = tool.find("    <device_par_command>");
    ASSERT_NE(cmd, std::string::npos);
    tool.insert(cmd, configParam("maxWidth", "0.085") + configParam("minWidth", "0.0") +
                         commandParam("targetWidth", "DOUBLE", "m", "0.085") +
                         commandParam("label", "STRING", "none", "idle") +
                         commandParam("waypoints", "ARRAY_DOUBLE", "m", "0"));
    const std::size_t end = tool.rfind("</qzv>");
    ASSERT_NE(end, std::string::npos);
    tool.insert(end, "    <device_par_state>\n        <par_name>width</par_name>\n        <par_desc>width</par_desc>\n"
                     "        <par_type>DOUBLE</par_type>\n        <par_unit>m</par_unit>\n"
                     "        <par_default>0.085</par_default>\n    </device_par_state>\n");
    writeFile(gripper, tool);
    const std::string planFile = tree->specs() + "plans/demoSquare.plan";
    std::string plan = readFile(planFile);
    const std::string name = "plan_name: \"demoSquare\"";
    const std::size_t at = plan.find(name);
    ASSERT_NE(at, std::string::npos);
    std::string other = plan;
    plan.replace(at, name.size(), std::string("plan_name: \"") + k_longPlan + "\"");
    plan += std::string("var_list { name: \"workpieceName\" type: \"STRING\" category: \"PLAN_VAR\" data: \"") +
            k_workpiece + "\" robotUnit: \"none\" }\n" +
            "var_list { name: \"passes\" type: \"INT\" category: \"PLAN_VAR\" data: \"3\" robotUnit: \"none\" }\n"
            "var_list { name: \"passDepths\" type: \"ARRAY_DOUBLE\" category: \"PLAN_VAR\" "
            "data: \"0.001 0.002 0.003\" robotUnit: \"m\" }\n"
            "var_list { name: \"stations\" type: \"ARRAY_STRING\" category: \"PLAN_VAR\" "
            "data: \"aStationNameLongerThanAnyShortText b\" robotUnit: \"none\" }\n";
    writeFile(planFile, plan);
    other.replace(at, name.size(), std::string("plan_name: \"") + k_otherPlan + "\"");
    other += "var_list { name: \"batchLabel\" type: \"STRING\" category: \"PLAN_VAR\" "
             "data: \"aBatchLabelLongerThanAnyShortText\" robotUnit: \"none\" }\n"
             "var_list { name: \"offsets\" type: \"ARRAY_DOUBLE\" category: \"PLAN_VAR\" "
             "data: \"0.01 0.02\" robotUnit: \"m\" }\n";
    writeFile(tree->specs() + "plans/otherPlan.plan", other);
    const std::string list = tree->specs() + "plans/plans.xml";
    std::string plans = readFile(list);
    const std::string entry = "<plan_file>demoSquare.plan</plan_file>";
    const std::size_t listed = plans.find(entry);
    ASSERT_NE(listed, std::string::npos);
    plans.insert(listed + entry.size(), "\n<plan_file>otherPlan.plan</plan_file>");
    writeFile(list, plans);
    const std::string vars = tree->specs() + "globalVars.var";
    writeFile(vars, readFile(vars) + "var_list {\n  name: \"cellOperatorName\"\n  type: \"STRING\"\n"
                                     "  category: \"GLOBAL_VAR\"\n  data: \"anOperatorNameLongerThanAnyShortText\"\n"
                                     "  robotUnit: \"none\"\n}\n");
  }
  /// Runs `request` while a control thread serves the mailbox; the counts of its guarded runs.
  CycleCounts runGuarded(const std::function<bool()>& request, bool* carriedOut) {
    return carriedOutGuarded(*robot->getPtSystem(), robot->stateSet(), request, carriedOut);
  }
  /// Runs cycles until the robot holds (bounded).
  bool untilHold() {
    CPtSystem* pts = robot->getPtSystem();
    for (int i = 0; i < 3000; ++i) {
      if (pts->m_curPt != nullptr && pts->m_curPt->getPtName() == k_holdPt && pts->status().atHold) return true;
      (void)cycles(1);
    }
    return false;
  }
  grpc::ServerContext* ctx = nullptr;  // the handlers do not read their context
};

/// A text longer than any string keeps in its own bytes, and longer in each round.
std::string text(const char* stem, int round) { return std::string(stem) + std::string(40 + 40 * round, 'x'); }

/// The entries of a variable list, by name: each one's data words.
class VarWords {
public:
  explicit VarWords(const pb::variableList& list) {
    for (const pb::dataParams& d : list.datalist()) m_words[d.name()] = {d.data().begin(), d.data().end()};
  }
  /// The words of `name`; one word telling it is missing when the list has no such entry.
  std::vector<std::string> at(const std::string& name) const {
    const auto it = m_words.find(name);
    if (it != m_words.end()) return it->second;
    std::string names;
    for (const auto& [n, words] : m_words) names += " " + n;
    return {"(no entry " + name + "; the list has" + (names.empty() ? std::string(" none") : names) + ")"};
  }

private:
  std::map<std::string, std::vector<std::string>> m_words;
};
/// n numbers, each as the list shows it in mm (a list longer in each round).
std::vector<double> depths(int round) {
  std::vector<double> v;
  for (int i = 0; i < 8 + 24 * round; ++i) v.push_back(0.001 * (i + 1));
  return v;
}
std::vector<std::string> depthWords(int round) {
  std::vector<std::string> words;
  for (double d : depths(round)) {
    std::ostringstream s;
    s << d * 1000.0;
    words.push_back(s.str());
  }
  return words;
}

TEST_F(CycleFunctions, EveryFunctionRunOnTheCycleIsClean) {
  if (!CycleGuard::supported()) GTEST_SKIP() << "locks, waits, sleeps and io are not counted in this build";
  CPtSystem* pts = robot->getPtSystem();
  ASSERT_NE(pts, nullptr);
  ASSERT_TRUE(untilHold()) << "the robot did not reach Hold";
  // The sample cell has its GPIO module off: one output, as an enabled module registers it.
  if (db->m_ioData.gpio_cmds.getParams("gpioOut0") == nullptr) {
    ASSERT_EQ(db->m_ioData.gpio_cmds.addParams(ParamType::BOOL, "gpioOut0"), QZV_OK);
  }
  auto teach = [&](int mode, int round) {
    pb::teachModeConfig t;
    t.set_mode(mode);
    if (mode == 0) t.add_data("0.5 0 0.3 0 0 1 0");
    if (mode == 1) {
      for (int i = 0; i < 7; ++i) t.add_data("0.1");
    }
    for (int i = 0; i < 6; ++i) t.add_cartjogvel(0.01);
    const int flags = mode == 2 ? 6 : (mode == 3 ? 7 : 0);
    for (int i = 0; i < flags; ++i) t.add_enable_flags(i % 2 == 0);
    t.mutable_jogcmd()->set_coordname(text("jogFrame", round));
    t.mutable_jogcmd()->set_stepsize(0.001);
    t.mutable_jogcmd()->set_velscale(0.5);
    pb::teachDataResponse r;
    return service->updateTeachData(ctx, &t, &r).ok() && r.result();
  };
  auto assign = [&](const char* plan) {
    pb::assignPlanRequest q;
    q.set_plan_name(plan);
    pb::assignPlanResponse r;
    return service->assignPlan(ctx, &q, &r).ok() && r.result();
  };
  const std::vector<CycleFunctionRow> rows = {
      {"setGpioCmd", nullptr,
       [&](int) {
         pb::setGPIORequest q;
         q.set_gpio_index(0);
         q.set_gpio_output_value(1);
         pb::setGPIOResponse r;
         return service->setGpioCmd(ctx, &q, &r).ok() && r.result();
       }},
      {"setToolCmd", nullptr,
       [&](int round) {
         pb::variableList q;
         q.set_modulename("gripper");
         // A number, a vector, a flag, a text and a list (both longer in each round).
         std::string list;
         for (int i = 0; i < 4 + 16 * round; ++i) list += std::to_string(0.01 * i) + " ";
         const std::string label = text("gripLabel", round);
         const std::tuple<const char*, const char*, std::string> values[] = {{"width", "DOUBLE", "0.04"},
                                                                             {"offset", "VEC_3d", "0.1 0.2 0.3"},
                                                                             {"grip", "BOOL", "1"},
                                                                             {"label", "STRING", label},
                                                                             {"waypoints", "ARRAY_DOUBLE", list}};
         for (const auto& [name, type, value] : values) {
           pb::dataParams* d = q.add_datalist();
           d->set_name(name);
           d->set_type(type);
           d->add_data(value);
         }
         pb::generalResponse r;
         if (!service->setToolCmd(ctx, &q, &r).ok() || !r.result()) return false;
         // The cycle has put them in place (its turn ended before the reply).
         const ParamSet& cmds = db->m_ioData.tool_cmds.m_devices.at("gripper");
         std::string gotLabel;
         std::vector<double> gotList;
         EXPECT_EQ(cmds.getData("label", &gotLabel), QZV_OK);
         EXPECT_EQ(cmds.getData("waypoints", &gotList), QZV_OK);
         EXPECT_EQ(gotLabel, label);
         EXPECT_EQ(gotList.size(), static_cast<std::size_t>(4 + 16 * round));
         return true;
       }},
      {"updateUserDefinedJntParams", nullptr,
       [&](int) {
         pb::userDefinedJntParamsRequest q;
         for (int i = 0; i < 7; ++i) q.mutable_params()->add_jointpos(0.1 * i);
         pb::generalResponse r;
         return service->updateUserDefinedJntParams(ctx, &q, &r).ok() && r.result();
       }},
      {"updateTeachData: Cartesian jogging", nullptr, [&](int round) { return teach(0, round); }},
      {"updateTeachData: joint jogging", nullptr, [&](int round) { return teach(1, round); }},
      {"updateTeachData: Cartesian hand-guiding", nullptr, [&](int round) { return teach(2, round); }},
      {"updateTeachData: joint floating", nullptr, [&](int round) { return teach(3, round); }},
      {"updateCartFloatingCommand", [&] { ASSERT_TRUE(teach(2, 0)); },
       [&](int round) {
         pb::uiCartFloatingCmd q;
         q.set_enablejntfloatingflag(true);
         q.set_coordtype(1);
         q.set_cartfloatingframe(text("floatingFrame", round));
         pb::teachDataResponse r;
         return service->updateCartFloatingCommand(ctx, &q, &r).ok() && r.result();
       }},
      {"updatePolishParams", nullptr,
       [&](int round) {
         pb::polishRequest q;
         proto::polishParams* p = q.mutable_params();
         p->set_filename(text("polishPath", round) + ".txt");
         p->add_readypose("0.1 0 0.2 1 0 0 0 WORLD ready");
         p->add_offset("0 0 0.01 1 0 0 0 WORLD off");
         for (int i = 0; i < 6; ++i) p->add_forceaxis(i == 2);
         for (int i = 0; i < 6; ++i) p->add_posstiffness(100.0);
         for (double d : {0.0, 0.0, -1.0}) p->add_movedir(d);
         pb::generalResponse r;
         return service->updatePolishParams(ctx, &q, &r).ok() && r.result();
       }},
      {"getGlobalVarList", nullptr,
       [&](int) {
         pb::variableList r;
         return service->getGlobalVarList(ctx, nullptr, &r).ok() && r.datalist_size() > 0;
       }},
      // A global text that grows between two lists (as a plan writes it).
      {"getGlobalVarList (a value that grew since the last call)", nullptr,
       [&](int round) {
         const std::string name = text("operator", round + 1);
         if (db->m_globalVarParams.setData("cellOperatorName", &name) != QZV_OK) return false;
         pb::variableList r;
         if (!service->getGlobalVarList(ctx, nullptr, &r).ok()) return false;
         EXPECT_EQ(VarWords(r).at("cellOperatorName"), std::vector<std::string>{name});
         return true;
       }},
      {"setExternalPlanIndex", nullptr,
       [&](int round) {
         pb::SetExternalPlanIndexRequest q;
         for (int i = 1; i <= 3 + round; ++i) {
           pb::ExternalPlanIndexData* d = q.add_data_list();
           d->set_index(i);
           d->set_plan_name(text("planOfIndex", round));
         }
         pb::SetExternalPlanIndexResponse r;
         return service->setExternalPlanIndex(ctx, &q, &r).ok() && r.result();
       }},
      {"assignPlan (a plan assigned before)", nullptr,
       [&](int) {
         pb::assignPlanRequest q;
         q.set_plan_name(k_longPlan);
         pb::assignPlanResponse r;
         return service->assignPlan(ctx, &q, &r).ok() && r.result();
       }},
      {"the console's gripper toggle", nullptr,
       [&](int) {
         std::istringstream in("g\n");
         std::ostringstream out;
         return robot->consoleLoop(in, out) == QZV_OK && out.str().find("ing the gripper gripper") != std::string::npos;
       }},
      {"getPlanVarList (a plan assigned)", nullptr,
       [&](int) {
         pb::variableList r;
         return service->getPlanVarList(ctx, nullptr, &r).ok() && r.datalist_size() > 0;
       }},
      // Each list is the first after another plan (other variables) was assigned: its copy is new.
      {"getPlanVarList (the first call after another plan is assigned)", nullptr,
       [&](int) {
         const std::string mine = "rootNode::", theirs = "rootNode::";  // both plans' root node
         for (const char* plan : {k_otherPlan, k_longPlan}) {
           if (!assign(plan)) return false;
           pb::variableList r;
           if (!service->getPlanVarList(ctx, nullptr, &r).ok()) return false;
           const VarWords got(r);
           if (plan == k_otherPlan) {
             EXPECT_EQ(got.at(theirs + "batchLabel"), std::vector<std::string>{"aBatchLabelLongerThanAnyShortText"});
             EXPECT_EQ(got.at(theirs + "offsets"), (std::vector<std::string>{"10", "20"}));
           } else {
             EXPECT_EQ(got.at(mine + "workpieceName"), std::vector<std::string>{k_workpiece});
             EXPECT_EQ(got.at(mine + "passDepths"), (std::vector<std::string>{"1", "2", "3"}));
             EXPECT_EQ(got.at(mine + "stations"),
                       (std::vector<std::string>{"aStationNameLongerThanAnyShortText", "b"}));
           }
         }
         return true;
       }},
      // The plan's text and lists grow between two lists (as a running plan writes them).
      {"getPlanVarList (values that grew since the last call)", nullptr,
       [&](int round) {
         CPrimitiveRootPlan* plan = pts->assignedPlan();
         if (plan == nullptr || plan->getPlanName() != k_longPlan) return false;
         ParamSet& vars = plan->getPlanVariables();
         const std::string name = text("workpiece", round);
         const std::vector<std::string> stations(3 + 5 * round, text("station", round));
         if (vars.setData("workpieceName", &name) != QZV_OK) return false;
         const std::vector<double> d = depths(round);
         if (vars.setData("passDepths", &d) != QZV_OK || vars.setData("stations", &stations) != QZV_OK) return false;
         pb::variableList r;
         if (!service->getPlanVarList(ctx, nullptr, &r).ok()) return false;
         const std::string mine = "rootNode::";
         const VarWords got(r);
         EXPECT_EQ(got.at(mine + "workpieceName"), std::vector<std::string>{name});
         EXPECT_EQ(got.at(mine + "passDepths"), depthWords(round));
         EXPECT_EQ(got.at(mine + "stations"), stations);
         return true;
       }},
  };
  for (const CycleFunctionRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.prepare) {
      bool prepared = false;
      (void)runGuarded([&] { row.prepare(); return true; }, &prepared);
      ASSERT_FALSE(HasFatalFailure());
    }
    for (int round = 0; round < 2; ++round) {
      bool carriedOut = false;
      const CycleCounts c = runGuarded([&] { return row.request(round); }, &carriedOut);
      ASSERT_TRUE(carriedOut) << "round " << round << ": the request was not carried out";
      if (round > 0) {
        EXPECT_TRUE(c.clean()) << c.describe();
      }
    }
  }
}

// A plan variable that outgrows the room made for it before every copy (it triples on
// every cycle, as no plan writes it) is not chased for ever: the list fails, saying so,
// and the copy is tried a few times only.
TEST_F(CycleFunctions, AValueThatOutgrowsItsRoomOnEveryCycleFailsTheListInsteadOfBeingChased) {
  CPtSystem* pts = robot->getPtSystem();
  ASSERT_NE(pts, nullptr);
  ASSERT_TRUE(untilHold()) << "the robot did not reach Hold";
  bool assigned = false;
  (void)runGuarded(
      [&] {
        pb::assignPlanRequest q;
        q.set_plan_name(k_longPlan);
        pb::assignPlanResponse a;
        return service->assignPlan(ctx, &q, &a).ok() && a.result();
      },
      &assigned);
  ASSERT_TRUE(assigned);
  CPrimitiveRootPlan* plan = pts->assignedPlan();
  ASSERT_NE(plan, nullptr);
  ParamSet& vars = plan->getPlanVariables();
  // The value triples on the cycle after every copy the cycle ran, before the room made
  // for it counts: however late each copy comes, it never fits. Only so many times, so
  // that memory stays bounded: a copy chased without end catches up and reports success.
  constexpr int k_maxGrowths = 8;
  std::string value(120, 'w');
  ASSERT_EQ(vars.setData("workpieceName", &value), QZV_OK);
  std::atomic<int> attempts{0};
  int grown = 0;  // the control thread's
  std::atomic<bool> growthFailed{false};
  auto grow = [&] {
    value.append(2 * value.size(), 'w');
    if (vars.setData("workpieceName", &value) == QZV_OK) ++grown;
  };
  service->setCopyAttemptHook([&] {
    if (++attempts > k_maxGrowths) return;
    if (pts->runOnCycle(grow, 30.0).st != QZV_OK) growthFailed = true;
  });
  std::atomic<bool> done{false};
  std::thread control([&] {
    while (!done.load()) {
      (void)pts->serviceRequests(robot->stateSet());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  pb::variableList r;
  const grpc::Status st = service->getPlanVarList(ctx, nullptr, &r);
  done.store(true);
  control.join();
  service->setCopyAttemptHook(nullptr);
  EXPECT_FALSE(growthFailed.load()) << "the cycle did not take a growth";
  EXPECT_EQ(grown, std::min(attempts.load(), k_maxGrowths));
  EXPECT_GE(attempts.load(), 2);
  EXPECT_LT(attempts.load(), k_maxGrowths) << "the copy was chased";
  EXPECT_EQ(r.datalist_size(), 0);
}

}  // namespace

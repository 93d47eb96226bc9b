/*
 * Runs plans described in code through a CPtSystem that drives a simulated arm. PlanBuilder
 * gathers nodes, input values and transitions into a PlanParams, which WfSim adds to its
 * configuration. WfSim also owns the records that the state and command sets point to, and start
 * hands configuration and states to the system. Plans and repeat counts are therefore set before
 * start, and tick, current and activePath are used after it. Each tick passes the controller's
 * torque to the plant, whose new sensor values the next tick reads.
 */
#pragma once
// Fixture of the plan and primitive-system tests: the simulated seven-joint
// arm of the primitive tests, every record of the state and command sets, the
// configurations of Hold, stop, End, GoTo, a test primitive "Tick" that ends
// after a number of cycles, and builders of plan descriptions.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CPtSystem.h"
#include "CountingPt.h"
#include "OpsTestUtil.h"
#include "ParamTestUtil.h"
#include "PtTestArm.h"
#include "QzvObjPool.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::wftest {

using pttest::paramCfg;
using pttest::ptConfig;

/// Ends after its input "cycles" control cycles; counts its lifecycle calls. No control tasks.
class TickPt : public pttest::CountingPt {
public:
  TickPt() : CountingPt("TICK") {}
  // With cycles = 3 the primitive ends once m_ptTime reaches two cycle times; the 1e-9 absorbs
  // rounding in the time. Without a "cycles" input the count stays 0, the bound is negative and
  // the first check ends it. The flag is set before the base class check so that the check already
  // sees it.
  QzvSt checkTermination(const QzvStateSet& s, QzvCmdSet* c) override {
    std::int32_t cycles = 0;
    if (m_inputParams.find("cycles") != nullptr) (void)m_inputParams.find("cycles")->getData(&cycles);
    if (m_ptTime + 1e-9 >= (cycles - 1) * k_ptCycleTime) m_terminated = true;
    return CPrimitiveBase::checkTermination(s, c);
  }
};

// The configuration is taken by value, so the caller's object keeps its own data pointer.
// Ownership of the parsed value passes from fromText's result to the shared pointer.
inline ParamConfig withValue(ParamConfig c, const std::string& text) {
  c.m_data = std::shared_ptr<ParamBase>(test::fromText(c.m_type, text, c.m_name).release());
  return c;
}

/// "Tick" configuration under a given primitive name, with its default cycle count.
inline PtConfigParams tickConfig(const std::string& name, int cycles) {
  PtConfigParams c = ptConfig(name, "TICK");
  c.m_inputParamConfigs.push_back(
      withValue(paramCfg("cycles", ParamType::INT, ParamCategory::PT_INPUT), std::to_string(cycles)));
  return c;
}

// repeatTimes carries a default value, whereas loopCounter is declared without one because it is a
// state, not an input.
inline PtConfigParams planConfig(int repeatTimes = 1) {
  PtConfigParams c = ptConfig("Plan", k_planPtType);
  c.m_inputParamConfigs.push_back(
      withValue(paramCfg("repeatTimes", ParamType::INT, ParamCategory::PT_INPUT), std::to_string(repeatTimes)));
  c.m_stateParamConfigs.push_back(paramCfg("loopCounter", ParamType::INT, ParamCategory::PT_STATE));
  return c;
}

/// Fires once the node's state "terminated" is true.
inline TCParamsConfig whenDone(const std::string& node) {
  TCParamsConfig tc;
  tc.m_type = TCType::EQUAL;
  tc.m_params.first = test::ref(ParamCategory::PT_STATE, ParamType::BOOL, "terminated", node);
  // The constant is parsed from text as a BOOL, so both sides of the EQUAL comparison have the
  // same type.
  tc.m_params.second = test::constRef(ParamType::BOOL, "1");
  return tc;
}

// No operands are set, as NO_CHECK has nothing to compare; start uses it to leave the start node
// unconditionally.
inline TCParamsConfig always() {
  TCParamsConfig tc;
  tc.m_type = TCType::NO_CHECK;
  return tc;
}

/// A plan description built in code.
struct PlanBuilder {
  PlanParams p;
  explicit PlanBuilder(const std::string& planName, const std::string& nodeName = k_rootNodeName,
                       const std::string& ptName = "Plan") {
    p.m_planName = planName;
    // Only a label in the description: the builder opens no file at this path.
    p.m_filePath = "/opt/plans/" + planName + ".plan";
    p.m_planNodeConfig.m_nodeName = nodeName;
    p.m_planNodeConfig.m_ptName = ptName;
    p.m_planNodeConfig.m_ptType = k_planPtType;
  }
  PlanBuilder& node(const std::string& name, const std::string& pt) {
    NodeConfig n;
    n.m_nodeName = name;
    n.m_ptName = pt;
    n.m_ptType = "TICK";
    p.m_nodeConfigs.push_back(n);
    return *this;
  }
  // Call it after node for the same name: the assignment goes to nodes already in the list, and an
  // unknown name leaves the plan unchanged. Repeated calls append, they do not replace.
  PlanBuilder& input(const std::string& node, const std::string& param, ParamType type, const std::string& text) {
    ParamConfigPair a;
    a.first = test::ref(ParamCategory::PT_INPUT, type, param, node);
    a.second = test::constRef(type, text);
    for (NodeConfig& n : p.m_nodeConfigs) {
      if (n.m_nodeName == node) n.m_paramAssignments.push_back(a);
    }
    return *this;
  }
  // Names are stored unchecked, so an edge may be added before the nodes it joins. Edges keep the
  // order of the calls.
  PlanBuilder& edge(const std::string& from, const std::string& to, const TCParamsConfig& tc) {
    auto t = std::make_unique<NodeTransitConfig>();
    t->m_startNodeName = from;
    t->m_endNodeName = to;
    t->m_triggerCondition = tc;
    p.m_transitConfigs.push_back(std::move(t));
    return *this;
  }
  PlanBuilder& then(const std::string& from, const std::string& to) { return edge(from, to, whenDone(from)); }
  PlanBuilder& start(const std::string& to) { return edge(k_startNodeName, to, always()); }
  // Takes the child as built so far; nodes added to the child afterwards do not reach this plan.
  PlanBuilder& sub(const PlanBuilder& child) {
    p.m_childPlans.push_back(child.p);
    return *this;
  }
  PlanBuilder& log(int intervalMs, int durationS) {
    p.m_logConfig.m_enableLog = true;
    p.m_logConfig.m_logTimeInterval = intervalMs;
    p.m_logConfig.m_maxLogDuration = durationS;
    return *this;
  }
};

/// The simulated arm with every record of the sets, the configuration and the primitive system.
struct WfSim : pttest::PtSim {
  ParamSet aiStates, uiStates, sysStates, gpioStates, gpioCmds, aiCmds, globals;
  QzvMultiDeviceParamSet toolStates, toolCmds;
  QzvObjPool objPool;
  bool stepping = false;
  QzvUserInputData user;
  QzvExternalIn extIn;
  QzvExternalOut extOut;
  QzvObvCmdData obvCmd;
  PtParamsSet params;
  std::map<int, std::string> planIndex;
  // Declared last so that it is destroyed first, while the records and parameters it was given
  // still exist.
  std::unique_ptr<CPtSystem> sys;

  WfSim() {
    // The static initialiser runs once per process, however many fixtures are made. The task pool
    // is a singleton that other code may have started, hence the state check before start.
    static const bool s_env = [] {
      PosixThread::setRealtimeEnabled(false);
      if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
        (void)Singleton<TaskPool>::instance()->start(3, 1, 20);
      }
      return true;
    }();
    (void)s_env;
    data.motion_bar.type = 1;
    // The sets keep addresses of this object's members from here on, so a WfSim must stay where it
    // was constructed.
    states.m_aiStates = &aiStates;
    states.m_uiStates = &uiStates;
    states.m_sysStates = &sysStates;
    states.m_gpioStates = &gpioStates;
    states.m_toolStates = &toolStates;
    states.m_objPool = &objPool;
    states.m_steppingMode = &stepping;
    states.m_userInput = &user;
    states.m_externalIn = &extIn;
    cmds.m_gpioCmds = &gpioCmds;
    cmds.m_aiCmds = &aiCmds;
    cmds.m_toolCmd = &toolCmds;
    cmds.m_externalOut = &extOut;
    cmds.m_obvCmdData = &obvCmd;
    act.led_brightness = Eigen::VectorXd::Zero(7);
    io.sensor.hw_status = QzvRobotHWStatus::Running;
    params.m_ptConfigs.push_back(pttest::holdConfig());
    params.m_ptConfigs.push_back(ptConfig("stop", "STOP"));
    params.m_ptConfigs.push_back(ptConfig("End", k_endPtType));
    PtConfigParams goTo = ptConfig("GoTo", "GOTO");
    goTo.m_inputParamConfigs.push_back(paramCfg("nodeName", ParamType::STRING, ParamCategory::PT_INPUT));
    params.m_ptConfigs.push_back(goTo);
    params.m_ptConfigs.push_back(tickConfig("Tick", 3));
    params.m_ptConfigs.push_back(planConfig());
  }

  // Replaces the whole "Plan" configuration, so every plan built on that primitive gets the new
  // count. It edits params only and belongs before start.
  void setRepeat(int times) {
    for (PtConfigParams& c : params.m_ptConfigs) {
      if (c.m_name == "Plan") c = planConfig(times);
    }
  }
  void addPlan(const PlanBuilder& b) { params.m_planParams.push_back(b.p); }

  /// Creates and initialises the primitive system on the configuration.
  QzvSt start() {
    sys = std::make_unique<CPtSystem>(&ctl);
    return sys->init(&params, &states, &globals, &planIndex);
  }
  /// One control cycle of the primitive system, then 1 ms of the plant.
  QzvSt tick() {
    // A failed cycle returns here and leaves the plant unstepped, so the arm's state remains that
    // of the failure.
    const QzvSt st = sys->run(states, &cmds);
    if (st != QZV_OK) return st;
    // The dynamics are refreshed at the positions and velocities the controller has just used,
    // before the step changes them.
    QzvSt p = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities);
    if (p != QZV_OK) return p;
    // Without this copy the plant would step with the torque of an earlier cycle.
    io.actuator.joint_torque_cmd = act.joint_torque_cmd;
    p = plant->stepSimulation(0.001f, io);
    // Time is derived from the cycle count, not summed, so rounding does not build up: cycle 250
    // gives 0.25 s.
    io.sensor.time = static_cast<double>(io.sensor.servo_cycle) * 0.001;
    // Link and motor positions simply follow the joints, so the simulated arm shows no deflection
    // between motor and link.
    io.sensor.link_positions = io.sensor.joint_positions;
    io.sensor.motor_based_positions = io.sensor.joint_positions;
    return p;
  }
  /// The current primitive's name (plan name for plans), "" before the first cycle.
  std::string current() const {
    // Needs a prior start, since sys is dereferenced unchecked; only the current primitive may be
    // null.
    if (sys->m_curPt == nullptr) return "";
    if (auto* plan = dynamic_cast<CPrimitivePlan*>(sys->m_curPt)) return plan->getPlanName();
    return sys->m_curPt->getPtName();
  }
  // Returns just the first of the three texts the call fills, and an empty string while no
  // primitive is current.
  std::string activePath() const {
    std::string p, t, c;
    if (sys->m_curPt != nullptr) (void)sys->m_curPt->getActivePtPath(p, t, c);
    return p;
  }
};

}  // namespace qzv::wftest

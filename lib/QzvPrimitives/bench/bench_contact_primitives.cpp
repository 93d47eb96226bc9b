// One control-cycle step (execute, then checkTermination) of each contact
// primitive on the seven-joint test arm, with a contact force present, after
// its entry. The arm does not move between steps: the figure is the
// primitive's own cost. The allocation counter reports allocations per step.
#include <benchmark/benchmark.h>

#include <functional>

#include "CPrimitiveAlignContact.h"
#include "CPrimitiveContact.h"
#include "CPrimitiveEdgeAlignContact.h"
#include "CPrimitiveGrasp.h"
#include "CPrimitiveGrip.h"
#include "CPrimitiveObjContour.h"
#include "CPrimitiveTouch.h"
#include "CPrimitiveTwist.h"
#include "CTaskHybridCtrl.h"
#include "CTaskUnifiedMotionForce.h"
#include "ContactTestRig.h"
#include "QzvAllocCounter.h"

namespace qzv::cptest {
namespace {

using In = std::vector<std::pair<std::string, ParamType>>;

// State outputs shared by the Grasp, CompliantGrip and ContactGrip configurations.
const In k_graspStates = {{"curWidth", ParamType::DOUBLE},
                          {"reachedForce", ParamType::BOOL},
                          {"reachedWidth", ParamType::BOOL},
                          {"isMoving", ParamType::BOOL}};

// Inputs common to both contour primitives, with the caller's additions appended at the end. The
// names have to match those written by setContour().
In contourIn(In extra = {}) {
  In in = {{"initContactDir", ParamType::VEC_3d},   {"initContourDir", ParamType::VEC_3d},
           {"targetForce", ParamType::DOUBLE},      {"safetyForce", ParamType::DOUBLE},
           {"contactForceThres", ParamType::DOUBLE}, {"targetForceInFreeSpace", ParamType::DOUBLE},
           {"terminateDuration", ParamType::DOUBLE}, {"contourVel", ParamType::DOUBLE},
           {"maxAdjustAngVel", ParamType::DOUBLE},  {"maxAdjustAngInFreeSpace", ParamType::DOUBLE}};
  in.insert(in.end(), extra.begin(), extra.end());
  return in;
}

void setContour(CPrimitiveBase& p) {
  (void)p.setInputParamsData("initContactDir", Eigen::Vector3d(1, 0, 0).data());
  Eigen::Vector3d c(1, 0, 0), t(0, 1, 0);
  // The safety force and the duration are set to 1e6, far above the forces of 5 to 7 per axis that
  // Bench applies, so that neither limit should end the motion during a run.
  double f = 10, safety = 1e6, thres = 3, freeF = 2, dur = 1e6, vel = 0.02, rate = 30, freeAng = 10;
  (void)p.setInputParamsData("initContactDir", &c);
  (void)p.setInputParamsData("initContourDir", &t);
  (void)p.setInputParamsData("targetForce", &f);
  (void)p.setInputParamsData("safetyForce", &safety);
  (void)p.setInputParamsData("contactForceThres", &thres);
  (void)p.setInputParamsData("targetForceInFreeSpace", &freeF);
  (void)p.setInputParamsData("terminateDuration", &dur);
  (void)p.setInputParamsData("contourVel", &vel);
  (void)p.setInputParamsData("maxAdjustAngVel", &rate);
  (void)p.setInputParamsData("maxAdjustAngInFreeSpace", &freeAng);
}

template <class T>
void set(CPrimitiveBase& p, const char* name, T v) {
  (void)p.setInputParamsData(name, &v);
}

// One simulated arm with a gripper whose state is frozen. sim holds pointers to cmdSets and
// stateSets in this same object, so a Bench must stay where it was built: a copy would still point
// to the sets of the first one. run() therefore keeps it as a local and passes it by reference.
struct Bench {
  ContactSim sim;
  QzvDeviceParams tool;
  QzvMultiDeviceParamSet cmdSets, stateSets;
  Bench() {
    // The same name, "gripper", is used for the command and state sets below, which ties the tool
    // to its device data.
    tool.m_toolName = "gripper";
    tool.m_linkName = "flange";
    tool.m_tcps.push_back(QzvFrame());
    (void)sim.ctl.getDynamics()->addTool(&tool);
    (void)cmdSets.registerDevice("gripper", {paramCfg("targetWidth", ParamType::DOUBLE, ParamCategory::PT_INPUT),
                                             paramCfg("targetForce", ParamType::DOUBLE, ParamCategory::PT_INPUT),
                                             paramCfg("targetVel", ParamType::DOUBLE, ParamCategory::PT_INPUT)});
    (void)stateSets.registerDevice("gripper", {paramCfg("width", ParamType::DOUBLE, ParamCategory::PT_STATE),
                                               paramCfg("reachedForce", ParamType::BOOL, ParamCategory::PT_STATE),
                                               paramCfg("reachedWidth", ParamType::BOOL, ParamCategory::PT_STATE),
                                               paramCfg("moving", ParamType::BOOL, ParamCategory::PT_STATE)});
    // The gripper reports a width of 0.05, still moving, with neither force nor width reached.
    // Nothing updates these values during the run, so the grip benchmarks with a target of 0.02
    // see an unfinished action in each step.
    double w = 0.05;
    bool b = false, moving = true;
    (void)stateSets.setData("gripper", "width", &w);
    (void)stateSets.setData("gripper", "reachedForce", &b);
    (void)stateSets.setData("gripper", "reachedWidth", &b);
    (void)stateSets.setData("gripper", "moving", &moving);
    // Commands and states reach the primitive through these pointers, so they have to be set
    // before run() calls enter().
    sim.cmds.m_toolCmd = &cmdSets;
    sim.states.m_toolStates = &stateSets;
    sim.obv.jnt_wrench_b << 0.8, -0.9, 1.2, 0.1, 0.1, 0.1;  // below every end threshold
    sim.obv.ext_wrench << 6.0, -7.0, 5.0, 2.0, -2.0, 2.0;
  }
};

// Shared body of all benchmarks: builds the rig, lets the callback create and parametrise the
// primitive, enters it once outside the timed loop, then times the cycle step. A new primitive
// needs only a callback that returns it with its inputs set.
void run(benchmark::State& state, const std::function<std::unique_ptr<CPrimitiveBase>(Bench&)>& make) {
  Bench b;
  // Declared after the rig, so the primitive is destroyed first, while the rig it was made from
  // still exists.
  std::unique_ptr<CPrimitiveBase> p = make(b);
  // The null test comes first, so a callback that returns no primitive is reported like a failed
  // entry instead of being dereferenced.
  if (!p || p->enter(b.sim.states, &b.sim.cmds) != QZV_OK) {
    state.SkipWithError("entry failed");
    // SkipWithError() only marks the run as failed; the return is what keeps the loop from being
    // reached.
    return;
  }
  // Puts the hybrid task straight into its contact state, since the motionless arm makes no
  // approach. Where the cast gives null, as for a primitive without such a task, nothing is
  // changed.
  if (auto* h = dynamic_cast<CTaskHybridCtrl*>(p->getControlTask("HybridCtrl"))) h->m_inContact = true;
  // The primitive's time is set once and not advanced by this loop, so each step sees 0.2. That is
  // already past the touchTime of 0.1 used by BM_Touch.
  p->m_ptTime = 0.2;
  std::size_t allocs = 0;
  for (auto _ : state) {
    // A fresh counter per iteration covers just the two calls below. It is created inside the
    // timed loop, so its own small cost is part of the measured time.
    test::AllocCounter count;
    // Using the returned status this way keeps the compiler from treating the result as unused.
    benchmark::DoNotOptimize(p->execute(b.sim.states, &b.sim.cmds));
    benchmark::DoNotOptimize(p->checkTermination(b.sim.states, &b.sim.cmds));
    // Clears a termination raised by this step, so that the next iteration again starts from a
    // running primitive.
    p->m_terminated = false;
    allocs += count.count();
  }
  // The average over all iterations: 2000 allocations in 1000 steps show as 2. The cast keeps the
  // fraction, so a rare allocation shows as a small number rather than as 0.
  state.counters["allocs/step"] = benchmark::Counter(static_cast<double>(allocs) / state.iterations());
}

// Returns the base type whatever T is, so each callback has the return type that run() expects.
template <class T>
std::unique_ptr<CPrimitiveBase> make(Bench& b, const PtConfigParams& cfg) {
  return b.sim.make<T>(cfg);
}

// A straight move along -z at 0.05. The force limit of 1e6 is out of reach of the applied wrench,
// so the step measured is meant to be that of a contact still being sought.
void BM_Contact(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveContact>(
        b, config("CONTACT",
                  {{"contactVel", ParamType::DOUBLE}, {"movingDir", ParamType::VEC_3d}, {"coord", ParamType::STRING},
                   {"maxContactForce", ParamType::DOUBLE}, {"fineContactMode", ParamType::BOOL}},
                  {{"curContactForce", ParamType::DOUBLE}, {"insertDis", ParamType::DOUBLE}},
                  {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI), postureCfg()}));
    set(*p, "contactVel", 0.05);
    set(*p, "movingDir", Eigen::Vector3d(0, 0, -1));
    set(*p, "coord", std::string("base"));
    set(*p, "maxContactForce", 1e6);
    set(*p, "fineContactMode", true);
    return p;
  });
}
// Uses the task name "PosOriControl" as BM_Contact does, but with the impedance type behind it.
// The retract distance of 1e6 cannot be covered by an arm that does not move.
void BM_Touch(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveTouch>(
        b, config("TOUCH",
                  {{"contactVel", ParamType::DOUBLE}, {"movingDir", ParamType::VEC_3d}, {"coord", ParamType::STRING},
                   {"maxContactForce", ParamType::DOUBLE}, {"touchTime", ParamType::DOUBLE},
                   {"retractDis", ParamType::DOUBLE}},
                  {{"isTouched", ParamType::BOOL}, {"insertDis", ParamType::DOUBLE}},
                  {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCE), postureCfg()}));
    set(*p, "contactVel", 0.05);
    set(*p, "movingDir", Eigen::Vector3d(0, 0, -1));
    set(*p, "coord", std::string("base"));
    set(*p, "maxContactForce", 1e6);
    set(*p, "touchTime", 0.1);
    set(*p, "retractDis", 1e6);
    return p;
  });
}
// The only control task is the posture one, so this step has no pose or force task to serve. The
// target width of 0.02 differs from the reported 0.05.
void BM_Grasp(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveGrasp>(b, config("GRASP",
                                             {{"targetWidth", ParamType::DOUBLE}, {"speed", ParamType::DOUBLE},
                                              {"graspForce", ParamType::DOUBLE},
                                              {"waitForActionComplete", ParamType::BOOL}},
                                             k_graspStates, {postureCfg()}));
    set(*p, "targetWidth", 0.02);
    set(*p, "speed", 0.05);
    set(*p, "graspForce", 20.0);
    set(*p, "waitForActionComplete", true);
    return p;
  });
}
// Adds a pose task to the gripper action. The axes are given as one string of letters, here all
// three.
void BM_CompliantGrip(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveCompliantGrip>(
        b, config("COMPLIANTGRIP",
                  {{"gripWidth", ParamType::DOUBLE}, {"gripSpeed", ParamType::DOUBLE},
                   {"maxGripForce", ParamType::DOUBLE}, {"compliantTCPAxis", ParamType::STRING}},
                  k_graspStates, {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI), postureCfg()}));
    set(*p, "gripWidth", 0.02);
    set(*p, "gripSpeed", 0.05);
    set(*p, "maxGripForce", 20.0);
    set(*p, "compliantTCPAxis", std::string("XYZ"));
    return p;
  });
}
// Here the gripper action is paired with a hybrid task, so run() also switches that task to its
// contact state. The axis string carries a sign, "-Z", and the contact force is given separately
// as a positive 10.
void BM_ContactGrip(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveContactGrip>(
        b, config("CONTACTGRIP",
                  {{"gripWidth", ParamType::DOUBLE}, {"gripSpeed", ParamType::DOUBLE},
                   {"maxGripForce", ParamType::DOUBLE}, {"contactTCPAxis", ParamType::STRING},
                   {"contactForce", ParamType::DOUBLE}},
                  k_graspStates, {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL), postureCfg()}));
    set(*p, "gripWidth", 0.02);
    set(*p, "gripSpeed", 0.05);
    set(*p, "maxGripForce", 20.0);
    set(*p, "contactTCPAxis", std::string("-Z"));
    set(*p, "contactForce", 10.0);
    return p;
  });
}
// The force axis selects z alone, so CPrimitiveTwist::enter() sets a wrench of -10 along z and
// zero elsewhere. The twist axis is pure z, which means no tilt, and the spin range of 1e6 degrees
// becomes about 17453 rad.
void BM_Twist(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveTwist>(
        b, config("TWIST",
                  {{"twistAxis", ParamType::VEC_3d}, {"goalContactForce", ParamType::DOUBLE},
                   {"forceAxis", ParamType::VEC_6d}, {"twistVel", ParamType::DOUBLE}, {"twistDir", ParamType::BOOL},
                   {"spinRange", ParamType::DOUBLE}},
                  {}, {taskCfg("UnifiedControl", QzvTaskType::TASK_UNIFIED), postureCfg()}));
    set(*p, "twistAxis", Eigen::Vector3d(0, 0, 1));
    set(*p, "goalContactForce", -10.0);
    set(*p, "forceAxis", (Vec6() << 0, 0, 1, 0, 0, 0).finished());
    set(*p, "twistVel", 0.05);
    set(*p, "twistDir", true);
    set(*p, "spinRange", 1e6);  // never ends
    return p;
  });
}
// The alignment flags cover every direction except z, which is the contact direction. They are
// built as an integer matrix because the parameter is declared VEC_6i; a Vec6 of doubles would not
// match it.
void BM_AlignContact(benchmark::State& s) {
  run(s, [](Bench& b) {
    PtConfigParams c = config("ALIGNCONTACT",
                              {{"contactDir", ParamType::VEC_3d}, {"alignmentDir", ParamType::VEC_6i},
                               {"targetForce", ParamType::DOUBLE}, {"freeSpaceVel", ParamType::DOUBLE},
                               {"deadbandScale", ParamType::DOUBLE}, {"alignVelScale", ParamType::DOUBLE}},
                              {{"alignContacted", ParamType::BOOL}, {"insertDis", ParamType::DOUBLE}},
                              {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL),
                               postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
    auto p = make<CPrimitiveAlignContact>(b, c);
    set(*p, "contactDir", Eigen::Vector3d(0, 0, 1));
    set(*p, "alignmentDir", (Eigen::Matrix<int, 6, 1>() << 1, 1, 0, 1, 1, 1).finished());
    set(*p, "targetForce", 5.0);
    set(*p, "freeSpaceVel", 0.02);
    set(*p, "deadbandScale", 1.0);
    set(*p, "alignVelScale", 1.0);
    return p;
  });
}
// Unlike BM_AlignContact, both directions are strings naming an axis: contact along Z, alignment
// along X. The edge length of 0.1 is an input of this primitive alone.
void BM_EdgeAlignContact(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveEdgeAlignContact>(
        b, config("EDGEALIGNCONTACT",
                  {{"contactDir", ParamType::STRING}, {"alignmentDir", ParamType::STRING},
                   {"targetForce", ParamType::DOUBLE}, {"alignVelScale", ParamType::DOUBLE},
                   {"edgeLength", ParamType::DOUBLE}},
                  {{"alignContacted", ParamType::BOOL}},
                  {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL), postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)}));
    set(*p, "contactDir", std::string("Z"));
    set(*p, "alignmentDir", std::string("X"));
    set(*p, "targetForce", 5.0);
    set(*p, "alignVelScale", 1.0);
    set(*p, "edgeLength", 0.1);
    return p;
  });
}
// Configuration for both contour benchmarks: same states and same tasks, with extra inputs only
// where a primitive declares more than the common ones.
PtConfigParams contourCfg(const std::string& type, In extra = {}) {
  return config(type, contourIn(std::move(extra)), {{"contourAng", ParamType::DOUBLE}, {"contourDis", ParamType::DOUBLE}},
                {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL), postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
}
// Needs nothing beyond the common inputs, so it is the baseline for reading the figures of
// BM_ObjContourILC.
void BM_ObjContour(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveObjContour>(b, contourCfg("OBJCONTOUR"));
    setContour(*p);
    return p;
  });
}
// Sets the common contour inputs first, then the three that only this primitive declares. The
// iteration count is written as int32_t{3} so that the type passed on is explicit for the INT
// parameter.
void BM_ObjContourILC(benchmark::State& s) {
  run(s, [](Bench& b) {
    auto p = make<CPrimitiveObjContourILC>(b, contourCfg("OBJCONTOURILC", {{"contourResolution", ParamType::DOUBLE},
                                                                            {"learnIteration", ParamType::INT},
                                                                            {"resetFlag", ParamType::BOOL}}));
    setContour(*p);
    set(*p, "contourResolution", 5.0);
    set(*p, "learnIteration", int32_t{3});
    set(*p, "resetFlag", true);
    return p;
  });
}

// A benchmark runs only if it is registered here, so a new BM_ function needs its own line as
// well.
BENCHMARK(BM_Contact);
BENCHMARK(BM_Touch);
BENCHMARK(BM_Grasp);
BENCHMARK(BM_CompliantGrip);
BENCHMARK(BM_ContactGrip);
BENCHMARK(BM_Twist);
BENCHMARK(BM_AlignContact);
BENCHMARK(BM_EdgeAlignContact);
BENCHMARK(BM_ObjContour);
BENCHMARK(BM_ObjContourILC);

}  // namespace
}  // namespace qzv::cptest

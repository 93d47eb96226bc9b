// The execute step of the main contact and force primitives on the scaled
// seven-joint test arm (one control cycle's primitive work, without the
// controller): Cartesian floating in posture modes 1 to 3 (mode 2 is the most
// expensive: three 6 x 7 SVDs, the shoulder SVD and up to three look-ahead
// kinematics updates), Cartesian impedance floating, Cartesian admittance,
// joint floating (soft), force control, and force waveforms recording a sine
// and a square-wave force (execute plus the termination check that keeps the
// signal time running).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "CPrimitiveCartAdmit.h"
#include "CPrimitiveCartFloating.h"
#include "CPrimitiveCartImpedanceFloating.h"
#include "CPrimitiveFloating.h"
#include "CPrimitiveForceCtrl.h"
#include "CPrimitiveForceWaveForm.h"
#include "ForcePtRig.h"
#include "QzvPosixThread.h"
#include "QzvPrimitivesForceRegistrations.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv::forcetest {
namespace {

using Vec6i = ParamVector6i;

// The primitive gets pointers to sim's ctl and led, so sim must outlive it; each benchmark
// declares sim before the primitive for that reason. A failed init gives nullptr instead of a
// half-configured object.
template <class T>
std::unique_ptr<T> make(ForceSim& sim, const PtConfigParams& cfg) {
  auto p = std::make_unique<T>();
  if (p->init(sim.keep(cfg), &sim.ctl, &sim.led) != QZV_OK) return nullptr;
  return p;
}

// Enters the primitive once, then times execute alone. Because enter runs in here, whatever a
// benchmark sets on sim or on the primitive has to be in place before this call. The loop itself
// feeds in no new sensor values between cycles.
template <class T>
void runExecute(benchmark::State& state, ForceSim& sim, T& pt) {
  // Placed ahead of the loop because the library starts its clock when the range-for begins, so
  // the cost of entering stays out of the figures.
  if (pt.enter(sim.states, &sim.cmds) != QZV_OK) {
    state.SkipWithError("enter failed");
    return;
  }
  for (auto _ : state) {
    if (pt.execute(sim.states, &sim.cmds) != QZV_OK) {
      // SkipWithError only marks the run as failed and does not leave a range-for loop, so the
      // return is needed to stop cycling on a failed primitive.
      state.SkipWithError("execute failed");
      return;
    }
  }
}

void BM_CartFloating(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  ForceSim sim{scaledArm()};
  PtConfigParams c = ptConfig("cf", "CARTFLOATING");
  c.m_taskParams.push_back(posture(1));
  // Inputs are declared on the configuration before make() runs init, and get their values on the
  // finished primitive. The values below are wrapped as Vec6i(...) because Ones() yields an Eigen
  // expression, not a vector.
  addInput(c, "admitAxis", ParamType::VEC_6i);
  addInput(c, "postureMode", ParamType::INT);
  addInput(c, "forceDeadband", ParamType::DOUBLE);
  addInput(c, "torqueDeadband", ParamType::DOUBLE);
  auto pt = make<CPrimitiveCartFloating>(sim, c);
  (void)setIn(*pt, "admitAxis", Vec6i(Vec6i::Ones()));
  (void)setIn(*pt, "postureMode", static_cast<int32_t>(mode));
  (void)setIn(*pt, "forceDeadband", 2.0);
  (void)setIn(*pt, "torqueDeadband", 0.5);
  // A push that keeps the admittance moving (the look-ahead sees motion).
  sim.push(test::v6(0.5, 0.3, -0.2, 0.0, 0.0, 0.0));
  sim.obv.tau_ext = Eigen::VectorXd::Constant(7, 2.0);
  runExecute(state, sim, *pt);
}
// Each Arg becomes range(0), and so postureMode, in a run of its own, reported as
// BM_CartFloating/0 to BM_CartFloating/3.
BENCHMARK(BM_CartFloating)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_CartImpedanceFloating(benchmark::State& state) {
  ForceSim sim{scaledArm()};
  PtConfigParams c = ptConfig("imp", "CARTIMPEDANCEFLOATING");
  c.m_taskParams.push_back(task("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING, 6, 1));
  c.m_taskParams.push_back(task("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 0, 100.0, 10.0, "link7"));
  c.m_taskParams.push_back(task("PostureControl", QzvTaskType::TASK_POSTURE_BLENDING, 7, 2, 100.0, 10.0, "link7"));
  addInput(c, "cartFloatingAxis", ParamType::VEC_6i);
  addInput(c, "cartFloatingFrame", ParamType::STRING);
  // Eight scalar inputs share one declaration loop, but not one value: five get 0.5 in the second
  // loop below, maxRotVel gets 30.0 and the two singularity thresholds get 0.01. A name added here
  // needs a value there too.
  for (const char* n : {"maxVel", "maxRotVel", "forceDeadband", "momentDeadband", "forceDeadbandTimeThreshold",
                        "momentDeadbandTimeThreshold", "posSingularThresh", "oriSingularThresh"}) {
    addInput(c, n, ParamType::DOUBLE);
  }
  addInput(c, "enableJointFloating", ParamType::BOOL);
  addInput(c, "jointTorqueDeadBand", ParamType::VEC_7d);
  addInput(c, "kpFloatingScale", ParamType::VEC_6d);
  addInput(c, "kvFloatingScale", ParamType::VEC_6d);
  auto pt = make<CPrimitiveCartImpedanceFloating>(sim, c);
  (void)setIn(*pt, "cartFloatingAxis", Vec6i(Vec6i::Ones()));
  (void)setIn(*pt, "cartFloatingFrame", std::string("tcp"));
  for (const char* n : {"maxVel", "forceDeadband", "momentDeadband", "forceDeadbandTimeThreshold",
                        "momentDeadbandTimeThreshold"}) {
    (void)setIn(*pt, n, 0.5);
  }
  (void)setIn(*pt, "maxRotVel", 30.0);
  (void)setIn(*pt, "posSingularThresh", 0.01);
  (void)setIn(*pt, "oriSingularThresh", 0.01);
  (void)setIn(*pt, "enableJointFloating", true);
  (void)setIn(*pt, "jointTorqueDeadBand", ParamVector7d(ParamVector7d::Constant(2.0)));
  (void)setIn(*pt, "kpFloatingScale", ParamVector6d(ParamVector6d::Constant(0.1)));
  (void)setIn(*pt, "kvFloatingScale", ParamVector6d(ParamVector6d::Constant(0.3)));
  // The singular values are written by hand, at 1.0 a hundred times the 0.01 given as
  // posSingularThresh and oriSingularThresh.
  sim.obv.manipulability.transSingularValues = Eigen::Vector3d::Constant(1.0);
  sim.obv.manipulability.rotSingularValues = Eigen::Vector3d::Constant(1.0);
  // 1.0 on each joint stays below the jointTorqueDeadBand of 2.0, while the nonzero parts of the
  // push that follows (5.0, 1.0 and 1.0) exceed the 0.5 given to forceDeadband and momentDeadband.
  sim.obv.tau_ext = Eigen::VectorXd::Constant(7, 1.0);
  sim.push(test::v6(5.0, 1.0, 0.0, 1.0, 0.0, 0.0));
  runExecute(state, sim, *pt);
}
BENCHMARK(BM_CartImpedanceFloating);

void BM_CartAdmit(benchmark::State& state) {
  ForceSim sim;
  PtConfigParams c = ptConfig("ca", "CART_ADMIT");
  c.m_taskParams.push_back(task("CartAdmit", QzvTaskType::TASK_CART_ADMIT, 6, 1));
  c.m_taskParams.push_back(posture(2));
  for (const char* n : {"innerR", "outerR", "minZ", "maxZ", "loadWeightError"}) addInput(c, n, ParamType::DOUBLE);
  addInput(c, "admitAxis", ParamType::VEC_6i);
  auto pt = make<CPrimitiveCartAdmit>(sim, c);
  (void)setIn(*pt, "innerR", 0.0);
  (void)setIn(*pt, "outerR", 5.0);
  (void)setIn(*pt, "minZ", -5.0);
  (void)setIn(*pt, "maxZ", 5.0);
  (void)setIn(*pt, "loadWeightError", 0.5);
  (void)setIn(*pt, "admitAxis", Vec6i(Vec6i::Ones()));
  // The teach state has to be written before runExecute, which enters the primitive. Nothing in
  // this function changes it later, so the measured cycles start from an arm being taught.
  sim.ui.teach_mode.mode = QzvTeachMode::cartAdmit;
  // The first three of the six flags are on, although the admitAxis input is one for all six axes.
  sim.ui.teach_mode.cart_enable_flags = {true, true, true, false, false, false};
  sim.ui.teach_in_force = true;
  runExecute(state, sim, *pt);
}
BENCHMARK(BM_CartAdmit);

void BM_FloatingSoft(benchmark::State& state) {
  ForceSim sim;
  PtConfigParams c = ptConfig("fs", "FLOATINGSOFT");
  c.m_taskParams.push_back(task("JointAdmit", QzvTaskType::TASK_JNTFLOATING, 7, 1, 200.0, 20.0, "link7"));
  addInput(c, "loadWeightError", ParamType::DOUBLE);
  addInput(c, "jointFloatingSwitch", ParamType::VEC_7d);
  auto pt = make<CPrimitiveFloatingSoft>(sim, c);
  (void)setIn(*pt, "loadWeightError", 0.5);
  (void)setIn(*pt, "jointFloatingSwitch", ParamVector7d(ParamVector7d::Ones()));
  runExecute(state, sim, *pt);
}
BENCHMARK(BM_FloatingSoft);

// Sets no input and applies no push: the primitive runs on its two tasks and the rig's initial
// state, with inContact declared as the state it can report.
void BM_ForceCtrl(benchmark::State& state) {
  ForceSim sim;
  PtConfigParams c = ptConfig("fc", "FORCE_CTRL");
  c.m_taskParams.push_back(task("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1));
  c.m_taskParams.push_back(posture(2));
  addState(c, "inContact", ParamType::BOOL);
  auto pt = make<CPrimitiveForceCtrl>(sim, c);
  runExecute(state, sim, *pt);
}
BENCHMARK(BM_ForceCtrl);

void BM_ForceWaveFormSineSquare(benchmark::State& state) {
  // Switched off before the pool is started, so that the threads launched by start() come up under
  // this setting. Real-time scheduling usually needs privileges that a benchmark run lacks.
  PosixThread::setRealtimeEnabled(false);
  // The library calls a benchmark function repeatedly while it looks for a suitable iteration
  // count, and the pool is a singleton that stays up between calls, so a second start has to be
  // avoided.
  if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
    (void)Singleton<TaskPool>::instance()->start(2, 1, 20);  // once per program: the records are sized by a job
  }
  ForceSim sim{scaledArm()};
  PtConfigParams c = ptConfig("wf", "FORCE_WAVEFORM");
  QzvTaskParams u = task("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 400.0, 40.0);
  // Changed before push_back, which stores a copy of u: a later edit of u would not reach the
  // configuration.
  u.maxIForce = Eigen::VectorXd::Zero(6);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(posture(2));
  addInput(c, "preferJntPos", ParamType::VEC_7d);
  addInput(c, "forceAxis", ParamType::VEC_6i);
  addInput(c, "signalType", ParamType::ARRAY_STRING);
  addInput(c, "signalMaxTime", ParamType::DOUBLE);
  addInput(c, "frictionViscousCoeff", ParamType::DOUBLE);
  addInput(c, "zeroVelocityStart", ParamType::BOOL);
  addInput(c, "chirpMethod", ParamType::ARRAY_STRING);
  // One list drives both the declaration loop and the loop that assigns values, so the two cannot
  // drift apart. The sixteen names are four for each of the square, sine, stair and chirp signals.
  const char* vecs[] = {"squareAmp", "squareFreq", "squareDutyCycle", "squareOffset", "sineAmp", "sineFreq",
                        "sinePhase", "sineOffset", "stairStart", "stairNumber", "stairHeight", "stairWidth",
                        "chirpFreqStart", "chirpFreqEnd", "chirpAmp", "chirpOffset"};
  for (const char* n : vecs) addInput(c, n, ParamType::VEC_6d);
  addState(c, "inContact", ParamType::BOOL);
  auto pt = make<CPrimitiveForceWaveForm>(sim, c);
  // Serves both as signalMaxTime and as the base of the restart threshold in the timed loop, so
  // changing it moves both together.
  const double D = 30.0;
  const ParamVector6d one = ParamVector6d::Ones();
  // Gives each signal vector a valid-sized default of ones. The specific values have to follow
  // this loop or it would overwrite them: chirpFreqStart, for example, stays at 1 while
  // chirpFreqEnd becomes 2. The force axes 1, 0, 1, 0, 0, 0 then pick entries 0 and 2 of
  // signalType, SINE and SQUARE; the STAIR entries fill axes that are off.
  for (const char* n : vecs) (void)setIn(*pt, n, one);
  (void)setIn(*pt, "squareDutyCycle", ParamVector6d(ParamVector6d::Constant(0.5)));
  (void)setIn(*pt, "squareFreq", ParamVector6d(ParamVector6d::Constant(5.0)));
  (void)setIn(*pt, "stairNumber", ParamVector6d(ParamVector6d::Constant(2.0)));
  (void)setIn(*pt, "chirpFreqEnd", ParamVector6d(ParamVector6d::Constant(2.0)));
  (void)setIn(*pt, "preferJntPos", ParamVector7d(ParamVector7d::Constant(10.0)));
  (void)setIn(*pt, "forceAxis", (Vec6i() << 1, 0, 1, 0, 0, 0).finished());
  (void)setIn(*pt, "signalType", std::vector<std::string>{"SINE", "STAIR", "SQUARE", "STAIR", "STAIR", "STAIR"});
  (void)setIn(*pt, "signalMaxTime", D);
  (void)setIn(*pt, "frictionViscousCoeff", 0.5);
  (void)setIn(*pt, "zeroVelocityStart", false);
  (void)setIn(*pt, "chirpMethod", std::vector<std::string>(6, "LINEAR"));
  // The signal starts once the pool has sized its records: the cycles measured are those of the signal.
  const auto enterAndWait = [&] {
    // Used for the first entry and for each restart, so a run begins the same way both times:
    // enter, then poll until the records are ready.
    if (pt->enter(sim.states, &sim.cmds) != QZV_OK) return false;
    // A steady clock keeps the 30 s limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pt->recordsReady() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The loop ends on readiness or on the deadline without telling which, so the answer is asked
    // for again; records that become ready right at the deadline still count.
    return pt->recordsReady();
  };
  if (!enterAndWait()) {
    state.SkipWithError("enter failed");
    return;
  }
  for (auto _ : state) {
    // The || skips checkTermination when execute has failed, so the termination check sees only
    // cycles that ran through.
    if (pt->execute(sim.states, &sim.cmds) != QZV_OK || pt->checkTermination(sim.states, &sim.cmds) != QZV_OK) {
      state.SkipWithError("cycle failed");
      return;
    }
    // With D at 30 the restart comes once the signal time passes 29, which leaves a margin of one
    // second before the end.
    if (pt->getTime() > D - 1.0) {  // a new run before the analysis would start
      // Entering and waiting can take far longer than a cycle, up to the 30 s limit, so they are
      // kept off the clock.
      state.PauseTiming();
      const bool ok = enterAndWait();
      // Resumed before ok is looked at, so the pause is closed on the failing path as well.
      state.ResumeTiming();
      if (!ok) {
        state.SkipWithError("enter failed");
        return;
      }
    }
  }
}
BENCHMARK(BM_ForceWaveFormSineSquare);

}  // namespace
}  // namespace qzv::forcetest

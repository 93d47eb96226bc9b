// computeJointTorque of every interaction task type on the seven-joint test arm
// (the task's dynamics step run once beforehand), with the allocations per call.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "CTaskCOPAdmit.h"
#include "CTaskCartAdmit.h"
#include "CTaskCartFloating.h"
#include "CTaskHybridCtrl.h"
#include "CTaskILCUnifiedImpedanceMotionForce.h"
#include "CTaskILCUnifiedMotionForce.h"
#include "CTaskJntAdmit.h"
#include "CTaskJntFloating.h"
#include "CTaskMotionForceAdmit.h"
#include "CTaskPosOriImpedanceFloating.h"
#include "CTaskRegistry.h"
#include "CTaskUnifiedImpedanceMotionForce.h"
#include "CTaskVariableMotionStiffnessGainCap.h"
#include "InteractionTestRig.h"
#include "QzvAllocCounter.h"

namespace {

using namespace qzv;
using test::v6;

// Registers one benchmark per interaction task type and reports the time and heap allocations of a
// computeJointTorque call. Registration happens during static initialisation; each run then builds
// a Setup, which creates the task through the registry, initialises it on the rig's model, runs
// its dynamics once and applies the settings its class needs. Setup also steps the task 120 times,
// so the timed loop starts from a settled contact state. After that the loop only calls step(),
// which hands the task the rig's sensor and observer records. A failed set-up step throws instead
// of leaving a half-prepared task to be measured.
QzvTaskParams params(QzvTaskType type, int dof) {
  QzvTaskParams p = test::taskParams("Task", type, dof, 1, 400.0, 40.0, 0.01, 1.0, "flange");
  if (type == QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING || type == QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION ||
      type == QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE)
    p.kv = Eigen::VectorXd::Constant(dof, 0.7);
  p.forceKp = Eigen::VectorXd::Constant(dof, 0.1);
  p.forceKv = Eigen::VectorXd::Constant(dof, 4.0);
  p.forceKi = Eigen::VectorXd::Constant(dof, 0.01);
  p.copKp = Eigen::VectorXd::Constant(dof, 1.0);
  p.copKv = Eigen::VectorXd::Constant(dof, 0.1);
  p.copKi = Eigen::VectorXd::Zero(dof);
  p.forceDeadband = Eigen::VectorXd::Constant(dof, 1.0);
  return p;
}

/// One task of the type at rest on the arm, its goal on the current pose, in light contact.
struct Setup {
  // Declared before task, so it is destroyed after it: the task was initialised with a raw pointer
  // to this rig's model.
  std::unique_ptr<test::InteractionRig> rig;
  std::unique_ptr<CTaskBase> task;
  // Stays zero unless the task derives from CTaskPosOri; step() writes it back into the
  // motion-force admittance task.
  Eigen::Vector3d goal = Eigen::Vector3d::Zero();

  Setup(QzvTaskType type, int dof) {
    const bool floating = type == QzvTaskType::TASK_CARTFLOATING;
    test::RigOptions o;
    if (floating) o.scale = 10.0;  // a posture where the hand-guiding guards hold
    rig = std::make_unique<test::InteractionRig>(o);
    // The velocity is small but not zero, so velocity terms take part in the computation.
    Eigen::VectorXd qd = Eigen::VectorXd::Constant(7, 0.01);
    rig->setState(floating ? test::floatingPose() : test::armPose(), qd);
    CTaskBase* t = nullptr;
    // A type without a creator and a creator that returns null both leave t null and end in the
    // throw below.
    if (const TaskCreatorFn make = CTaskRegistry::creator(static_cast<int>(type))) t = make();
    if (t == nullptr) throw std::runtime_error("no class for the type");
    task.reset(t);
    const QzvTaskParams p = params(type, dof);
    if (task->init(&p, rig->model.get()) != QZV_OK) throw std::runtime_error("task init failed");
    // Has to come after init and before the torque steps; step() repeats the torque half only.
    if (task->computeTaskDynamics(rig->s, rig->obv, nullptr) != QZV_OK) throw std::runtime_error("task dynamics failed");
    // The casts from here on are independent tests, not an else-if chain, so a task receives the
    // settings of every listed class it derives from.
    if (auto* cart = dynamic_cast<CTaskPosOri*>(t)) {
      cart->setGoalPose(rig->linkPose(*t));
      goal = cart->m_goalPos;
    }
    if (auto* ja = dynamic_cast<CTaskJntAdmit*>(t)) {
      ja->m_goalJntPos = rig->s.joint_positions;
      ja->m_maxJntVel = Eigen::VectorXd::Constant(7, 1.0);
      ja->m_maxCartLinVel = 0.5;
      ja->m_maxCartAngVel = 1.0;
    }
    if (auto* ca = dynamic_cast<CTaskCartAdmit*>(t)) (void)ca->setWS(QzvFrame(), 0.0, 5.0, 5.0, 0.01);
    if (auto* u = dynamic_cast<CTaskUnifiedMotionForce*>(t)) {
      (void)u->setForceConstraintAxis((CTaskUnifiedMotionForce::Vector6i() << 0, 0, 1, 0, 0, 0).finished());
      u->setGoalWrench(v6(0, 0, -3, 0, 0, 0), true);
    }
    if (auto* h = dynamic_cast<CTaskHybridCtrl*>(t)) h->m_forceSelection = v6(0, 0, 1, 0, 0, 0);
    if (auto* m = dynamic_cast<CTaskMotionForceAdmit*>(t)) {
      m->m_admitAxes = Eigen::Vector3i(0, 0, 1);
      m->setGoalWrench(v6(0, 0, 2, 0, 0, 0), true);
      m->m_admitActive = true;
    }
    // Contact below the admittance dead bands, above the unified tasks' contact force.
    rig->obv.jnt_wrench_b = v6(0.2, -0.1, 0.9, 0.05, -0.05, 0.0);
    rig->obv.tau_ext = Eigen::VectorXd::Constant(7, 0.5);
    rig->obv.tau_ext_sum = Eigen::VectorXd::Zero(7);
    // Raises the third component from 0.9 to 1.5 for this family only. The others stay at 0.9,
    // just under the forceDeadband of 1.0 set in params().
    if (dynamic_cast<CTaskUnifiedMotionForce*>(t) != nullptr) rig->obv.jnt_wrench_b[2] = 1.5;
    // Past the force-ratio ramp (100 cycles in contact), whose end is logged once.
    for (int k = 0; k < 120; ++k) (void)step();
  }
  // The goal position is restored before each call, so every call starts from the same nominal
  // goal whatever the previous one left there.
  QzvSt step() {
    if (auto* m = dynamic_cast<CTaskMotionForceAdmit*>(task.get())) m->m_goalPos = goal;  // the owner's nominal goal
    return task->computeJointTorque(rig->s, rig->obv, nullptr);
  }
};

// Setup is built outside the loop and is not timed. The counter lives inside the loop body, so it
// covers exactly one step() and its own small cost is part of the measured time.
void BM_TaskJointTorque(benchmark::State& state, QzvTaskType type, int dof) {
  Setup s(type, dof);
  std::size_t allocs = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    test::AllocCounter count;
    benchmark::DoNotOptimize(s.step());
    allocs += count.count();
    ++n;
  }
  state.counters["allocs_per_call"] = n ? static_cast<double>(allocs) / static_cast<double>(n) : 0.0;
}

// The lambda is called on the spot; the constant exists only to run the registrations before the
// benchmarks start. The second value of each pair is the task's dimension, 7 for the two
// joint-space types and 6 for the rest.
const bool k_registered = [] {
  const std::pair<QzvTaskType, int> types[] = {
      {QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING, 6}, {QzvTaskType::TASK_JNTADMIT, 7},
      {QzvTaskType::TASK_JNTFLOATING, 7},               {QzvTaskType::TASK_CART_ADMIT, 6},
      {QzvTaskType::TASK_CARTFLOATING, 6},              {QzvTaskType::TASK_UNIFIED, 6},
      {QzvTaskType::TASK_ILCUNIFIED, 6},                {QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE, 6},
      {QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION, 6},   {QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT, 6},
      {QzvTaskType::TASK_HYBRIDCTRL, 6},                {QzvTaskType::TASK_VARIABLESTIFFNESS, 6},
      {QzvTaskType::TASK_VARIABLESTIFFNESS_TORQUEMODE, 6}, {QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP, 6},
      {QzvTaskType::TASK_COPADMIT, 6},
  };
  for (const auto& [type, dof] : types) {
    const std::string name = std::string("BM_TaskJointTorque/") + std::string(QzvTaskTypeName[static_cast<std::size_t>(type)]);
    benchmark::RegisterBenchmark(name.c_str(), BM_TaskJointTorque, type, dof)->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

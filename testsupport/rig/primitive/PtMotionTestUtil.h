#pragma once
// Shared pieces of the move-primitive tests: the task pool at normal priority,
// input-parameter declarations, joint-move configurations with their inputs,
// coordinates of the inputs, fixtures of a move on the simulated arm and loops
// that run a primitive on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CPrimitiveBase.h"
#include "ParamData.h"
#include "ParamPool.h"
#include "PtTestArm.h"
#include "QzvCoordinate.h"
#include "QzvLogger.h"
#include "QzvObjPool.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv::pttest {

inline constexpr double k_deg = 0.017453292519943295;

/// Task pool with two workers at normal priority, started once per test binary.
class MotionPoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started)
      (void)Singleton<TaskPool>::instance()->start(2, 1, 20);  // a second start in one binary is harmless
  }
};

inline ParamConfig inputCfg(const std::string& name, ParamType type) {
  return paramCfg(name, type, ParamCategory::PT_INPUT);
}

/// Common configuration of a move: the given inputs, "reachedTarget" and "waypointIndex".
inline PtConfigParams moveConfig(const std::string& name, const std::string& type,
                                 const std::vector<std::pair<std::string, ParamType>>& inputs,
                                 bool waypointIndex = true) {
  PtConfigParams c = ptConfig(name, type);
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  if (waypointIndex)
    c.m_stateParamConfigs.push_back(paramCfg("waypointIndex", ParamType::INT, ParamCategory::PT_STATE));
  return c;
}

inline ParamVector7d vec7(double a0, double a1 = 0, double a2 = 0, double a3 = 0, double a4 = 0, double a5 = 0,
                          double a6 = 0) {
  ParamVector7d v;
  v << a0, a1, a2, a3, a4, a5, a6;
  return v;
}

inline ParamVector7d toDeg(const Eigen::VectorXd& q) { return ParamVector7d(q / k_deg); }

/// A coordinate of the inputs: `f` in the frame of `type` (and of the reference `ref`).
inline QzvCoordinate coordOf(const QzvFrame& f, CoordinateType type = CoordinateType::WORLD,
                             const std::string& ref = "") {
  QzvCoordinate c;
  c.frame = f;
  c.coordType = type;
  c.coordRef = ref;
  return c;
}

/// A waypoint at `p` from the start pose of the move, turned by `yaw` about its z axis.
inline QzvCoordinate relStart(const Eigen::Vector3d& p, double yaw = 0.0) {
  QzvFrame f;
  f.m_pos = p;
  f.m_rot = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  return coordOf(f, CoordinateType::TRAJ, "START");
}

/// Sets one input; the test fails when the primitive refuses it.
template <class T>
void setInput(CPrimitiveBase& pt, const std::string& name, const T& value) {
  ASSERT_EQ(pt.setInputParamsData(name, &value), QZV_OK) << name;
}

/// A state's value; before the first termination check (no data yet) false or -1.
inline bool stateFlag(const CPrimitiveBase& pt, const std::string& name) {
  bool v = false;
  const ParamBase* p = pt.m_stateParams.find(name);
  EXPECT_NE(p, nullptr) << name;
  if (p == nullptr || !p->m_hasData) return false;
  EXPECT_EQ(pt.getStateParamsData(name, &v), QZV_OK);
  return v;
}

inline int stateInt(const CPrimitiveBase& pt, const std::string& name) {
  int v = -1;
  const ParamBase* p = pt.m_stateParams.find(name);
  EXPECT_NE(p, nullptr) << name;
  if (p == nullptr || !p->m_hasData) return -1;
  EXPECT_EQ(pt.getStateParamsData(name, &v), QZV_OK);
  return v;
}

/// Cycles the primitive (1 ms of simulated time each) until `done` holds, while
/// real time passes for its background job; false after `maxCycles` cycles.
inline bool runUntil(PtSim& sim, CPrimitiveBase& pt, const std::function<bool()>& done, int maxCycles,
                     const std::function<void()>& perCycle = {}) {
  for (int k = 0; k < maxCycles; ++k) {
    if (done()) return true;
    if (sim.cycle(pt) != QZV_OK) return false;
    if (perCycle) perCycle();
  }
  return done();
}

/// After a cycle: waits until the task pool has no job queued or running (a move's path, a
/// fit the cycle queued), so the cycles a test steps do not depend on how late the pool runs
/// them; false (and a failure) when one has not ended within 20 s.
inline bool poolJobsEnded() {
  const TaskPool& pool = *Singleton<TaskPool>::instance();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pool.queuedJobs() != 0 || pool.runningJobs() != 0) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "a job of the pool did not end within 20 s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// As runUntil, each cycle's pool jobs waited for (poolJobsEnded): for a primitive whose
/// result depends on a job ending within the cycles stepped.
inline bool runUntilJobsEnded(PtSim& sim, CPrimitiveBase& pt, const std::function<bool()>& done, int maxCycles,
                              const std::function<void()>& perCycle = {}) {
  return runUntil(sim, pt, done, maxCycles, [&] {
    (void)poolJobsEnded();
    if (perCycle) perCycle();
  });
}

/// Waits (real time, the arm held) until `ready` holds.
inline bool waitForJob(PtSim& sim, CPrimitiveBase& pt, const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (sim.cycle(pt) != QZV_OK) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// Keeps every worker of the task pool busy until release() (or the end of the scope), so a
/// primitive's background job comes as late as a test wants; with `leaveFree` workers left
/// free, those run the jobs queued meanwhile one after the other. busy() tells when all the
/// others are held.
class PoolWorkersHeld {
public:
  explicit PoolWorkersHeld(std::size_t leaveFree = 0) : m_leaveFree(leaveFree) {
    TaskPool& pool = *Singleton<TaskPool>::instance();
    for (std::size_t w = 0; w + leaveFree < pool.workerCount(); ++w) {
      const QzvSt st = pool.enqueue(
          [this]() -> QzvSt {
            ++m_held;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!m_release.load() && std::chrono::steady_clock::now() < end)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --m_held;
            return QZV_OK;
          },
          std::string("HoldWorker"));
      if (st == QZV_OK) ++m_queued;
    }
  }
  ~PoolWorkersHeld() {
    release();
    while (m_held.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PoolWorkersHeld(const PoolWorkersHeld&) = delete;
  PoolWorkersHeld& operator=(const PoolWorkersHeld&) = delete;
  /// True once every worker not left free runs one of the holding jobs.
  bool busy() const {
    return m_queued > 0 && m_queued + m_leaveFree == Singleton<TaskPool>::instance()->workerCount() &&
           m_held.load() == m_queued;
  }
  void release() { m_release.store(true); }

private:
  std::size_t m_leaveFree = 0;
  std::atomic<bool> m_release{false};
  std::atomic<std::size_t> m_held{0};
  std::size_t m_queued = 0;
};

/// Gives the test arm the Cartesian speed limits the moves scale against.
inline void setSpeedLimits(QzvRobotData& d) {
  d.auto_tcp_speed_limit = 1.5;
  d.auto_tcp_angular_speed_limit = 3.0;
  d.manual_tcp_speed_limit = 0.25;
  d.manual_tcp_angular_speed_limit = 1.0;
  d.manual_speed_scale = 1.0;
  d.reduced_speed_scale = 1.0;
  d.rm_tcp_speed_limit = 0.5;
  d.rm_tcp_angular_speed_limit = 1.0;
  d.rm_joint_speed_limits = Eigen::VectorXd::Constant(7, 0.5);
}

/// A move primitive of class Pt (made by the test) on the simulated arm with the
/// speed limits above. The primitive goes first when the test ends, before any
/// member of the fixture its background job may still read.
template <class Pt>
class ArmMoveTest : public ::testing::Test {
protected:
  ArmMoveTest() { setSpeedLimits(sim.data); }
  void TearDown() override { pt.reset(); }
  /// The TCP pose of the controller's model.
  QzvFrame tcp() const { return sim.ctl.getDynamics()->m_tcpPose; }
  /// The TCP pose of the controller's model at joint positions q (the model back at the measured ones after).
  QzvFrame tcpAt(const Eigen::VectorXd& q) {
    QzvDynamicsBase* m = sim.ctl.getDynamics();
    EXPECT_EQ(m->updateKinematicsOnly(q), QZV_OK);
    const QzvFrame f = m->m_tcpPose;
    EXPECT_EQ(m->updateKinematicsOnly(sim.io.sensor.joint_positions), QZV_OK);
    return f;
  }

  PtSim sim;
  std::unique_ptr<Pt> pt;
};

/// As ArmMoveTest, with a scene object pool in the state set and a parameter pool
/// for the primitive (set by the test) to resolve the coordinates of its inputs.
template <class Pt>
class ArmCartMoveTest : public ArmMoveTest<Pt> {
protected:
  ArmCartMoveTest() { this->sim.states.m_objPool = &objects; }

  QzvObjPool objects;
  ParamPool params;
};

}  // namespace qzv::pttest

#pragma once
// Loads the force/torque sensor with a commanded wrench that changes over
// time, either a fixed slow sine on five axes ("SINE") or a wrench trajectory
// read from a text file and timed by a task-pool job ("TRAJ"), through the
// unified motion/force task ("UnifiedControl") at the pose of the entry.
// execute allocates nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskUnifiedMotionForce.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveExeForceSensor : public CPrimitiveBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;

  CPrimitiveExeForceSensor();
  /// Waits for a trajectory job still running on this primitive.
  ~CPrimitiveExeForceSensor() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt computeSineTarget(Vector6d* target);
  QzvSt computeTrajTarget(Vector6d* target);
  /// Reads dir + "/configs/" + file: one waypoint of six numbers per line.
  QzvSt loadWrenchTraj(const std::string& dir, const std::string& file, std::vector<Eigen::VectorXd>& waypoints) const;
  QzvSt generateWrenchTraj();
  /// The job body: ready off, generate, ready on when it succeeded.
  QzvSt thread_computeTraj();

  double m_sinePhase = 0.0;
  // The primitive's time at which the wrench trajectory starts: the last cycle before its job
  // had it ready, so a late job delays the trajectory instead of skipping its beginning.
  double m_trajStartTime = 0.0;
  Vector6d m_upperWrench = Vector6d::Zero();
  Vector6d m_lowerWrench = Vector6d::Zero();
  std::unique_ptr<SimpleTrajectoryGenerator> m_trajGen;
  std::string m_pathFile;
  CTaskUnifiedMotionForce* m_forceTask = nullptr;
  std::int32_t m_exeType = 0;  // index of ExeForceSensorTypeName

  /// True once the generation job has a trajectory for the cycle.
  bool trajReady() const { return m_trajReady.load(std::memory_order_acquire); }

private:
  /// Generation from a configuration folder and file name fixed when the job was queued.
  QzvSt generateFrom(const std::string& dir, const std::string& file);
  QzvSt computeTrajFrom(const std::string& dir, const std::string& file);

  std::atomic<SimpleTrajectoryGenerator*> m_trajInUse{nullptr};  // what the cycle samples
  std::unique_ptr<SimpleTrajectoryGenerator> m_trajRetired;       // replaced, freed by the next job
  std::atomic<bool> m_trajReady{false};
  std::atomic<bool> m_trajFailed{false};
  std::atomic<int> m_jobsRunning{0};
  std::mutex m_jobMutex;  // one generation at a time; never taken by the control thread
  Eigen::VectorXd m_trajSample;
};

}  // namespace qzv

#pragma once
// Common core of the Cartesian look-ahead path planners. Waypoints (or moves)
// become a doubly linked list of blocks; a look-ahead job fixes the velocity at
// every block boundary so that the tool can always stop at the end of the
// look-ahead window and generates the blocks' profiles in path order; the
// control cycle steps the planner once per millisecond.
//
// Threads: the owner's control thread sets the planner up, steps it and asks
// the job to stop (requestStop); one task-pool job reads the trajectory file,
// prepares the geometry and runs the look-ahead loop for the whole motion. The
// job holds `mutex` for each look-ahead iteration; the control thread never
// takes it and only reads blocks whose `generated` flag is set. The flags and
// positions the two threads share are private atomics behind the accessors
// below (writes release, reads acquire).
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QzvBackgroundJob.h"
#include "QzvNameTables.h"
#include "SecondOrderTrajectoryFilter.h"
#include "TrajectoryBlock.h"

namespace qzv {

// Period of the look-ahead loop, microseconds.
inline constexpr std::uint32_t k_defaultPlannerLoopInterval = 1000;

class TrajectoryPlannerBase {
public:
  TrajectoryPlannerBase();
  TrajectoryPlannerBase(const TrajectoryPlannerBase&) = delete;
  TrajectoryPlannerBase& operator=(const TrajectoryPlannerBase&) = delete;
  virtual ~TrajectoryPlannerBase();

  virtual QzvSt initialize(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation,
                           const std::string& fileName);
  virtual QzvSt initialize(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation);
  virtual QzvSt readFromFile(const std::string& fileName);
  // Stops and waits for a running job, then returns to the constructed state
  // (waypoints, start pose and limits are kept).
  virtual QzvSt reset();
  virtual QzvSt processGeometry() = 0;
  virtual QzvSt initializeBlocks();
  virtual QzvSt createBlocks();

  // ---- set-up (owner's thread, before the job runs) ----
  QzvSt setKinematicConstraints(double pathJerk, double cornerAcc, double cornerJerk);
  QzvSt setWrenchTransitionRate(double wrenchVel, double wrenchAcc);
  QzvSt setMaxLookAheadNumber(unsigned int n);
  // Folder that trajectory file names are resolved in (empty: the working
  // directory). A file name must stay inside it.
  void setTrajectoryFolder(const std::string& folder) { trajectoryFolder = folder; }
  QzvSt finish(bool runInJob);
  QzvSt prepareForLookAhead();
  void deleteBlocks();

  // ---- look-ahead (job thread) ----
  QzvSt initializeLookAheadWindow(TrajectoryBlock* startBlock);
  QzvSt start();
  QzvSt runLookAhead();
  QzvSt initializeCornerVel(TrajectoryBlock* firstBlock);
  static double computeVelByLength(double v0, double length, double jerk);
  static double computeVelByAcc(double acc, double jerk, double v0);
  static double recomputeVel(double acc, double jerk, double v0, double length);

  // ---- sampling (control thread) ----
  QzvSt step(Eigen::Vector3d* position, Eigen::Quaterniond* orientation, Vector6d* velocity, Vector6d* acceleration,
             Vector6d* wrench, double velocityFactor);
  QzvSt evaluate(double time, Eigen::Vector3d* position, Eigen::Quaterniond* orientation, Eigen::Vector3d* linVel,
                 Eigen::Vector3d* linAcc, Eigen::Vector3d* angVel);
  double getVelNorm(double time);
  TrajectoryBlock* locateBlock(double time);
  double getProgrammedVel() const;
  // The end of the path (endPosition, endOrientation); a planner whose moves are added by
  // another thread while the cycle samples publishes it instead.
  virtual QzvSt getEndPose(Eigen::Vector3d* position, Eigen::Quaterniond* orientation) const;
  double getWindowEndDistance() const;

  // True when the angle between a and b exceeds 180 - angleDeg degrees.
  static bool isCusp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double angleDeg);
  static bool isCusp(const SegmentBase* segA, const SegmentBase* segB, double angleDeg);

  // ---- state shared by the control thread and the job (any thread) ----
  // True once enough of the path is planned for sampling to start.
  bool isReady() const { return m_ready.load(std::memory_order_acquire); }
  // True once a look-ahead job has ended with a failure; the owner polls it
  // beside isReady (a failed plan would otherwise never become ready).
  bool hasLookAheadFailed() const { return m_lookAheadFailed.load(std::memory_order_acquire); }
  // True once the look-ahead has generated the last block there is.
  bool isLookAheadFinished() const { return m_lookAheadFinished.load(std::memory_order_acquire); }
  // Moves that were added but are not yet part of the generated path: the end of the
  // generated part is then not the end of the motion (`endReached` waits for them).
  virtual bool hasUnplannedMoves() const { return false; }
  // Duration of the generated part of the path, seconds.
  double getTotalDuration() const { return m_totalDuration.load(std::memory_order_acquire); }
  // Last block of the list, and last block whose velocities the look-ahead has fixed.
  TrajectoryBlock* getTailBlock() const { return m_tailBlock.load(std::memory_order_acquire); }
  TrajectoryBlock* getPlannedEndBlock() const { return m_plannedEndBlock.load(std::memory_order_acquire); }
  // Asks the look-ahead job to end after its current pass (also the watch loop
  // of an online planner) and returns at once; reset() waits for it.
  void requestStop() {
    m_stopRequested.store(true, std::memory_order_release);
    m_onlineLoopActive.store(false, std::memory_order_release);
  }
  bool isStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
  // True while an online planner's job watches for appended blocks.
  bool isOnlineLoopActive() const { return m_onlineLoopActive.load(std::memory_order_acquire); }

  std::vector<WaypointData> waypoints;
  WaypointData lastWaypoint;
  TrajectoryBlock* headBlock = nullptr;
  TrajectoryBlock* windowEndBlock = nullptr;
  TrajectoryBlock* windowStartBlock = nullptr;
  TrajectoryBlock* currentBlock = nullptr;
  TrajectoryBlock* lastEvaluatedBlock = nullptr;
  Eigen::Vector3d startPosition = Eigen::Vector3d::Zero();
  Eigen::Quaterniond startOrientation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d endPosition = Eigen::Vector3d::Zero();
  Eigen::Quaterniond endOrientation = Eigen::Quaterniond::Identity();
  Vector6d startWrench = Vector6d::Zero();
  bool startPoseSet = false;
  bool endReached = false;
  double pathTime = 0.0;
  SecondOrderTrajectoryFilter velocityFactorFilter;
  TrajectoryPlannerType plannerType = TrajectoryPlannerType::unknown;
  double equalRadius = 0.25;
  double maxPathJerk = 20.0;
  double maxCornerAcc = 2.0;
  double maxCornerJerk = 20.0;
  unsigned int maxLookAheadNumber = 20;
  unsigned int minLookAheadRuns = 2;
  unsigned int lookAheadRuns = 0;
  std::int32_t currentSegmentId = 0;
  double maxWrenchVel = 100.0;
  double maxWrenchAcc = 1000.0;
  std::array<SecondOrderTrajectoryFilter, 6> wrenchFilters;
  std::mutex mutex;
  std::string trajectoryFolder;

protected:
  // Writers of the shared state for the planners (job or set-up side).
  void setTailBlock(TrajectoryBlock* b) { m_tailBlock.store(b, std::memory_order_release); }
  void setLookAheadFinished(bool v) { m_lookAheadFinished.store(v, std::memory_order_release); }
  void markLookAheadFailed() { m_lookAheadFailed.store(true, std::memory_order_release); }
  void setOnlineLoopActive(bool v) { m_onlineLoopActive.store(v, std::memory_order_release); }
  // Called by the job between the look-ahead passes of start(), without `mutex`: a
  // planner takes over here what its owner handed over meanwhile.
  virtual void takeHandedOverWork() {}
  // Queues a planner job; its failure is recorded (hasLookAheadFailed).
  QzvSt enqueueJob(std::function<QzvSt()> work, const std::string& name);
  // Ends the look-ahead job and waits for it. Every planner's destructor calls
  // it before releasing anything the job may use.
  void stopJob();
  void clearStartState();
  // initializeLookAheadWindow for a caller that holds `mutex`.
  QzvSt openWindowLocked(TrajectoryBlock* startBlock);
  // The velocity reachable over block b from v (jerk ramp, acceleration-limited when needed).
  static double reachableVel(double v, const TrajectoryBlock* b);
  // The file to open for a plan's trajectory file name, or a failure for a
  // name that would leave the trajectory folder.
  QzvSt resolveTrajectoryFile(const std::string& fileName, std::string* path) const;

  BackgroundJobGuard jobGuard;

private:
  std::atomic<TrajectoryBlock*> m_tailBlock{nullptr};
  std::atomic<TrajectoryBlock*> m_plannedEndBlock{nullptr};
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_lookAheadFinished{false};
  std::atomic<bool> m_lookAheadFailed{false};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_onlineLoopActive{false};
  std::atomic<double> m_totalDuration{0.0};
  // Look-ahead window end (job) and sampled block (control thread), as block indices.
  std::atomic<std::int32_t> m_windowEndIndex{0};
  std::atomic<std::int32_t> m_currentIndex{0};
};

}  // namespace qzv

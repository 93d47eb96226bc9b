#pragma once
// Loads the force/torque sensor with a commanded wrench that changes over
// time, either a fixed slow sine on five axes ("SINE") or a wrench trajectory
// read from a text file and timed by a task-pool job ("TRAJ"), through the
// unified motion/force task ("UnifiedControl") at the pose of the entry.
// execute allocates nothing. A trajectory job of an earlier entry that is still
// queued or running when the primitive is entered again publishes nothing for
// the later entry: the cycle follows only the trajectory its own entry's job
// made, never waiting for an earlier one.
//
// Entry, execute and exit allocate nothing: the entry writes the configuration
// folder and the file name into one record (made with the primitive, read whole
// by the job) and queues a job that holds only the entry's number; the job reads
// its names from that record and the file itself.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskUnifiedMotionForce.h"
#include "QzvPtMotionCommon.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveExeForceSensor : public CPrimitiveBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;

  CPrimitiveExeForceSensor();
  /// Waits for a trajectory job that is running at that moment (its cost is one file and
  /// one generation); a queued job, or one the task pool dropped, is not waited for.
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

  /// Longest configuration folder and trajectory file name an entry takes (characters).
  static constexpr std::size_t k_maxDirChars = 4095;
  static constexpr std::size_t k_maxFileChars = 1023;

  /// True once the generation job of the present entry has a trajectory for the cycle.
  bool trajReady() const { return m_readyEntry.load(std::memory_order_acquire) == m_entry; }

private:
  /// The names the job of entry `entry` reads its file by.
  struct JobNames {
    std::uint64_t entry = 0;
    std::uint32_t dirLen = 0;
    std::uint32_t fileLen = 0;
    char dir[k_maxDirChars + 1];
    char file[k_maxFileChars + 1];
  };
  /// One JobNames record, written by the control thread only (never waiting) and read whole
  /// by the jobs: a sequence number around word-sized atomics.
  class JobNamesRecord {
  public:
    void publish(const JobNames& value);
    /// False when a write was under way (a later entry is writing its own names).
    bool tryRead(JobNames* out) const;

  private:
    static constexpr std::size_t k_words = (sizeof(JobNames) + 7) / 8;
    std::atomic<std::uint64_t> m_seq{0};
    std::array<std::atomic<std::uint64_t>, k_words> m_words{};
  };
  /// The job of entry `entry`: reads the names of that entry, then generates.
  QzvSt runJob(std::uint64_t entry);

  /// Generation from a configuration folder and file name fixed when the job was queued;
  /// published for entry `entry` (0: whichever entry is present) unless a later entry came meanwhile.
  QzvSt generateFrom(const std::string& dir, const std::string& file, std::uint64_t entry);
  QzvSt computeTrajFrom(const std::string& dir, const std::string& file, std::uint64_t entry);
  /// A job of entry `entry` works for the present entry still (a later one makes its own).
  bool stillWanted(std::uint64_t entry) const { return m_latestEntry.load(std::memory_order_acquire) == entry; }

  std::atomic<SimpleTrajectoryGenerator*> m_trajInUse{nullptr};  // what the cycle samples
  std::unique_ptr<SimpleTrajectoryGenerator> m_trajRetired;       // replaced, freed by the next job
  std::uint64_t m_entry = 0;                                       // the present entry's number (cycle)
  std::atomic<std::uint64_t> m_latestEntry{0};                     // the same, for the jobs
  std::atomic<std::uint64_t> m_readyEntry{0};                      // the entry whose trajectory is published
  std::atomic<std::uint64_t> m_failedEntry{0};                     // the entry whose generation failed
  std::mutex m_jobMutex;  // one generation at a time; never taken by the control thread
  Eigen::VectorXd m_trajSample = Eigen::VectorXd::Zero(6);
  JobNames m_names{};  // the cycle's copy, written at entry
  JobNamesRecord m_namesRecord;
  // The trajectory jobs; last, so that it is stopped before the storage its jobs use goes.
  PtBackgroundJob m_job;
};

}  // namespace qzv

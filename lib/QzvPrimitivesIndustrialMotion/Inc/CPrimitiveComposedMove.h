#pragma once
// ComposedMove: the controlled point along lines, arcs and splines with corner
// zones, read from a move instruction file in "cartpath" ("MOVL", "MOVC",
// "MOVS" lines) by a background job and planned by the composed look-ahead
// planner; sampled every cycle as MoveMicroLine does. Derived moves build the
// same kind of plan from a trajectory pattern file through the pattern hooks.
//
// An entry never waits for the set-up job of an earlier one, nor shares storage
// with it. The planner is made once with the primitive; each entry's job sets it
// up afresh, and the jobs of one primitive run one after another, so a job only
// starts on the planner once the jobs before it have ended. What a job needs
// from its entry is handed over in an entry record of its own (storage taken at
// construction), and the cycle reads the planner only once the job of the
// current entry has set it up.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CPrimitiveMoveMicroLine.h"
#include "ComposedTrajectoryPlanner.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

inline constexpr const char* k_moveLineCmd = "MOVL";
inline constexpr const char* k_moveCircleCmd = "MOVC";
inline constexpr const char* k_moveSplineCmd = "MOVS";
inline constexpr const char* k_trajProtoPath = "/../../trajectory/";
inline constexpr unsigned k_maxLookAheadNum = 200;

class CPrimitiveComposedMove : public CPrimitiveMoveMicroLine {
public:
  /// State of the set-up job of the current entry.
  enum class JobState : int { idle, running, done, failed };
  /// Longest path of a path file, its folder included, characters; an entry
  /// naming a longer one is refused.
  static constexpr std::size_t k_maxPathChars = 1023;
  /// Most waypoints an entry hands its job, the start included (a move keeps
  /// storage for as many as it takes, see reserveRoutes).
  static constexpr std::size_t k_maxEntryWaypoints = 33;
  /// Entries whose jobs may be queued or running at once (the job guard's tokens).
  static constexpr std::size_t k_entryRecords = BackgroundJobGuard::k_tokens;

  /// What an entry hands over to its set-up job. The cycle fills it before the
  /// job is queued and leaves it alone while the job holds it; the atomics are
  /// the ones the job and the cycle share while the entry runs.
  struct EntryRecord {
    std::string path;  // the path file
    QzvFrame start;    // the controlled point at entry
    double equalRadius = 0.1;
    double pathJerk = 20.0;
    double cornerAcc = 2.0;
    double cornerJerk = 200.0;
    double wrenchVel = 0.0;
    double wrenchAcc = 0.0;
    // A waypoint route: the poses (the start first) and per-piece lists.
    std::vector<QzvFrame> poses;
    std::vector<double> vels, accs, waitTimes;
    std::vector<ZoneLevel> zones;
    std::vector<int> diPorts, diValues;
    std::vector<char> enableWait;
    const char* inputPrefix = "";
    const ParamSet* gpio = nullptr;
    // The system state at entry (the pattern-file moves cap their speeds in the manual states).
    SystemState systemState = SystemState::UNKNOWN;
    // Written by the job, read by the cycle.
    std::atomic<int> timeoutIndex{0};
    std::atomic<int> segmentsAdded{0};
    std::atomic<bool> allSegmentsAdded{false};
    std::atomic<bool> terminate{false};
    std::atomic<bool> pathMissing{false};  // the job found no path file there
    // Written by the cycle, read by the job.
    std::array<std::atomic<double>, 3> cmdPos{};
  };

  CPrimitiveComposedMove();
  ~CPrimitiveComposedMove() override;

  QzvSt updateInputParams() override;
  /// Off the cycle, when the plan is prepared: a missing path file that the node's own
  /// input names (a node without assignments, whose input stays as the plan gives it)
  /// refuses the plan.
  QzvSt preloadTraj() override;
  /// Fails once the entry's job found its path file missing; otherwise as MoveMicroLine.
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// A fresh planner made on the calling thread (ending the job of a previous
  /// entry first), for the moves derived from this one that set up their plan
  /// at entry themselves.
  virtual QzvSt setupTpParams();
  virtual QzvSt initializeMoveInstructionFromFile(const std::string& fileName);
  virtual QzvSt parseConstraints(std::istream& in, double* vel, double* acc, ZoneLevel* zone, Vector6d* wrench);
  virtual QzvSt initializeTrajectoryPlan();
  virtual QzvSt initializeMoveInstructionFromProto(const std::string& fileName, const QzvStateSet& states);
  virtual QzvSt parseTrajectoryProto(const std::string& fileName);
  virtual QzvSt parseZoneLevelProto(const std::string& word, ZoneLevel* zone);
  virtual QzvSt reverseWaypointsProto();
  virtual QzvSt originalWaypointsProcessingProto();
  virtual QzvSt reversedWaypointsProcessingProto() { return QZV_OK; }
  virtual QzvSt enterWithoutConfigWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  bool planFailed() const override;
  bool plannerReady() const override;

  static QzvSt parseCartesianPose(std::istream& in, Eigen::Vector3d* position, Eigen::Quaterniond* orientation);
  ComposedTrajectoryPlanner* composedPlanner() const { return dynamic_cast<ComposedTrajectoryPlanner*>(m_planner.get()); }
  JobState jobState() const {
    return static_cast<JobState>(m_jobStatus.load(std::memory_order_acquire) & k_stateMask);
  }

  // Spline run being collected (the first point is where the run starts).
  std::vector<Eigen::Vector3d> m_splinePositions;
  std::vector<Eigen::Quaterniond> m_splineOrientations;
  std::vector<double> m_splineVels, m_splineAccs;
  std::vector<Vector6d> m_splineWrenches;
  Eigen::Vector3d m_lastEndPos = Eigen::Vector3d::Zero();
  Eigen::Quaterniond m_lastEndOri = Eigen::Quaterniond::Identity();
  // Per-waypoint lists of a pattern route (aligned with m_waypointPoses).
  std::vector<PathProfile> m_pathProfiles;
  std::vector<ZoneLevel> m_zones;
  std::vector<Vector6d> m_wrenches;

protected:
  /// A spline run starts at the last segment's end (its lists emptied).
  void beginSplineRun();
  /// Queues `work` as this entry's set-up job (ending a job of the previous entry
  /// first), for the derived moves that set up their planner with setupTpParams.
  template <class F>
  QzvSt startJob(F work, std::string_view name, int priority) {
    const std::uint64_t running = jobStatus(m_activation, JobState::running);
    m_jobStatus.store(running, std::memory_order_release);
    auto body = [this, running, work = std::move(work)]() mutable -> QzvSt {
      const QzvSt st = work();
      finishJob(running, st);
      return st;
    };
    const QzvSt st = m_job.start(std::move(body), name, priority);
    if (st != QZV_OK) {
      m_jobStatus.store(jobStatus(m_activation, JobState::failed), std::memory_order_release);
      return _QZV_ERROR(st);
    }
    return QZV_OK;
  }
  /// The failure of an entry whose job found the path file missing (it vanished
  /// since the plan was prepared, or an assignment named a missing one); QZV_OK otherwise.
  QzvSt pathFileMissing() const;
  /// The trajectory pattern folder: the configuration path followed by k_trajProtoPath.
  std::string trajProtoFolder() const;

  /// Storage in every entry record for a route of `waypoints` waypoints (the start
  /// included), taken when the primitive is made.
  void reserveRoutes(std::size_t waypoints);
  /// The entry's hand-over to its job: fills the record (the start pose, the
  /// planner's limits, the path file; a derived move adds its own). The cycle's side.
  virtual QzvSt fillEntryRecord(EntryRecord& rec);
  /// In the job, before anything else: the planner reset and set up with the record's limits.
  virtual QzvSt preparePlanner(const EntryRecord& rec);
  /// In the job, once the planner is set up: the plan of the entry.
  virtual QzvSt runEntryJob(EntryRecord& rec);
  /// Starts a new entry (its record filled, its job queued); the cycle reads the
  /// planner again once that job has set it up.
  QzvSt startEntryJob(std::string_view name, int priority);
  /// The record of the current entry (null before the first).
  EntryRecord* currentRecord() { return m_currentRecord < 0 ? nullptr : &m_records[m_currentRecord]; }
  const EntryRecord* currentRecord() const { return m_currentRecord < 0 ? nullptr : &m_records[m_currentRecord]; }
  /// The path file `name` in the folder "cartpath" beside the robot configuration,
  /// built in `out`'s own storage; names that are empty, absolute, contain ".." or
  /// make a path longer than k_maxPathChars are refused.
  QzvSt pathFileFor(std::string_view name, std::string* out) const;

  // The number of the current entry (the cycle's), and the entry whose job has set up the planner.
  std::uint32_t m_activation = 0;
  std::atomic<std::uint32_t> m_plannerOwner{0};
  // The path file of the current entry (storage for k_maxPathChars).
  std::string m_entryPath;

private:
  static constexpr std::uint64_t k_stateMask = 0xff;
  static constexpr std::uint64_t jobStatus(std::uint32_t activation, JobState s) {
    return (static_cast<std::uint64_t>(activation) << 8) | static_cast<std::uint64_t>(s);
  }
  /// The job of `running` records its end, unless a later entry has started meanwhile.
  void finishJob(std::uint64_t running, QzvSt st) {
    std::uint64_t expected = running;
    const JobState end = st == QZV_OK ? JobState::done : JobState::failed;
    m_jobStatus.compare_exchange_strong(expected, (running & ~k_stateMask) | static_cast<std::uint64_t>(end),
                                        std::memory_order_acq_rel);
  }
  // The set-up job's state, tagged with the number of its entry.
  std::atomic<std::uint64_t> m_jobStatus{0};
  std::array<EntryRecord, k_entryRecords> m_records;
  // Which records a job holds (its lease travels with the job).
  PtJobSlots m_recordSlots;
  int m_currentRecord = -1;

protected:
  PtBackgroundJob m_job;  // declared last: ends before the planner, the records and the lists go
};

}  // namespace qzv

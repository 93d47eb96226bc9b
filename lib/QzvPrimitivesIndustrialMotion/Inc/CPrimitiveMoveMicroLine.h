#pragma once
// MoveMicroLine: the controlled point along a dense path of poses read from a
// text file in the folder "cartpath", on the micro-line or the spline
// look-ahead planner. The planner reads the file and prepares its look-ahead
// in its own job; the cycle holds the start pose until the planner is ready,
// then steps it at the speed scale capped by the TCP speed limit of the
// operating mode (or of the reduced safety mode) and commands the flange pose
// with feed-forward. Base of the composed moves.
//
// An entry never waits for the set-up job of an earlier one, nor shares storage
// with it. The planners are made once with the primitive; each entry's job sets
// the entry's planner up afresh, and the jobs of one primitive run one after
// another, so a job only starts on a planner once the jobs before it have ended.
// What a job needs from its entry is handed over in an entry record of its own
// (storage taken at construction), and the cycle reads the planner only once the
// job of the current entry has set it up.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Geometry>

#include "CPrimitiveMoveLine.h"
#include "LpfButterworth.h"
#include "QzvPtMotionCommon.h"
#include "TrajectoryPlannerBase.h"

namespace qzv {

class CPrimitiveMoveMicroLine : public CPrimitiveMoveLine {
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

  /// A route of the pattern-file moves as an entry's job builds it: per waypoint
  /// its coordinate, world pose, wrench, profile, speed, acceleration and zone,
  /// and the route's start and goal. The cycle takes it whole from its entry's
  /// record once that job has ended (the lists swapped, nothing copied).
  struct PatternRoute {
    std::vector<QzvCoordinate> coords;
    std::vector<QzvFrame> poses;
    std::vector<Vector6d> wrenches;
    std::vector<PathProfile> profiles;
    std::vector<double> vels, accs;
    std::vector<ZoneLevel> zones;
    QzvFrame start;
    QzvFrame goal;
    bool approachAdded = false;  // an approach segment from the start was put in front
    Eigen::Matrix3d contactRot = Eigen::Matrix3d::Identity();  // the path turned to the start orientation by it
    void clear() {
      coords.clear();
      poses.clear();
      wrenches.clear();
      profiles.clear();
      vels.clear();
      accs.clear();
      zones.clear();
      approachAdded = false;
      contactRot.setIdentity();
    }
    void reserve(std::size_t n) {
      coords.reserve(n);
      poses.reserve(n);
      wrenches.reserve(n);
      profiles.reserve(n);
      vels.reserve(n);
      accs.reserve(n);
      zones.reserve(n);
    }
  };

  /// What an entry hands over to its set-up job. The cycle fills it before the
  /// job is queued and leaves it alone while the job holds it; the atomics are
  /// the ones the job and the cycle share while the entry runs.
  struct EntryRecord {
    std::string path;         // the path file
    std::size_t nameAt = 0;   // where the file's name (as the input gives it) starts in `path`
    TrajectoryPlannerBase* planner = nullptr;  // the planner of the entry
    QzvFrame start;           // the controlled point at entry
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
    std::vector<int> gateAtEntry;  // each gate's input at entry: 0, 1, k_gateInputMissing (-1: no gate)
    const char* inputPrefix = "";
    // The system state at entry (the pattern-file moves cap their speeds in the manual states).
    SystemState systemState = SystemState::UNKNOWN;
    // The resolver of the entry's coordinates (its object and parameter pools).
    QzvCoordResolver resolve;
    // The force-controlled axes at entry and the entry's own switches of a derived move.
    std::array<std::int32_t, 6> forceAxis{};
    bool reverse = false;
    bool translate = false;
    bool contactAngle = false;
    double speedCap = std::numeric_limits<double>::infinity();  // a derived move's own cap of the route's speeds
    // The route the job builds (pattern-file moves).
    PatternRoute route;
    // Written by the job, read by the cycle.
    std::atomic<int> timeoutIndex{0};
    std::atomic<int> segmentsAdded{0};
    std::atomic<bool> allSegmentsAdded{false};
    std::atomic<bool> terminate{false};
    std::atomic<bool> pathMissing{false};  // the job found no path file there
    // Written by the cycle, read by the job.
    std::array<std::atomic<double>, 3> cmdPos{};
    // A gate's input, read on the cycle for the job: the job names the waypoint whose
    // input it waits on (-1: none), the cycle answers with that waypoint's index times
    // 4 plus the input's value (0 or 1), or plus k_gateInputMissing (-1: not read yet;
    // the job then goes by the input at entry).
    std::atomic<int> gateIndex{-1};
    std::atomic<int> gateInput{-1};
    static constexpr int k_gateInputMissing = 2;
  };

  CPrimitiveMoveMicroLine();
  ~CPrimitiveMoveMicroLine() override;

  /// Off the cycle, when the plan is prepared: a missing path file that the node's own
  /// input names (a node without assignments, whose input stays as the plan gives it)
  /// refuses the plan.
  QzvSt preloadTraj() override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Fails once the entry's job found its path file missing.
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  virtual QzvSt stepPlanner(bool withWrench, double scale);
  virtual QzvSt updateControl(const QzvStateSet& states, QzvCmdSet* cmds, CTaskPosOri* task, bool flange);
  virtual QzvSt reachedGoalForReal(bool reached, bool* declared);

  /// fileName, equalRadius, the three kinematic constraints, targetTolLevel, preferJntPos.
  [[nodiscard]] QzvSt updateCommonInput();
  /// The TCP speed limits of the operating mode (manual: scaled) and of the reduced safety mode.
  void configureMaxTcpVel(bool manual);
  /// True once the job of the current entry has set up a planner that is ready.
  virtual bool plannerReady() const;
  /// True once the planning of the current entry has failed (the move then never starts).
  virtual bool planFailed() const;
  JobState jobState() const {
    return static_cast<JobState>(m_jobStatus.load(std::memory_order_acquire) & k_stateMask);
  }

  std::unique_ptr<TrajectoryPlannerBase> m_planner;
  std::string m_fileName;
  std::string m_trajFileName;
  double m_equalRadius = 0.1;
  double m_maxPathJerk = 20.0;
  double m_maxCornerAcc = 2.0;
  double m_maxCornerJerk = 200.0;
  bool m_splineFitted = false;
  double m_maxTcpVel = 0.0;
  double m_reducedTcpVel = 0.0;
  // Planner sample of the current cycle (controlled point in world; velocities linear first).
  Eigen::Vector3d m_samplePos = Eigen::Vector3d::Zero();
  Eigen::Quaterniond m_sampleOri = Eigen::Quaterniond::Identity();
  Vector6d m_sampleVel = Vector6d::Zero();
  Vector6d m_sampleAcc = Vector6d::Zero();
  Vector6d m_sampleWrench = Vector6d::Zero();
  bool m_filterEnabled = false;
  LpfButterworth<Eigen::Vector3d> m_posFilter;  // second order, 10 Hz
  LpfButterworth<Vector6d> m_velFilter;         // second order, 25 Hz
  LpfButterworth<Vector6d> m_accFilter;         // second order, 25 Hz

protected:
  /// A move on its own planner (made once, set up by each entry's job); `entryJob`
  /// names the entry's job.
  CPrimitiveMoveMicroLine(std::unique_ptr<TrajectoryPlannerBase> planner, const char* entryJob);

  /// The planner's time scale: the TCP speed limit of the operating (or reduced
  /// safety) mode over the programmed speed of the current piece, at most 1,
  /// times the primitive's speed scale. A piece without speed fails.
  QzvSt pathSpeedScale(const QzvStateSet& states, double* scale) const;
  /// The posture task's joint-speed cap following the path speed (null-space task only).
  QzvSt scalePosture(const QzvStateSet& states);

  /// Queues `work` as this entry's set-up job (ending a job of the previous entry
  /// first), for the derived moves that set up their planner themselves.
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
  /// In the job: fails (and marks the record) when the record's path file is missing.
  QzvSt checkRecordPathFile(EntryRecord& rec) const;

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
  /// The index of `rec` among the entry records (k_entryRecords for a record of a job's own).
  std::size_t recordIndex(const EntryRecord& rec) const {
    for (std::size_t i = 0; i < k_entryRecords; ++i) {
      if (&m_records[i] == &rec) return i;
    }
    return k_entryRecords;
  }
  /// Storage for a route of `waypoints` waypoints in every record's pattern route.
  void reservePatternRoutes(std::size_t waypoints) {
    for (EntryRecord& rec : m_records) rec.route.reserve(waypoints);
  }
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
  // The planner that "splineFitted" did not choose (micro-line moves only; the
  // cycle swaps it with m_planner at an entry that chooses it).
  std::unique_ptr<TrajectoryPlannerBase> m_sparePlanner;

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
  /// The cycle's side of an entry: the planner that "splineFitted" chooses (micro-line moves).
  void choosePlanner();

  const char* m_entryJob;
  // The set-up job's state, tagged with the number of its entry.
  std::atomic<std::uint64_t> m_jobStatus{0};
  std::array<EntryRecord, k_entryRecords> m_records;
  // Which records a job holds (its lease travels with the job).
  PtJobSlots m_recordSlots;
  int m_currentRecord = -1;

protected:
  PtBackgroundJob m_job;  // declared last: ends before the planners, the records and the lists go
};

/// The file `name` inside `folder`; names that are empty, absolute or contain ".." are refused.
[[nodiscard]] QzvSt fileInFolder(const std::string& folder, const std::string& name, std::string* path);

}  // namespace qzv

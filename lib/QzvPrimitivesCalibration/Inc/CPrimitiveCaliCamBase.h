#pragma once
// Common base of the camera calibration macros. One run is a fixed dialogue
// with the vision/AI computer's service CaliCamera: a set-up job generates the
// calibration poses and opens the dialogue (enter); then, for every pose, the
// move child goes there, "Hold" settles for "holdTimeLength", and the AI
// computer is asked to take a sample (trigger, cur_index 1 .. total_count);
// finally the result is fetched (getResult) and stored as the camera's
// calibration record; exit is sent when the macro exits, once for every run
// whose set-up job ran (alone without feedback), before any call of a later
// run (see CaliCameraClient). Every rpc is
// handed to the client by a task-pool job, which returns at once, and only
// polled by the cycle; each carries the run (entry) that made it, and a run
// reads only its own calls' outcomes. Each
// entry's set-up job works in a record of its own; an entry or exit only marks
// the earlier run's jobs as unwanted and never waits for them. A refusal (FAULT
// or CRITICAL_FAULT), a failed or timed-out call, a result for another camera
// or calibration type, and a set-up that fails or never ends all end the
// calibration with an error and store nothing. With "ifWaitFeedback" false
// the macro only visits the poses. Waiting cycles allocate nothing.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AICmdCaliCamera.pb.h"
#include "CPrimitiveCartesianMoveBase.h"
#include "CPrimitiveMacro.h"
#include "PerfTestSupport.h"
#include "QzvCoordinate.h"

namespace qzv {

struct CaliCameraClient;

/// What the pose generation of one run starts from, read at its entry.
struct CaliPoseInputs {
  QzvFrame objPose;         // in-hand: the calibration object in the world
  QzvFrame rotationCenter;  // global: the point the object is tilted about
  Eigen::Vector3d rotationShift = Eigen::Vector3d::Zero();  // global, m
  std::int32_t sampleNum = 0;                               // global
};

class CPrimitiveCaliCamBase : public CPrimitiveMacro {
public:
  enum class Stage : std::int32_t {
    ENTER_CALI = 0, MOVE_CHECK, MOVE_CAM, ON_HOLD, WAIT_FOR_RESPONSE, WAIT_FOR_CALI_RESULT, TERMINATE
  };
  static const char* stageName(Stage s);
  /// Longest set-up job and longest wait for a queued post, s of primitive time.
  static constexpr double k_jobTimeout = 30.0;
  /// Runs whose set-up may be on its way at once (a later entry needs a free one).
  static constexpr std::size_t k_setupRecords = 3;

  CPrimitiveCaliCamBase();
  /// Waits (at most 60 s) for the jobs this macro queued.
  ~CPrimitiveCaliCamBase() override;

  /// The macro's init, then the client of the AI computer (see useAiAddress).
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Off the control cycle, between runs: the client of the AI computer at
  /// `address` (host:port; empty: the comm configuration's "ConsoleGrpc"). The
  /// previous client goes once the jobs that still use it have ended.
  QzvSt useAiAddress(const std::string& address);

  /// Fills `poses` from `in` (set-up job; reads nothing else of the macro that an entry writes).
  virtual QzvSt generateCaliPoses(const CaliPoseInputs& in, std::vector<QzvCoordinate>* poses) const = 0;
  /// The link the result is expressed in.
  virtual std::string getParentLinkName() const = 0;
  /// Checks the robot's camera configuration for this camera.
  virtual QzvSt checkParentLink() const = 0;
  /// Finds the move child (of the subclass's move class) and sets its goal tolerances.
  virtual QzvSt findMovePrimitive() = 0;

  /// Queues the record writer of the result.
  QzvSt saveCamCaliResult(const QzvFrame& poseInLink, const std::string& camId, std::int32_t camIndex);
  static QzvSt writeToCaliFile(const std::string& dir, const std::string& name, const std::string& camId,
                               const std::string& parentLink, const QzvFrame& pose);

  /// A pose as text for the log (position, m; Euler angles ZYX, rad), made in `buf` without allocating.
  using PoseTextBuf = std::array<char, 160>;
  static std::string_view poseText(const QzvFrame& pose, PoseTextBuf& buf);

  /// The poses of the current run (empty until its set-up has made them).
  const std::vector<QzvCoordinate>& caliPoses() const;
  CaliPoseInputs m_poseInputs;  // of the next entry, read by updateInputParams
  std::size_t m_nextPose = 0;  // poses before it have been consumed
  std::int32_t m_totalPoseNum = 0;
  std::int32_t m_poseIndex = 0;
  Stage m_motionStage = Stage::ENTER_CALI;
  bool m_ifWaitFeedback = false;
  double m_holdTimeLength = 0.0;
  double m_timeEnterHold = 0.0;
  CPrimitiveCartesianMoveBase* m_movePrimitive = nullptr;
  std::string m_moveName;
  proto_ai_cmds::CaliType m_caliType = proto_ai_cmds::TYPE_INHAND;
  std::int32_t m_camIndex = 8;
  std::string m_camIdName;
  std::string m_caliFilePrefix = "cali_";
  std::int32_t m_cycleCounter = 0;
  std::shared_ptr<CaliCameraClient> m_client;  // made at init, replaced by useAiAddress only

  /// The current run's set-up has made its poses (and posted enter).
  bool caliPosesReady() const;
  /// The current run's set-up failed.
  bool setupFailed() const;
  /// The current run (1, 2, ... one per entry).
  std::uint32_t run() const { return m_run; }

protected:
  /// Ends the runs and waits (at most 60 s) for the jobs this macro queued. Each concrete
  /// camera calibration calls it first in its destructor: a job may still call the
  /// subclass's operations (its poses, its parent link), so the subclass must outlive it.
  void retireJobs();

  /// Reads "camId": the name, its index among CAMID_0 .. CAMID_7 (others are refused) and the file name.
  QzvSt readCamId();
  /// Ends the calibration: reported, terminated, the plan sees the failure.
  QzvSt fail(std::string_view what);

private:
  // Set-up of one run: what its entry gave, what its job makes. Claimed by the
  // entry while no job holds it (busy), filled by that run's job only; the
  // cycle reads the poses once `outcome` names its run as ready.
  struct SetupRecord {
    std::atomic<bool> busy{false};
    std::uint32_t run = 0;
    CaliPoseInputs inputs;
    bool waitFeedback = false;
    proto_ai_cmds::CaliType caliType = proto_ai_cmds::TYPE_INHAND;
    std::string camId;
    std::vector<QzvCoordinate> poses;
    // run << 2 | k_setup*; shared with the client, which marks the run ready once its enter is posted
    std::shared_ptr<std::atomic<std::uint64_t>> outcome;
  };
  // One trigger's values, taken on the cycle, sent by its job.
  struct TriggerRecord {
    std::atomic<bool> busy{false};
    std::uint32_t run = 0;
    std::int32_t total = 0, index = 0;
    QzvFrame cam, endLink, tcp;
    double time = 0.0;
  };
  // One result to store, written by its job.
  struct ResultRecord {
    std::atomic<bool> busy{false};
    std::string name, camId;
    QzvFrame pose;
  };
  static constexpr std::uint64_t k_setupReady = 1, k_setupFailed = 2;
  static constexpr std::size_t k_nameRoom = 32;  // characters of a camera id or record name kept in place

  QzvSt setupJob(SetupRecord& rec, CaliCameraClient& client);
  QzvSt postTrigger(const QzvStateSet& states);
  QzvSt postGetResult();
  QzvSt checkFailedCalls();
  QzvSt finishResult();
  std::uint64_t setupOutcome() const;
  /// The run whose jobs may still post (0: none, after exit); read by the jobs.
  bool live(std::uint32_t run) const { return m_liveRun->load(std::memory_order_acquire) == run; }

  std::array<SetupRecord, k_setupRecords> m_setups;
  std::array<TriggerRecord, 3> m_triggers;  // one being sent, one still held by its ended job, one spare
  std::array<ResultRecord, 2> m_results;
  SetupRecord* m_setup = nullptr;  // the current run's
  std::uint32_t m_run = 0;         // the control thread's
  // Shared with the client, which sends a run's calls only while it names the run.
  std::shared_ptr<std::atomic<std::uint32_t>> m_liveRun = std::make_shared<std::atomic<std::uint32_t>>(0);
  double m_stageTime = 0.0;  // primitive time at which the current wait began
  PerfJobTracker m_jobs;     // last: destroyed first, it waits for the jobs
};

}  // namespace qzv

#pragma once
// Common base of the camera calibration macros. One run is a fixed dialogue
// with the vision/AI computer's service CaliCamera: a set-up job generates the
// calibration poses and opens the dialogue (enter); then, for every pose, the
// move child goes there, "Hold" settles for "holdTimeLength", and the AI
// computer is asked to take a sample (trigger, cur_index 1 .. total_count);
// finally the result is fetched (getResult) and stored as the camera's
// calibration record; exit is always sent when the macro exits. Every rpc is
// posted from a task-pool job and only polled by the cycle. A refusal (FAULT
// or CRITICAL_FAULT), a failed or timed-out call, a result for another camera
// or calibration type, and a set-up that fails or never ends all end the
// calibration with an error and store nothing. With "ifWaitFeedback" false
// the macro only visits the poses. Waiting cycles allocate nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AICmdCaliCamera.pb.h"
#include "CPrimitiveCartesianMoveBase.h"
#include "CPrimitiveMacro.h"
#include "QzvCoordinate.h"

namespace qzv {

struct CaliCameraClient;

class CPrimitiveCaliCamBase : public CPrimitiveMacro {
public:
  enum class Stage : std::int32_t {
    ENTER_CALI = 0, MOVE_CHECK, MOVE_CAM, ON_HOLD, WAIT_FOR_RESPONSE, WAIT_FOR_CALI_RESULT, TERMINATE
  };
  static const char* stageName(Stage s);
  /// Longest set-up job and longest wait for a queued post, s of primitive time.
  static constexpr double k_jobTimeout = 30.0;

  CPrimitiveCaliCamBase();
  /// Waits (at most 10 s) for a set-up job still running on this macro.
  ~CPrimitiveCaliCamBase() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Fills m_caliPoses (set-up job).
  virtual QzvSt generateCaliPoses() = 0;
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
  /// The AI computer's endpoint: the comm configuration's "ConsoleGrpc" unless set here.
  std::string m_aiAddress;

  std::vector<QzvCoordinate> m_caliPoses;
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
  std::shared_ptr<CaliCameraClient> m_client;

  bool caliPosesReady() const { return m_caliPosesReady.load(std::memory_order_acquire); }
  bool setupFailed() const { return m_setupFailed.load(std::memory_order_acquire); }

protected:
  /// Reads "camId": the name, its index among CAMID_0 .. CAMID_7 (others are refused) and the file name.
  QzvSt readCamId();
  /// Ends the calibration: reported, terminated, the plan sees the failure.
  QzvSt fail(std::string_view what);

private:
  QzvSt setupJob();
  QzvSt postTrigger(const QzvStateSet& states);
  QzvSt postGetResult();
  QzvSt checkFailedCalls();
  QzvSt finishResult();

  std::atomic<bool> m_caliPosesReady{false};
  std::atomic<bool> m_setupFailed{false};
  std::atomic<int> m_jobsRunning{0};
  int m_triggerPostsExpected = 0;
  int m_resultPostsExpected = 0;
  double m_stageTime = 0.0;  // primitive time at which the current wait began
};

}  // namespace qzv

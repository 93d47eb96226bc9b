#pragma once
// The Zarnik differential-drive platform ("TOOL_MOBILEPLATFORM_ZARNIK"): two
// driven wheels, each turned by a CiA 402 servo drive on its own serial line.
// The step turns "targetLinearVel" (m/s) and "targetAngularVel" (rad/s) into
// the two wheel speeds; a worker ("ZarnikMobilePlatform-MobilePlatform")
// writes them to the drives. The step publishes one command record, the
// worker one report per iteration. A drive that misses "linkMissedReplies"
// replies in a row (default 3) or whose last good reply is older than
// "linkStaleMs" (default 150 ms), or a worker that has ended, is a fault of
// the platform: the worker then commands both wheels to rest, the step
// reports the fault to the robot interface and, when the state set has a
// "state" parameter, publishes "MOBILEPLATFORM_ERROR" there.
//
// Drive frames (10 bytes both ways): node 01, command byte (2F/2B/23 write 1,
// 2 or 4 bytes, 40 read; replies 60 acknowledged, 43/4B/4F read data, 80
// refused), object index low byte first, sub-index, four data bytes least
// significant first, and a checksum that makes the ten bytes sum to 0 mod 256.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "DeviceWorker.h"
#include "MobilePlatformBase.h"
#include "QzvDeviceLink.h"
#include "SerialPortComm.h"

namespace qzv {

// One wheel drive (also the linear rail's drive) on its serial line.
class MobilePlatformZarnikServo {
public:
  using Frame = std::array<std::uint8_t, 10>;
  static constexpr Frame k_initServoWorkModeCmd = {0x01, 0x2F, 0x60, 0x60, 0x00, 0x03, 0x00, 0x00, 0x00, 0x0D};
  static constexpr Frame k_initControlWordCmd = {0x01, 0x2B, 0x40, 0x60, 0x00, 0x06, 0x00, 0x00, 0x00, 0x2E};
  static constexpr Frame k_initServoControlCmd = {0x01, 0x2B, 0x40, 0x60, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x25};
  static constexpr Frame k_readServoStatusCmd = {0x01, 0x40, 0x6C, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF3};
  // Drive value of 3000 rpm, the largest speed sent.
  static constexpr std::int32_t k_maxVelocityValue = 8192000;
  // How long a frame waits for its reply.
  static constexpr int k_replyWaitMs = 30;
  // Pause after each start-up frame.
  static constexpr int k_initPauseMs = 300;

  MobilePlatformZarnikServo(const double& wheelRadius, const double& reductionRatio);
  // Closes the serial line.
  virtual ~MobilePlatformZarnikServo();
  MobilePlatformZarnikServo(const MobilePlatformZarnikServo&) = delete;
  MobilePlatformZarnikServo& operator=(const MobilePlatformZarnikServo&) = delete;

  // What became of one frame's reply.
  enum class Reply {
    Acknowledged,  // a whole reply: checksum right, node 01, object echoed, the command's answer
    Silent,        // nothing within the reply wait
    Garbled,       // too short, wrong checksum, wrong node or another object's echo
    Refused,       // 0x80
    Unexpected,    // a whole reply with a command byte that answers nothing of ours
  };

  // Opens the line (raw, 8N1, non-blocking reads bounded by select) and
  // switches the drive into velocity mode and enables it.
  QzvSt init(const std::string& portName, int baudrate);
  // Wheel surface speed, m/s; *acknowledged (when given) tells whether the
  // drive acknowledged the frame.
  QzvSt setVelocity(double velocity, bool* acknowledged = nullptr);
  // Writes one frame and checks the reply that comes within the reply wait.
  // A silent or garbled reply is counted as a missed reply (the caller's
  // link decides when that is a fault) and passes; 0x80 refuses, any other
  // answer is an error.
  QzvSt writeServo(const Frame& frame, Reply* reply = nullptr) const;
  // The same exchange, returning what became of the reply.
  Reply exchange(const Frame& frame) const;
  // The reply a frame must get, from its bytes alone.
  static Reply checkReply(const Frame& request, const std::uint8_t* reply, std::size_t length);
  // Drive velocity value for a wheel speed in m/s.
  QzvSt velToEncoderNum(double velocity, std::int32_t* value) const;
  // The checksum byte over bytes 0 to 8.
  static QzvSt checkLRC(const Frame& frame, std::uint8_t* checksum);
  // The velocity frame for a drive value.
  static Frame velocityFrame(std::int32_t value);
  // Time of the start-up pauses (tests shorten it).
  void setInitPause(int ms) { m_initPauseMs = ms; }

  std::int32_t lastValue() const { return m_lastValue.load(); }
  // Frames in a row that met no good reply (silent or garbled).
  int silentReplies() const { return m_silent.load(); }
  // Steady-clock time (ns) of the last acknowledged frame; 0: none yet.
  std::int64_t lastGoodNs() const { return m_lastGoodNs.load(); }
  const std::string& portName() const { return m_portName; }

private:
  std::string m_portName;
  int m_baudrate = 0;
  double m_wheelRadius;
  double m_reductionRatio;
  int m_initPauseMs = k_initPauseMs;
  std::unique_ptr<SerialPortComm> m_port;
  std::atomic<std::int32_t> m_lastValue{0};
  mutable std::atomic<int> m_silent{0};
  mutable std::atomic<std::int64_t> m_lastGoodNs{0};
  mutable std::mutex m_lock;  // one frame exchange at a time (never taken by the control cycle)
};

class MobilePlatformZarnik : public MobilePlatformBase {
public:
  static constexpr double k_reductionRatio = 20.0;
  static constexpr double k_maxWheelVel = 0.3;  // m/s
  // Default age bound of the drives' last good reply: one worker iteration
  // waits up to two reply waits, so 100 ms would fault a drive that is merely
  // slow once; four reply waits (plus margin) are allowed.
  static constexpr int k_defaultStaleMs = 150;
  static const std::string k_targetLinearVel, k_targetAngularVel, k_state, k_textOk, k_textError;

  MobilePlatformZarnik() = default;
  // Stops and joins the worker before the drives (and their lines) go.
  ~MobilePlatformZarnik() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  QzvSt setupConnection(const std::string& portName);
  // "left" or "right", m/s.
  QzvSt sendWheelVelocity(const std::string& wheel, double velocity);

  double leftWheelVelocity() const { return m_command.load().left; }
  double rightWheelVelocity() const { return m_command.load().right; }
  double axisLength() const { return m_axisLength; }
  bool workerEnded() const { return m_link.load().ended; }
  const MobilePlatformZarnikServo* servo(const std::string& port) const;
  // Start-up pause of the drives set up from now on (tests shorten it).
  void setServoInitPause(int ms) { m_servoInitPauseMs = ms; }
  const LinkLimits& linkLimits() const { return m_limits; }

  // The control cycle's command to the worker.
  struct WheelCommand {
    double left = 0.0, right = 0.0;  // m/s
  };
  // What the worker sent in its last iteration.
  struct WheelState {
    std::int32_t leftValue = 0, rightValue = 0;  // drive units
    bool resting = false;                        // zero sent because a drive could not be trusted
  };
  using Report = LinkReport<WheelState>;
  Report linkReport() const { return m_link.load(); }

private:
  void threadVelControl();
  // One drive's part of the worker's report.
  void account(const MobilePlatformZarnikServo& drive, std::uint32_t* missed, std::int64_t* lastGood) const;

  int m_servoBaudrate = 0;
  std::string m_leftPort, m_rightPort;
  double m_axisLength = 0.0, m_wheelRadius = 0.0;
  int m_servoInitPauseMs = MobilePlatformZarnikServo::k_initPauseMs;
  std::unordered_map<std::string, std::unique_ptr<MobilePlatformZarnikServo>> m_servos;
  MobilePlatformZarnikServo* m_left = nullptr;   // in m_servos
  MobilePlatformZarnikServo* m_right = nullptr;  // in m_servos
  LinkLimits m_limits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs};
  LinkRecord<WheelCommand> m_command;  // written by the control cycle only
  LinkRecord<Report> m_link;           // written by the worker only
  Report m_lastReport;                 // control cycle only: the newest whole report taken
  DeviceWorker m_worker;
};

}  // namespace qzv

#pragma once
// The Zarnik differential-drive platform ("TOOL_MOBILEPLATFORM_ZARNIK"): two
// driven wheels, each turned by a CiA 402 servo drive on its own serial line.
// The step turns "targetLinearVel" (m/s) and "targetAngularVel" (rad/s) into
// the two wheel speeds; a worker ("ZarnikMobilePlatform-MobilePlatform")
// writes them to the drives.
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

  // Opens the line (raw, 8N1, non-blocking reads bounded by select) and
  // switches the drive into velocity mode and enables it.
  QzvSt init(const std::string& portName, int baudrate);
  // Wheel surface speed, m/s.
  QzvSt setVelocity(double velocity);
  // Writes one frame and checks the reply that comes within the reply wait:
  // none is accepted (and counted), 0x60 acknowledges, 0x80 refuses, anything
  // else is an error.
  QzvSt writeServo(const Frame& frame) const;
  // Drive velocity value for a wheel speed in m/s.
  QzvSt velToEncoderNum(double velocity, std::int32_t* value) const;
  // The checksum byte over bytes 0 to 8.
  static QzvSt checkLRC(const Frame& frame, std::uint8_t* checksum);
  // The velocity frame for a drive value.
  static Frame velocityFrame(std::int32_t value);
  // Time of the start-up pauses (tests shorten it).
  void setInitPause(int ms) { m_initPauseMs = ms; }

  std::int32_t lastValue() const { return m_lastValue.load(); }
  // Frames in a row that met no reply.
  int silentReplies() const { return m_silent.load(); }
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
  mutable std::mutex m_lock;  // one frame exchange at a time
};

class MobilePlatformZarnik : public MobilePlatformBase {
public:
  static constexpr double k_reductionRatio = 20.0;
  static constexpr double k_maxWheelVel = 0.3;  // m/s
  static const std::string k_targetLinearVel, k_targetAngularVel;

  MobilePlatformZarnik() = default;
  // Stops and joins the worker before the drives (and their lines) go.
  ~MobilePlatformZarnik() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  QzvSt setupConnection(const std::string& portName);
  // "left" or "right", m/s.
  QzvSt sendWheelVelocity(const std::string& wheel, double velocity);

  double leftWheelVelocity() const { return m_leftVel.load(); }
  double rightWheelVelocity() const { return m_rightVel.load(); }
  double axisLength() const { return m_axisLength; }
  bool workerEnded() const { return m_workerEnded.load(); }
  const MobilePlatformZarnikServo* servo(const std::string& port) const;
  // Start-up pause of the drives set up from now on (tests shorten it).
  void setServoInitPause(int ms) { m_servoInitPauseMs = ms; }

private:
  void threadVelControl();

  int m_servoBaudrate = 0;
  std::string m_leftPort, m_rightPort;
  double m_axisLength = 0.0, m_wheelRadius = 0.0;
  int m_servoInitPauseMs = MobilePlatformZarnikServo::k_initPauseMs;
  std::unordered_map<std::string, std::unique_ptr<MobilePlatformZarnikServo>> m_servos;
  std::atomic<double> m_targetLinearVel{0.0}, m_targetAngularVel{0.0};
  std::atomic<double> m_leftVel{0.0}, m_rightVel{0.0};
  std::atomic<bool> m_workerEnded{false};
  DeviceWorker m_worker;
};

}  // namespace qzv

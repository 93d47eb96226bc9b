#pragma once
// The Seer mobile platform over Modbus TCP ("TOOL_MOBILEPLATFORM_SEER"). The
// command side gives target poses (x, y, heading) in "targetPose"; a worker
// ("SeerMobilePlatform-MobilePlatform", 1 ms) reads the vehicle's pose and
// hold input, runs the two-phase go-to-pose law (drive to the position, then
// turn to the heading) and writes the velocity command. In a simulated robot
// the same law drives a unicycle model inside the control cycle.
//
// The worker alone decodes the vehicle and sets the motion flags; it publishes
// one report per iteration (pose, flags, time of the last good reply, replies
// missed in a row) that the step publishes whole. An iteration whose reply
// failed sends a zero command (nothing drives on a pose that was not read). A
// vehicle that misses "linkMissedReplies" replies in a row (default 3), whose
// last good reply is older than "linkStaleMs" (default 300 ms) or whose worker
// has ended is a fault of the device, raised through the robot interface.
//
// Registers (unit "slaveId", floats low word first): input registers 0-5 the
// pose x, y, heading; discrete input 1 the hold input; holding registers 4-9
// the commanded forward, sideways and rotational velocity.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "DeviceWorker.h"
#include "MobilePlatformBase.h"
#include "ModbusMaster.h"
#include "QzvDeviceLink.h"
#include "ParamData.h"

namespace qzv {

class MobilePlatformSeer : public MobilePlatformBase {
public:
  static constexpr const char* k_modbusMasterType = "MODBUS_TCP";
  static constexpr std::uint16_t k_poseRegister = 0;
  static constexpr std::uint16_t k_holdInput = 1;
  static constexpr std::uint16_t k_commandRegister = 4;
  // Bound of the connection attempt.
  static constexpr int k_responseTimeoutMs = 6000;
  // Bound of every reply once connected (no longer than the link's age bound).
  static constexpr int k_replyWaitBoundMs = 300;
  // Consecutive failures of one direction that end the worker.
  static constexpr int k_maxFailures = 30;
  static const std::string k_textOk, k_textError;
  static const std::string k_targetPose, k_state, k_moving, k_reachedTarget, k_curPose;

  MobilePlatformSeer() = default;
  // Stops and joins the worker before the master goes.
  ~MobilePlatformSeer() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // One evaluation of the go-to-pose law on the current pose and target
  // (worker, or the control cycle in simulation). Zero command without an
  // active target, with the hold input set or on a non-finite pose.
  void computeCommand();
  // Clamps the commanded velocities to their limits (stored back) and encodes
  // them into the six command registers.
  QzvSt cmdToRegs(unsigned short* regs);
  // Pose and flags from the six status registers.
  void updateStates(const unsigned short* regs);
  // Flags from the commanded velocities and the hold input.
  void updateFlags();
  // One control cycle of the simulated platform (time step 0.001 s).
  QzvSt controlSimulatedMobilePlatform();
  // Clears the target, the current pose and the motion flags.
  void resetState();

  bool connected() const { return m_connected.load(); }
  bool workerEnded() const { return m_workerEnded.load(); }
  bool positionReached() const { return m_positionReached.load(); }
  const std::string& stateText() const;

  static constexpr int k_defaultStaleMs = 300;
  // What the worker decoded in one iteration.
  struct VehicleState {
    double x = 0.0, y = 0.0, heading = 0.0;
    bool moving = false, reachedTarget = false;
  };
  using Report = LinkReport<VehicleState>;
  Report linkReport() const { return m_link.load(); }

private:
  QzvSt connect();
  // Reads the pose registers into regs and the hold input; *got tells whether
  // both replies came (regs are left alone otherwise).
  QzvSt recvRegs(unsigned short* regs, bool* got = nullptr);
  void publishReport(bool got);
  // The three floats of the pose registers are numbers.
  bool poseFinite(const unsigned short* regs) const;
  QzvSt sendRegs(const unsigned short* regs);
  QzvSt revState();
  QzvSt sendCmd();
  void threadMobilePlatform();
  // The commanded velocities clamped to their limits, stored back.
  void clampCommand(double* vx, double* vy, double* rot);

  std::string m_ipAddress;
  int m_port = 0;
  int m_slaveId = 0;

  std::unique_ptr<ModbusMasterBase> m_master;  // the worker's only, once started
  std::array<unsigned short, 6> m_cmdRegs{};
  std::array<unsigned short, 6> m_stateRegs{};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_positionReached{false};
  std::uint64_t m_latchTarget = 0;  // the motion the position latch belongs to
  int m_recvFailures = 0, m_sendFailures = 0;
  ParamVector3d m_cmdTarget = ParamVector3d::Zero();  // control cycle only
  int m_lawPhase = -1;  // last phase reported by the law
  std::atomic<bool> m_workerEnded{false};
  bool m_poseFresh = false;  // worker only: this iteration's reply came
  LinkLimits m_limits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs};
  Report m_report;            // the worker's (and start-up's)
  LinkRecord<Report> m_link;  // written by the worker (and start-up) only
  Report m_lastReport;        // control cycle only
  DeviceWorker m_worker;
};

}  // namespace qzv

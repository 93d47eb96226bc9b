#pragma once
// The linear rail ("TOOL_LINEARRAIL"): a linear axis moved by one servo drive
// of the platform wheels' kind, without position feedback. A command
// "targetPos" is a relative distance, run open loop: a worker ("Linear rail",
// 1 ms) streams a trapezoidal (or, for short moves, triangular) velocity
// profile to the drive and integrates the commanded velocity until the
// travelled distance is within "distTolerance" of the target. The
// acceleration phase lasts a whole number of 30 ms steps.
//
// Between the control cycle and the worker: the move request (target and a
// request number) and the flags pass as whole values (atomics). A finished
// move keeps "reachedTargetPos" true until the next move starts; the stored
// target stays, so a command that keeps the same distance does not move the
// rail again (a command of 0 clears it, so the same distance can follow).
//
// The rail knows where it is only from what the drive acknowledged: a frame
// without a good reply does not advance the profile, and a drive that misses
// "linkMissedReplies" replies in a row (default 3) or whose last good reply is
// older than "linkStaleMs" (default 100 ms) during a move aborts that move
// (velocity 0 is sent, the target is never reported reached) and is a fault
// of the rail, raised through the robot interface; so is a worker that ended.
// The worker's report on its drive passes as one record.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "DeviceWorker.h"
#include "MobilePlatformZarnik.h"
#include "QzvDeviceLink.h"
#include "RobotDevices.h"

namespace qzv {

class LinearRail : public QzvDeviceBase {
public:
  static constexpr double k_profileStep = 0.03;  // s
  static constexpr double k_maxVelocity = 1.0;   // m/s refused above
  static constexpr double k_minTarget = 1e-9;
  // While idle, a drive that missed its replies is asked to rest this often (ms).
  static constexpr int k_probeMs = 100;
  static const std::string k_textOk, k_textError;
  static const std::string k_targetPos, k_state, k_reachedTargetPos;

  // The worker's report on its drive.
  struct DriveState {
    std::int32_t value = 0;  // last drive value sent
    bool moving = false;     // a move was under way when it was sent
  };
  using Report = LinkReport<DriveState>;

  // The planned profile of one move.
  struct Profile {
    bool trapezoid = false;
    double acceleration = 0.0;
    double t1 = 0.0, t2 = 0.0, t3 = 0.0;
  };

  LinearRail() = default;
  // Stops and joins the worker before the drive goes.
  ~LinearRail() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  // The same set-up without a configuration.
  QzvSt init(const std::string& port, int baudrate, double wheelRadius, double reductionRatio, double maxVel,
             double maxAcc, double distTolerance);
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // Starts a move of distance x unless one is active, x is (near) zero or
  // equals the stored target.
  void setTargetPos(double x);
  // The profile of a move of distance |distance| under the limits.
  static Profile planProfile(double distance, double maxVel, double maxAcc);
  // Plans the profile of the move being served (worker side).
  void modifyActualAcceleration();
  // Seconds since the last call (the worker's profile step), the time kept.
  double getDriveInterval();
  // Profile velocity (magnitude) at time t.
  static double profileVelocity(const Profile& p, double t);
  QzvSt sendVelocity(double velocity);
  QzvSt softStop() { return sendVelocity(0.0); }
  // One profile step, dt seconds after the last one (the worker's, or a
  // caller's of its own on a simulated rail); a new move starts its profile
  // at time 0.
  void computeCmdVelocity(double dt);
  void updateStates();

  const Profile& profile() const { return m_profile; }  // worker side
  double target() const { return m_target.load(); }
  double travelled() const { return m_travelled.load(); }
  double cmdVelocity() const { return m_cmdVelocity.load(); }
  bool moving() const { return m_moving.load(); }
  bool reached() const { return m_reached.load(); }
  bool running() const { return m_running.load(); }
  const std::string& stateText() const { return *m_stateText.load(); }
  const MobilePlatformZarnikServo* drive() const { return m_drive.get(); }
  // Start-up pause of the drive set up from now on (tests shorten it).
  void setDriveInitPause(int ms) { m_driveInitPauseMs = ms; }
  Report linkReport() const { return m_link.load(); }
  const LinkLimits& linkLimits() const { return m_limits; }

private:
  QzvSt setupConnection(const std::string& port, int baudrate);
  QzvSt start(const std::string& port, int baudrate);
  void threadVelControl();
  // The report after an exchange with the drive.
  void publishReport(bool ended);

  double m_wheelRadius = 0.0, m_reductionRatio = 0.0;
  double m_maxVel = 0.0, m_maxAcc = 0.0, m_distTolerance = 0.0;
  int m_driveInitPauseMs = MobilePlatformZarnikServo::k_initPauseMs;
  std::unique_ptr<MobilePlatformZarnikServo> m_drive;
  // Control cycle -> worker: a move of m_target is requested under a new number.
  std::atomic<double> m_target{0.0};
  std::atomic<std::uint64_t> m_request{0};
  std::uint64_t m_served = 0;  // worker only
  // Worker -> control cycle.
  std::atomic<double> m_travelled{0.0};
  std::atomic<double> m_cmdVelocity{0.0};
  std::atomic<bool> m_moving{false}, m_reached{false}, m_running{false};
  std::atomic<const std::string*> m_stateText{&k_textOk};
  // Worker only: the profile and its time.
  Profile m_profile;
  double m_time = 0.0;
  double m_signedTarget = 0.0;
  bool m_driveAcked = true;
  std::chrono::steady_clock::time_point m_lastDriveTime{};  // worker only  // worker only: the drive acknowledged the last frame
  LinkLimits m_limits;
  Report m_report;                  // worker only
  LinkRecord<Report> m_link;        // written by the worker only
  Report m_lastReport;              // control cycle only
  DeviceWorker m_worker;
};

}  // namespace qzv

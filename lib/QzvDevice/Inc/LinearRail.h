#pragma once
// The linear rail ("TOOL_LINEARRAIL"): a linear axis moved by one servo drive
// of the platform wheels' kind, without position feedback. A command
// "targetPos" is a relative distance, run open loop: a worker ("Linear rail",
// 1 ms) streams a trapezoidal (or, for short moves, triangular) velocity
// profile to the drive and integrates the commanded velocity until the
// travelled distance is within "distTolerance" of the target. The
// acceleration phase lasts a whole number of 30 ms steps.
//
// Between the control cycle and the worker: one record each way, each with one
// writer (QzvDeviceLink.h). The cycle writes the command (a move of a target
// under a new request number), the worker its report (the request it serves,
// its target, travelled distance, velocity, the last request it finished and
// whether that one reached its target, with the drive's link). A move is
// active from its request until the worker reports it finished. A finished
// move keeps "reachedTargetPos" true until the next move starts; the stored
// target stays, so a command that keeps the same distance does not move the
// rail again (a command of 0 clears it, so the same distance can follow).
//
// The rail knows where it is only from what the drive acknowledged: a frame
// without a good reply does not advance the profile, and a drive that misses
// "linkMissedReplies" replies in a row (default 3) or whose last good reply is
// older than "linkStaleMs" (default 100 ms; counted from the move's start at
// the earliest, since a rail at rest exchanges nothing) during a move aborts that move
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

  // The cycle's command: a move of `target` metres asked for under `request`
  // (1, 2, ...; 0: none yet).
  struct Command {
    std::uint64_t request = 0;
    double target = 0.0;
  };
  // The worker's report on its drive and on the move it serves.
  struct DriveState {
    std::int32_t value = 0;     // last drive value sent
    bool moving = false;        // the move `request` is under way
    bool reached = false;       // the move `finished` ended within tolerance of its target
    std::uint64_t request = 0;  // the request of the move taken last
    std::uint64_t finished = 0; // the last request whose move has ended (reached or aborted)
    double target = 0.0;        // signed target of the move `request`
    double travelled = 0.0;     // distance integrated for the move `request`
    double cmdVelocity = 0.0;   // velocity last computed
    bool lost = false;          // a move was aborted on a lost drive: lost until the drive answers again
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
  // equals the stored target (control cycle side).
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
  // caller's of its own on a simulated rail, whose report it publishes); a
  // new move is taken from the command and starts its profile at time 0.
  void computeCmdVelocity(double dt);
  void updateStates();

  const Profile& profile() const { return m_profile; }  // worker side
  // The stored target (control cycle side).
  double target() const { return m_storedTarget; }
  // From the newest command and report (any thread).
  double travelled() const;
  double cmdVelocity() const { return m_link.load().state.cmdVelocity; }
  bool moving() const;
  bool reached() const;
  bool running() const { return m_running.load(); }
  const std::string& stateText() const { return *m_stateText.load(); }
  const MobilePlatformZarnikServo* drive() const { return m_drive.get(); }
  // Start-up pause of the drive set up from now on (tests shorten it).
  void setDriveInitPause(int ms) { m_driveInitPauseMs = ms; }
  Report linkReport() const { return m_link.load(); }
  Command command() const { return m_command.load(); }
  const LinkLimits& linkLimits() const { return m_limits; }

private:
  QzvSt setupConnection(const std::string& port, int baudrate);
  QzvSt start(const std::string& port, int baudrate);
  void threadVelControl();
  // The report after an exchange with the drive (worker side).
  void publishReport(bool ended);
  // Takes a new request from the command record when no move is under way;
  // true when a move starts (worker side).
  bool takeCommand();
  // One profile step of the move under way (worker side).
  void stepProfile(double dt);
  // Ends the move under way, within tolerance of its target or not (worker side).
  void finishMove(bool reached);
  // What a report says of the newest command (control cycle side).
  static bool movingIn(const Report& r, const Command& c) { return c.request != r.state.finished; }
  static bool reachedIn(const Report& r, const Command& c) {
    return c.request != 0 && c.request == r.state.finished && r.state.reached;
  }

  double m_wheelRadius = 0.0, m_reductionRatio = 0.0;
  double m_maxVel = 0.0, m_maxAcc = 0.0, m_distTolerance = 0.0;
  int m_driveInitPauseMs = MobilePlatformZarnikServo::k_initPauseMs;
  std::unique_ptr<MobilePlatformZarnikServo> m_drive;
  bool m_hasWorker = false;  // set before the worker starts
  // Control cycle -> worker: written by the control cycle only.
  LinkRecord<Command> m_command;
  std::uint64_t m_requested = 0;  // control cycle only: the last request made
  double m_storedTarget = 0.0;    // control cycle only
  Report m_lastReport;            // control cycle only: the last report taken
  // Worker -> control cycle: written by the worker only.
  LinkRecord<Report> m_link;
  std::atomic<bool> m_running{false};
  std::atomic<const std::string*> m_stateText{&k_textOk};  // the control cycle's
  // Worker only: the report being made, the profile and its time.
  Report m_report;
  Profile m_profile;
  double m_time = 0.0;
  std::int64_t m_moveStartNs = 0;  // steady-clock time the move under way was taken
  std::int64_t m_lostGoodNs = 0;   // the drive's last good reply when a move was aborted on it
  bool m_driveAcked = true;  // the drive acknowledged the last frame
  std::chrono::steady_clock::time_point m_lastDriveTime{};
  LinkLimits m_limits;
  DeviceWorker m_worker;
};

}  // namespace qzv

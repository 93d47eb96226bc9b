#pragma once
// The common base of the grippers: configured limits, the latest command
// targets and the decoded status each gripper publishes. The targets pass from
// the control cycle to a gripper's worker as one record written by the cycle
// alone (the worker clamps its own copy; it never writes the cycle's back);
// the decoded status passes as whole values. The base also owns the worker that does a gripper's bus traffic:
// its stop flag, its fixed-rate loop and the waits that a stop cuts short.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "DeviceWorker.h"
#include "QzvDeviceLink.h"
#include "RobotDevices.h"

namespace qzv {

class GripperBase : public QzvDeviceBase {
public:
  // Command parameters read every cycle.
  static const std::string k_targetForce, k_targetWidth, k_targetVel;
  // State parameters written every cycle.
  static const std::string k_state, k_width, k_reachedForce, k_reachedWidth, k_moving, k_desiredWidth, k_current;

  // Stores the arguments and reads "maxWidth", "minWidth", "maxVel", "minVel",
  // "maxForce", "minForce"; the first one missing fails.
  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;

  double maxWidth() const { return m_maxWidth; }
  double minWidth() const { return m_minWidth; }
  bool workerRunning() const { return m_workerRunning.load(); }

protected:
  // The state texts a gripper publishes.
  static const std::string k_textOk, k_textError;

  // The serial link of a gripper: "commQnx" and "baudrate"; drive is false on a
  // simulated robot without "enableInSimulator" (the finger model answers then).
  struct SerialLink {
    bool drive = false;
    std::string port;
    int baudrate = 0;
  };
  // GripperBase::init, then the serial link after "enableInSimulator".
  QzvSt initSerial(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated, SerialLink* link);
  // A serial gripper g (a friend of this base) on its link: when the link is
  // driven, g.initComm opens it, g.initialize initialises the gripper and
  // g.threadGripper runs as the worker.
  template <typename G>
  static QzvSt startSerial(G& g, const SerialLink& link) {
    return g.startDriving(
        link.drive,
        [&] {
          const QzvSt st = g.initComm(link.port, link.baudrate);
          return st != QZV_OK ? st : g.initialize();
        },
        [&g] { g.threadGripper(); });
  }

  // Reads "targetForce" and "targetWidth" (and "targetVel" when withVel) of the
  // command and stores them; nothing is stored when one is missing.
  QzvSt readTargets(const ParamSet& cmd, bool withVel);

  // The command targets (current and mode are the Zarnik gripper's).
  struct Targets {
    double force = 0.0, width = 0.0, vel = 0.0, current = 0.0;
    int mode = 0;
  };
  // The control cycle's side: stores and publishes a whole set of targets.
  void setTargets(const Targets& t) {
    m_cycleTargets = t;
    m_targetRecord.publish(t);
  }
  const Targets& cycleTargets() const { return m_cycleTargets; }
  // The worker's side: takes the newest whole targets into its own copy (the
  // copy it had stays when a write was under way on every try) and returns it.
  Targets& takeTargets() {
    (void)m_targetRecord.read(&m_workerTargets);
    return m_workerTargets;
  }
  // The worker's copy as last taken (and clamped by it).
  Targets& workerTargets() { return m_workerTargets; }
  // Both sides' targets at construction.
  void initTargets(const Targets& t) {
    setTargets(t);
    m_workerTargets = t;
  }

  // Moves the modelled fingers one cycle (1 ms) towards target at the commanded
  // speed; true when they are there (within 1 mm, then exactly on it).
  bool moveModelledFingers(double target) {
    const double vel = std::fabs(m_cycleTargets.vel);
    const double width = m_width.load();
    m_desiredWidth = target;
    if (std::fabs(target - width) < 0.001) {
      m_width = target;
      return true;
    }
    const double d = std::min(vel * 0.001, std::fabs(target - width));
    m_width = width + (target > width ? d : -d);
    return false;
  }
  // A width kept within the configured limits.
  double clampWidth(double width) const { return std::clamp(width, m_minWidth, std::max(m_minWidth, m_maxWidth)); }

  // Writes "state", "width", "reachedForce", "reachedWidth", "moving" and
  // "desiredWidth" into the state set.
  QzvSt writeState(ParamSet* state, bool ok, double width, bool reachedForce, bool reachedWidth, bool moving,
                   double desiredWidth);
  QzvSt writeStateError(QzvSt st);

  // full / (hi - lo): the register steps of a unit of a configured range; an
  // empty range (which would divide by zero) maps everything onto 0.
  static double rangeScale(double full, double lo, double hi) { return hi > lo ? full / (hi - lo) : 0.0; }

  // Starts the worker on body.
  template <typename F>
  void startWorker(F&& body) {
    m_worker.start(std::forward<F>(body));
  }
  // When drive: connects (opens the link and initialises the gripper), then
  // starts the worker on body, which runs as long as the gripper answers.
  template <typename Connect, typename F>
  QzvSt startDriving(bool drive, Connect connect, F&& body) {
    if (!drive) return QZV_OK;
    if (const QzvSt st = connect(); st != QZV_OK) return st;
    linkGood();  // the gripper answered its start-up
    m_workerRunning = true;
    startWorker(std::forward<F>(body));
    return QZV_OK;
  }
  // Stops the worker and joins it; *ready (if given) is cleared together with the
  // stop flag. Every gripper's destructor calls it before what the worker uses goes.
  void stopWorker(std::atomic<bool>* ready = nullptr);
  // Waits up to ms unless the device is being stopped; false when stopped.
  bool pause(int ms);
  // Runs cycle every periodMs at a fixed rate (an overrun shortens the next wait)
  // until the device is stopped or cycle returns false, then marks the worker ended.
  template <typename F>
  void runWorkerLoop(int periodMs, F cycle) {
    auto next = std::chrono::steady_clock::now();
    while (!m_worker.stopping()) {
      next += std::chrono::milliseconds(periodMs);
      if (!m_worker.pauseUntil(next)) break;
      if (!cycle()) break;
    }
    endWorker();
  }
  // A worker's step: false (and the message, unless the device is being stopped)
  // when st failed.
  bool workerStep(QzvSt st, const char* failure);
  // Says how the worker ended and publishes that it no longer runs.
  void endWorker();

  // The link of a gripper whose worker talks to it (the Robotiq gripper keeps
  // a report of its own): the worker counts good and missed replies and the
  // step judges them by the staleness rule with the gripper's limits.
  QzvSt readLinkSettings(const LinkLimits& defaults);
  void linkGood() { m_linkWriter.good(0); }
  void linkMissed() { m_linkWriter.missed(); }
  // Null while the gripper can be trusted (or no worker drives it).
  const char* judgeLink() {
    (void)m_linkRecord.read(&m_linkSeen);  // a write under way on every try: the report taken last stays
    return m_linkSeen.sequence == 0 ? nullptr : linkFault(m_linkSeen, m_linkLimits, linkNowNs());
  }
  LinkLimits m_linkLimits;

  std::atomic<bool> m_workerRunning{false};

  double m_maxWidth = 0.0, m_minWidth = 0.0;
  double m_maxVel = 0.0, m_minVel = 0.0;
  double m_maxForce = 0.0, m_minForce = 0.0;
  std::atomic<bool> m_moving{false};
  std::atomic<bool> m_reachedWidth{false};
  std::atomic<bool> m_reachedForce{false};

  // The motion flags and the device's own state code (a clamp state), published as
  // one word by whoever decodes them (a worker or the simulated step), so the cycle
  // never pairs a new code with old flags or mixes flags of two replies.
  struct Motion {
    std::uint16_t code = 0;
    bool moving = false, reachedWidth = false, reachedForce = false;
  };
  void publishMotion(std::uint16_t code, bool moving, bool reachedWidth, bool reachedForce) {
    m_moving = moving;
    m_reachedWidth = reachedWidth;
    m_reachedForce = reachedForce;
    m_motionWord.store(code | (moving ? k_motionMoving : 0u) | (reachedWidth ? k_motionReachedWidth : 0u) |
                       (reachedForce ? k_motionReachedForce : 0u));
  }
  Motion motion() const {
    const std::uint32_t w = m_motionWord.load();
    return {static_cast<std::uint16_t>(w & 0xFFFFu), (w & k_motionMoving) != 0, (w & k_motionReachedWidth) != 0,
            (w & k_motionReachedForce) != 0};
  }
  static constexpr std::uint32_t k_motionMoving = 1u << 16;
  static constexpr std::uint32_t k_motionReachedWidth = 1u << 17;
  static constexpr std::uint32_t k_motionReachedForce = 1u << 18;
  std::atomic<std::uint32_t> m_motionWord{0};
  std::atomic<double> m_desiredWidth{0.0};
  std::atomic<double> m_width{0.0};
  std::atomic<double> m_current{0.0};

private:
  LinkRecord<LinkReport<std::uint8_t>> m_linkRecord;  // written by the worker (and start-up) only
  LinkWriter<std::uint8_t> m_linkWriter{&m_linkRecord};
  LinkReport<std::uint8_t> m_linkSeen;                 // control cycle only
  LinkRecord<Targets> m_targetRecord;  // written by the control cycle only
  Targets m_cycleTargets;              // control cycle only
  Targets m_workerTargets;             // worker only
  DeviceWorker m_worker;
};

}  // namespace qzv

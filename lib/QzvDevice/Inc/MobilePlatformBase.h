#pragma once
// The common base of the mobile platforms: velocity limits, the commanded
// platform velocity, the go-to-pose target, the current pose and the motion
// flags. A platform's worker and the control cycle exchange them as whole
// values: single values through atomics, poses through a sequence-numbered
// snapshot that the reader retries while a write is under way (the writer
// never waits, the reader only retries a copy of three numbers).
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "RobotDevices.h"

namespace qzv {

// A pose (x, y, heading) written by one thread and read by others.
class PlatformPoseBox {
public:
  using Pose = std::array<double, 3>;
  void store(const Pose& p) {
    const std::uint64_t s = m_seq.load(std::memory_order_relaxed);
    m_seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < 3; ++i) m_v[i].store(p[i], std::memory_order_relaxed);
    m_seq.store(s + 2, std::memory_order_release);
  }
  Pose load() const {
    Pose p{};
    for (;;) {
      const std::uint64_t s0 = m_seq.load(std::memory_order_acquire);
      for (std::size_t i = 0; i < 3; ++i) p[i] = m_v[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((s0 & 1u) == 0 && m_seq.load(std::memory_order_relaxed) == s0) return p;
    }
  }

private:
  std::atomic<std::uint64_t> m_seq{0};
  std::array<std::atomic<double>, 3> m_v{};
};

class MobilePlatformBase : public QzvDeviceBase {
public:
  using Pose = PlatformPoseBox::Pose;
  static const std::string k_xVelLimit, k_yVelLimit, k_rotVelLimit;

  ~MobilePlatformBase() override = default;
  // Stores the arguments and reads "xVelLimit", "yVelLimit", "rotVelLimit";
  // the first one missing fails.
  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;

  // An angle in (-pi, pi]; a non-finite angle stays non-finite.
  static double wrapAngle(double a);

  double xVelLimit() const { return m_xVelLimit; }
  double yVelLimit() const { return m_yVelLimit; }
  double rotVelLimit() const { return m_rotVelLimit; }
  double cmdVelX() const { return m_cmdVelX.load(); }
  double cmdVelY() const { return m_cmdVelY.load(); }
  double cmdRotVel() const { return m_cmdRotVel.load(); }
  bool moving() const { return m_moving.load(); }
  bool reachedTarget() const { return m_reachedTarget.load(); }
  bool targetActive() const { return m_activeTarget.load() != 0; }
  bool hold() const { return m_hold.load(); }
  bool running() const { return m_running.load(); }
  Pose currentPose() const { return m_curPose.load(); }
  Pose targetPose() const { return m_targetPose.load(); }
  void setCurrentPose(const Pose& p) { m_curPose.store(p); }

protected:
  // The control cycle's side of a new "targetPose": the first value is only
  // stored; a later, different one is stored and starts a go-to-pose motion
  // under a new number. Returns true when a motion was started.
  bool takeTarget(const Pose& target);
  // The worker's side at the end of motion `number`: ends it unless a newer
  // target has replaced it meanwhile.
  void finishTarget(std::uint64_t number) { m_activeTarget.compare_exchange_strong(number, 0); }
  // Reads the go-to-pose tracking: "distTolerance", "headingTolerance",
  // "linearVelKp", "linearVelKd", "rotVelKp", "rotVelKd"; the first one missing fails.
  QzvSt readTracking();

  double m_distTolerance = 0.0, m_headingTolerance = 0.0;
  double m_linearVelKp = 0.0, m_linearVelKd = 0.0, m_rotVelKp = 0.0, m_rotVelKd = 0.0;
  double m_xVelLimit = 0.0, m_yVelLimit = 0.0, m_rotVelLimit = 0.0;
  std::atomic<double> m_cmdVelX{0.0}, m_cmdVelY{0.0}, m_cmdRotVel{0.0};
  std::atomic<bool> m_moving{false};
  std::atomic<bool> m_reachedTarget{false};
  std::atomic<bool> m_hold{false};
  std::atomic<bool> m_running{false};
  // Number of the motion under way (0: none); each new target gets the next number.
  std::atomic<std::uint64_t> m_activeTarget{0};
  std::uint64_t m_lastTargetNumber = 0;  // control cycle only
  bool m_targetSeen = false;             // control cycle only
  PlatformPoseBox m_targetPose;
  PlatformPoseBox m_curPose;
};

}  // namespace qzv

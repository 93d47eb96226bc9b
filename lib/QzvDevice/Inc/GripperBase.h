#pragma once
// The common base of the grippers: configured limits, the latest command
// targets and the decoded status each gripper publishes. The targets and the
// status pass between the control cycle and a gripper's worker as whole values
// (atomics).
#include <atomic>
#include <cstdint>
#include <string>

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

protected:
  double m_maxWidth = 0.0, m_minWidth = 0.0;
  double m_maxVel = 0.0, m_minVel = 0.0;
  double m_maxForce = 0.0, m_minForce = 0.0;
  std::atomic<double> m_targetForce{0.0};
  std::atomic<double> m_targetWidth{0.0};
  std::atomic<double> m_targetVel{0.0};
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
};

}  // namespace qzv

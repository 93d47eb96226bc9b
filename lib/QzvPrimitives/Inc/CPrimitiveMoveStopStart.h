#pragma once
// MoveStopStart: Move that a digital input can halt at one chosen waypoint
// (along a first leg ending there) and that resumes along a second leg to the
// target once the input drops and the stop waypoint is reached.
#include <memory>

#include "CPrimitiveMove.h"

namespace qzv {

/// Largest distance between the full trajectory and the first leg at which a stop is accepted, m.
inline constexpr double k_trajectoryPointDistance = 0.1;

class CPrimitiveMoveStopStart : public CPrimitiveMove {
public:
  CPrimitiveMoveStopStart();
  ~CPrimitiveMoveStopStart() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;

  bool legsComplete() const { return m_legsComplete.load(std::memory_order_acquire); }

  std::int32_t m_stopIndex = 0;
  std::unique_ptr<SimpleCartesianTrajectoryWrapper> m_firstLeg, m_secondLeg;
  bool m_inputSet = false;
  bool m_stopLatched = false;
  bool m_stopping = false;
  bool m_restarted = false;
  double m_firstLegDuration = 0.0, m_secondLegDuration = 0.0;
  double m_restartTime = 0.0;
  std::int32_t m_gpioIndex = 0;
  double m_currentTime = 1.0;

protected:
  /// Its legs are built on the members, after the full trajectory.
  bool buildsInSlots() const override { return false; }
  std::atomic<bool> m_legsComplete{false};
  QzvFrame m_fullPose, m_legPose;  // samples of the cycle
};

}  // namespace qzv

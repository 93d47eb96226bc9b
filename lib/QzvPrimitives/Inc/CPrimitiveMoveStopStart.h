#pragma once
// MoveStopStart: Move that a digital input can halt at one chosen waypoint
// (along a first leg ending there) and that resumes along a second leg to the
// target once the input drops and the stop waypoint is reached. Its legs are
// built in the job slots of its full trajectory.
#include <array>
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

  /// What one entry hands its job for the legs and what that job builds.
  struct LegSlot {
    std::int32_t stopIndex = 0;
    std::unique_ptr<SimpleCartesianTrajectoryWrapper> first, second;
    double firstDuration = 0.0, secondDuration = 0.0;
  };

protected:
  void fillSlotExtras(std::size_t index) override;
  [[nodiscard]] QzvSt buildSlotExtras(std::size_t index) override;
  void takeSlotExtras(std::size_t index) override;
  /// The two legs through `waypoints`, cut at the stop waypoint, into *first and *second.
  [[nodiscard]] QzvSt buildLegs(const std::vector<QzvFrame>& waypoints, std::int32_t stopIndex, double blendDeviation,
                                double linVel, double linAcc, double angVel, double angAcc,
                                std::unique_ptr<SimpleCartesianTrajectoryWrapper>* first,
                                std::unique_ptr<SimpleCartesianTrajectoryWrapper>* second) const;
  std::atomic<bool> m_legsComplete{false};
  QzvFrame m_fullPose, m_legPose;  // samples of the cycle

private:
  std::array<LegSlot, k_jobSlots> m_legSlots;
};

}  // namespace qzv

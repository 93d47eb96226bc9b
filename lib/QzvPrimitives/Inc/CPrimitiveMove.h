#pragma once
// Move: the TCP through the waypoints to the target along a blended Cartesian
// path timed under linear and angular speed and acceleration limits, while
// the posture goal blends from the entry joint positions to a preferred
// posture. MoveNoRedundancy holds one joint at its entry position as well.
// Their set-up jobs build in job slots: an entry never waits for an earlier one's.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "CPrimitiveMoveBase.h"
#include "SimpleCartesianTrajectoryWrapper.h"

namespace qzv {

inline constexpr double k_defaultMaxAngularAcc = 8.0;

class CPrimitiveMove : public CPrimitiveMoveBase {
public:
  CPrimitiveMove();
  ~CPrimitiveMove() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;

  double m_maxLinAcc = 4.0;
  double m_maxAngAcc = k_defaultMaxAngularAcc;
  double m_blendDeviation = 0.0;
  double m_trajStartTime = 0.0;
  std::unique_ptr<SimpleCartesianTrajectoryWrapper> m_traj;
  bool m_blendingStarted = false;
  Eigen::VectorXd m_linVel, m_linAcc;  // samples of the current cycle

  /// What one entry hands its set-up job and what that job builds.
  struct JobSlot : EntryInputs {
    double maxLinAcc = 0.0, maxAngAcc = 0.0, blendDeviation = 0.0;
    // Written by the job:
    std::vector<QzvFrame> waypointsWrd;
    QzvFrame goalPose;
    std::unique_ptr<SimpleCartesianTrajectoryWrapper> traj;
  };

protected:
  EntryInputs* slotInputs(std::size_t index) override { return &m_slots[index]; }
  void fillSlot(std::size_t index) override;
  /// In the job: the world poses, the manual caps and the trajectory of slot `index`.
  [[nodiscard]] QzvSt buildSlot(std::size_t index) override;
  /// On the cycle: once the current entry's job has built its slot, the slot's poses, speed
  /// limits and trajectory become the members (swapped: nothing allocated or freed here).
  void takeSlot();
  /// The blended trajectory through `waypoints` (within 2 mm and 0.05 rad of the next
  /// one a waypoint counts once, the later kept), complete, into *out.
  [[nodiscard]] static QzvSt buildTrajectory(std::vector<QzvFrame>& waypoints, double blendDeviation, double linVel,
                                             double linAcc, double angVel, double angAcc,
                                             std::unique_ptr<SimpleCartesianTrajectoryWrapper>* out);
  /// At entry: what a derived move's job reads besides, into its storage of slot `index` (without allocating).
  virtual void fillSlotExtras(std::size_t index) { (void)index; }
  /// In the job, after the trajectory of slot `index`: what a derived move builds besides.
  [[nodiscard]] virtual QzvSt buildSlotExtras(std::size_t index) {
    (void)index;
    return QZV_OK;
  }
  /// On the cycle, as slot `index` is taken: what a derived move takes besides.
  virtual void takeSlotExtras(std::size_t index) { (void)index; }
  /// Slot `index`, for a derived move's extras.
  JobSlot& jobSlot(std::size_t index) { return m_slots[index]; }
  /// The trajectory is complete and may be sampled (set when it is taken or by the job, cleared at entry).
  std::atomic<bool> m_trajComplete{false};

private:
  std::array<JobSlot, k_jobSlots> m_slots;
};

class CPrimitiveMoveNoRedundancy : public CPrimitiveMove {
public:
  CPrimitiveMoveNoRedundancy();
  QzvSt updateInputParams() override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;

  int m_fixedJoint = 3;
};

}  // namespace qzv

#pragma once
// The base of the waypoint move family: target and intermediate waypoints as
// coordinates, resolved into world poses of the controlled point in a
// background job that also builds the derived class's trajectory; the
// manual-mode speed cap, the waypoint tracking ("waypointIndex") and the
// arrival test ("reachedTarget").
//
// Every move builds in job slots, so an entry never waits for the job of an
// earlier one: the entry only cancels that job, copies what its own job reads
// into a slot no job holds (made at load), the job builds there, and the cycle
// takes only its own entry's slot once built.
#include <atomic>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveControlledPointBase.h"

namespace qzv {

inline constexpr double k_defaultMaxAngularVel = 3.0;

class CPrimitiveMoveBase : public CPrimitiveControlledPointBase {
public:
  /// Via-points the entry reads without allocating; more are taken too, on storage grown at that entry.
  static constexpr std::size_t k_reservedWaypoints = 16;

  CPrimitiveMoveBase() { m_waypoints.reserve(k_reservedWaypoints); }
  ~CPrimitiveMoveBase() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  virtual QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) = 0;
  virtual QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) = 0;
  virtual QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) = 0;
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt manualModeSetup(const QzvStateSet& states);

  /// Waypoint `index` of m_waypointsWrd (start first, goal last) as a world pose, TRAJ included.
  [[nodiscard]] QzvSt getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord, QzvFrame& pose) const;
  /// The set-up job has finished (the derived trajectory is complete).
  bool setUpDone() const { return m_setUpDone.load(std::memory_order_acquire); }

  double m_maxLinVel = 1.0;
  double m_maxAngVel = k_defaultMaxAngularVel;
  std::vector<QzvFrame> m_waypointsWrd;
  std::vector<QzvCoordinate> m_waypoints;
  QzvCoordinate m_target;
  int m_waypointIndex = 0;
  int m_reachedCount = 0;
  double m_closestDistance = std::numeric_limits<double>::max();
  int m_targetPosTolLevel = 1;

  static constexpr std::size_t k_jobSlots = PtJobSlots::k_maxSlots;

protected:
  /// What every entry of a move that builds in slots hands its set-up job; a
  /// move's own slot adds what its job reads besides and what it builds.
  struct EntryInputs {
    QzvCoordResolver resolver;
    QzvFrame entryPose;
    std::vector<QzvCoordinate> waypoints;  // the via-points, storage made at load
    QzvCoordinate target;
    bool manual = false;  // the operating mode at entry
    double maxLinVel = 0.0, maxAngVel = 0.0;
    std::atomic<bool> built{false};  // set last by the job
  };

  /// At entry: what its job reads into a slot no job holds (the common inputs,
  /// then fillSlot), then the job queued, without waiting and without allocating.
  [[nodiscard]] QzvSt queueSlotJob(const QzvStateSet& states);
  /// The common inputs of slot `index` (one of k_jobSlots, storage made at load).
  virtual EntryInputs* slotInputs(std::size_t index) = 0;
  /// At entry: what the move's job reads besides, into its storage of slot `index` (without allocating).
  virtual void fillSlot(std::size_t index) { (void)index; }
  /// In the job: what the move builds in slot `index`.
  [[nodiscard]] virtual QzvSt buildSlot(std::size_t index) = 0;
  /// The world poses of a move from `start` through `vias` to `target` (start first, goal last).
  [[nodiscard]] static QzvSt resolveWaypoints(const QzvCoordResolver& resolver, const QzvFrame& start,
                                              const std::vector<QzvCoordinate>& vias, const QzvCoordinate& target,
                                              std::vector<QzvFrame>* out);
  /// The manual-mode caps of the TCP speeds: half the manual limits under the manual speed scale.
  static void capManualSpeeds(const QzvRobotData& data, double* linVel, double* angVel);
  /// The cycle's m_desiredPose commanded: its flange pose the goal of "PosOriControl"
  /// (the task handed out through *task when asked), the controller's desired TCP
  /// pose, the TCP pose of the Cartesian command and the controller's reference pose.
  [[nodiscard]] QzvSt commandDesiredPose(const QzvStateSet& states, QzvCmdSet* cmds, CTaskPosOri** task = nullptr);
  std::atomic<bool> m_setUpDone{false};
  PtBackgroundJob m_job;
  QzvFrame m_entryPose;  // the controlled point at entry, taken on the control thread
  PtJobSlots m_slotLeases;
  std::size_t m_slot = 0;  // the current entry's slot (the cycle's)
  bool m_hasSlot = false;  // the current entry's job was queued
};

}  // namespace qzv

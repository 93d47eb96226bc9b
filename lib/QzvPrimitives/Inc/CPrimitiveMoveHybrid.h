#pragma once
// MoveHybrid: the TCP through waypoints to a target like Move while the
// unified motion/force task presses with a wrench on the "forceAxis" axes; the
// wrench switches at every waypoint passed. The trajectory clock runs at the
// speed scale (capped in the reduced safety mode), so the stop primitive's
// deceleration and the speed caps act on it. SetHybridPath replays a taught
// path file of poses and wrenches the same way. Their set-up jobs build in job
// slots: an entry never waits for an earlier one's.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "CPrimitiveMoveBase.h"
#include "CTaskUnifiedMotionForce.h"
#include "SimpleCartesianTrajectoryWrapper.h"

namespace qzv {

class CPrimitiveMoveHybrid : public CPrimitiveMoveBase {
public:
  CPrimitiveMoveHybrid();
  ~CPrimitiveMoveHybrid() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;

  std::unique_ptr<CartesianPoseMomentWrapper> m_traj;
  CTaskUnifiedMotionForce* m_unifiedTask = nullptr;
  double m_maxLinAcc = 4.0;
  double m_maxAngAcc = 8.0;
  double m_blendDeviation = 0.0;
  double m_trajStartTime = 0.0;
  Vector6d m_forceAxis = Vector6d::Zero();
  std::vector<Vector6d> m_wrenches;
  Vector6d m_goalWrench = Vector6d::Zero();
  Vector6d m_sampledWrench = Vector6d::Zero();
  Vector6d m_currentWrench = Vector6d::Zero();
  double m_wrenchScale = 1.0;
  double m_frictionViscousCoeff = 0.0;
  /// Trajectory time: advances by the cycle time times the (capped) speed scale.
  double m_sampleTime = 0.0;
  Eigen::VectorXd m_linVel = Eigen::VectorXd::Zero(3);

  bool trajComplete() const { return m_trajComplete.load(std::memory_order_acquire); }

  /// What one entry hands its set-up job and what that job builds.
  struct JobSlot : EntryInputs {
    std::vector<Vector6d> wrenches;  // one per via-point and the goal's, storage made at load
    double maxLinAcc = 0.0, maxAngAcc = 0.0, blendDeviation = 0.0;
    // Written by the job:
    std::vector<QzvFrame> waypointsWrd;
    QzvFrame goalPose;
    std::unique_ptr<CartesianPoseMomentWrapper> traj;
  };

protected:
  EntryInputs* slotInputs(std::size_t index) override { return &m_slots[index]; }
  void fillSlot(std::size_t index) override;
  /// In the job: the world poses, the manual caps and the trajectory of slot `index`.
  [[nodiscard]] QzvSt buildSlot(std::size_t index) override;
  /// At entry: what a derived move's job reads besides, into its storage of slot `index` (without allocating).
  virtual void fillSlotExtras(std::size_t index) { (void)index; }
  /// In the job: the world poses of slot `index` (start first, goal last) with their
  /// wrenches; here its coordinates resolved (the wrenches are the entry's).
  [[nodiscard]] virtual QzvSt slotWaypoints(std::size_t index);
  /// Slot `index`, for a derived move's extras.
  JobSlot& jobSlot(std::size_t index) { return m_slots[index]; }
  /// At the end of a cycle: once the current entry's job has built its slot, the slot's poses,
  /// speed limits and trajectory become the members (swapped: nothing allocated or freed here).
  void takeSlot();
  std::atomic<bool> m_trajComplete{false};

private:
  std::array<JobSlot, k_jobSlots> m_slots;
};

class CPrimitiveSetHybridPath : public CPrimitiveMoveHybrid {
public:
  CPrimitiveSetHybridPath();
  ~CPrimitiveSetHybridPath() override;
  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;
  [[nodiscard]] QzvSt loadHybridPath(const std::string& folder, const std::string& fileName,
                                     std::vector<QzvFrame>* poses, std::vector<Vector6d>* wrenches) const;

  std::string m_pathFile;

protected:
  void fillSlotExtras(std::size_t index) override;
  /// The rows of the slot's path file after the start, the first row's wrench also at the start.
  [[nodiscard]] QzvSt slotWaypoints(std::size_t index) override;

private:
  std::array<std::string, k_jobSlots> m_slotPathFiles;  // storage made at load
};

}  // namespace qzv

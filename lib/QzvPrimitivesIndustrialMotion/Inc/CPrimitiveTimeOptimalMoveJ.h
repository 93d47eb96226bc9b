#pragma once
// TimeOptimalMoveJ: MoveJ's joint waypoints timed by the time-optimal
// generator under joint velocity, acceleration and torque limits and TCP
// linear and angular speed limits, computed in a background job. Every cycle
// the trajectory sample is the goal of "PostureControl". Base of MoveIK.
//
// An entry never waits for the job of an earlier one: it cancels that job and
// copies what its own job reads (waypoints, limits, grid, tool) into a job slot
// of its own (made at load, one per job token), where that job builds the
// trajectory on a model and a generator of the slot's own. The cycle samples
// only its own entry's slot, once that entry's job has timed it. An old job
// still running writes only into its slot, and ends at its next poll of its
// cancellation (the parameterisation asks at every grid point).
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveJointMoveBase.h"
#include "QzvPtMotionCommon.h"
#include "TimeOptimalTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveTimeOptimalMoveJ : public CPrimitiveJointMoveBase {
public:
  CPrimitiveTimeOptimalMoveJ();
  ~CPrimitiveTimeOptimalMoveJ() override;

  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// The limits of the operating mode: m_maxJntVel, m_maxLinVel and m_maxAngVel (allocation-free).
  void scaleMaxVel(OperationMode mode);
  /// The current slot's trajectory timed on the calling thread (the planning
  /// benchmark; entries hand theirs to a job): the mode's limits and the
  /// waypoints m_jntWaypoints, as an entry hands them over.
  [[nodiscard]] QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds);
  /// The current entry's job has timed its trajectory.
  bool trajGenerated() const override;
  /// Duration of the current entry's trajectory (valid once trajGenerated).
  double trajDuration() const { return m_slots[m_slot].duration; }
  /// The joint waypoints (rad, start first) the current entry's trajectory runs through.
  const std::vector<Eigen::VectorXd>& jointWaypoints() const { return m_slots[m_slot].waypoints; }

  int m_gridNum = 100;
  Eigen::VectorXd m_maxJntVel, m_maxJntAcc;
  double m_maxVInput = 0.0;  // "maxV", m/s
  double m_maxLinVel = 0.0, m_maxAngVel = 0.0;
  Eigen::VectorXd m_zero;
  std::unique_ptr<QzvDynamicsBase> m_model;  // the arm's model at load (the TCP link)
  Eigen::Matrix<double, 6, 6> m_linSelect, m_angSelect;
  int m_tcpLinkId = -1;

  /// What one entry hands its job and what that job builds.
  struct TimingSlot {
    std::vector<Eigen::VectorXd> waypoints;  // rad, start first (MoveIK's job makes them)
    std::vector<Eigen::VectorXd> parked;     // points for waypoints (copyJointPoints); the job refills it (refillJointPoints)
    Eigen::VectorXd maxJntVel, maxJntAcc;    // the arm's joints
    double maxLinVel = 0.0, maxAngVel = 0.0;
    unsigned gridNum = 100;
    const QzvDeviceParams* tool = nullptr;   // the controller's tool and TCP at entry
    int tcpIndex = 0;
    std::unique_ptr<QzvDynamicsBase> model;  // the slot's own, made by its first job
    TimeOptimalTrajectoryGenerator traj;
    double duration = 0.0;                   // written by the job
    std::atomic<bool> generated{false};      // set by the job once the trajectory may be sampled
  };
  static constexpr std::size_t k_slots = PtJobSlots::k_maxSlots;

protected:
  void resetJointMove() override;
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The last waypoint of the current entry's slot (the one its job timed).
  const Eigen::VectorXd& goalJoints() const override { return m_slots[m_slot].waypoints.back(); }
  /// Claims a slot no job holds and fills what every entry hands over (limits, grid,
  /// tool); nullptr, with the reason reported, when every slot is held.
  [[nodiscard]] TimingSlot* claimSlot(const QzvStateSet& states, PtJobSlots::Lease* lease);
  /// In the job: the time-optimal trajectory of `slot` through its waypoints.
  [[nodiscard]] QzvSt timeSlot(TimingSlot& slot);

  std::array<TimingSlot, k_slots> m_slots;
  PtJobSlots m_slotLeases;
  std::size_t m_slot = 0;  // the current entry's slot (the cycle's)
  bool m_hasSlot = false;  // the current entry has a slot (its job was queued)

private:
  std::vector<ParamVector7d> m_viasIn;  // the via-point input as read
};

}  // namespace qzv

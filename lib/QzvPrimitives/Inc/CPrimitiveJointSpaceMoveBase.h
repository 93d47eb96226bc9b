#pragma once
// The base of the joint-space path moves: all joints from where they are at
// entry through a list of joint waypoints along one time-optimal joint
// trajectory (straight joint-space segments with blends), built in a
// background job; in manual operation the joint speeds are rescaled to the
// manual TCP speed limit. Every cycle the sample is the goal of
// "PostureControl" and the controller's commanded joint state.
//
// An entry never waits for the job of an earlier one: it only cancels that job,
// copies what its own job reads into a slot no job holds (made at load), the job
// builds the waypoint list and the generators there, and the cycle reads only its
// own entry's slot once built; its first cycle after that swaps what the job
// built into the members (m_waypoints, m_finalTraj, ...), which from then on only
// the cycle touches. A move with slots of its own (buildsInSlots false: PVAT)
// has an entry of its own and reads what its job built there.
#include <array>
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "QzvPtMotionCommon.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveJointSpaceMoveBase : public CPrimitiveBase {
public:
  static constexpr int k_targetPosTolLevelLowerBound = 1;
  static constexpr int k_targetPosTolLevelUpperBound = 10;
  /// Longest per-joint list input ("maxJntVel", "maxJntAcc", a joint target)
  /// read; its storage is made at init. A list must still hold one entry per joint.
  static constexpr std::size_t k_maxJointListLength = 16;
  /// File names up to this length are read and handed to a job without new storage.
  static constexpr std::size_t k_reservedFileNameLength = 255;

  CPrimitiveJointSpaceMoveBase();
  ~CPrimitiveJointSpaceMoveBase() override;

  /// The base's init, then the storage an entry fills, sized for the robot's joints.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  virtual QzvSt resetTrajectoryGenerator();
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual bool checkTrajectoryGenerated() const;
  virtual QzvSt manualModeSetup(const QzvStateSet& states);
  virtual QzvSt capJointVelocityFromCartConstraints(const QzvStateSet& states, double scale, double vLimit);

  [[nodiscard]] QzvSt loadWaypoints(const QzvStateSet& states, std::vector<Eigen::VectorXd>& list);
  [[nodiscard]] QzvSt generateInitialTrajectory(const std::vector<Eigen::VectorXd>& list);
  [[nodiscard]] QzvSt generateTrajectory(const std::vector<Eigen::VectorXd>& list);
  [[nodiscard]] QzvSt initPostureTask(const Eigen::VectorXd& q0);
  [[nodiscard]] QzvSt setControlParams(const Eigen::VectorXd& kp, const Eigen::VectorXd& kv, const Eigen::VectorXd& ki);
  [[nodiscard]] QzvSt getControlParams(Eigen::VectorXd& kp, Eigen::VectorXd& kv, Eigen::VectorXd& ki) const;

  CTaskPosture* postureTask() const;
  /// Duration of the final trajectory (0 without motion).
  double trajDuration() const;

  /// What one entry hands its job and what that job builds (moves that build in slots).
  struct JobSlot {
    std::vector<Eigen::VectorXd> inputs;  // the move's waypoints after the start (rad), the first inputCount
    std::size_t inputCount = 0;
    Eigen::VectorXd startPos, maxJntVel, maxJntAcc, lowerDeg, upperDeg;
    QzvStateSet states;
    double speedScale = 1.0;
    bool relative = false;
    bool manual = false;  // the operating mode at entry
    std::string file;     // the file a file move's job reads (storage made at load)
    // Written by the job:
    std::vector<Eigen::VectorXd> waypoints;  // start first, relative ones summed
    std::unique_ptr<SimpleTrajectoryGenerator> initialTraj, finalTraj;
    bool noMotion = false;
    std::atomic<bool> generated{false};
  };
  static constexpr std::size_t k_jobSlots = PtJobSlots::k_maxSlots;
  /// The current run's waypoint list (start first), once its job has built it.
  const std::vector<Eigen::VectorXd>& waypoints() const {
    return readsSlot() ? m_slots[m_slot].waypoints : m_waypoints;
  }
  /// The joint speed limits the current run's job built with (rad/s).
  const Eigen::VectorXd& jobMaxJntVel() const { return buildsInSlots() ? m_slots[m_slot].maxJntVel : m_maxJntVel; }

  std::vector<Eigen::VectorXd> m_waypoints;
  bool m_relative = false;
  Eigen::VectorXd m_maxJntVel, m_maxJntAcc;
  std::unique_ptr<SimpleTrajectoryGenerator> m_initialTraj;
  std::unique_ptr<SimpleTrajectoryGenerator> m_finalTraj;
  CTaskPosture* m_postureTask = nullptr;
  double m_trajStartTime = 0.0;
  bool m_reached = false;
  int m_waypointIndex = 0;
  int m_inTolCount = 0;
  Eigen::VectorXd m_startPos;
  double m_closestDistance = std::numeric_limits<double>::max();
  int m_targetPosTolLevel = 1;
  Eigen::VectorXd m_desPos, m_desVel, m_desAcc;
  Eigen::VectorXd m_lowerLimitDeg, m_upperLimitDeg;

protected:
  /// Whether this move's job builds in the base's slots (see fillSlotInputs); a move
  /// whose job builds elsewhere says false and enters through an entry of its own.
  virtual bool buildsInSlots() const { return true; }
  /// At entry, for a move that builds in slots: its waypoints after the start (rad) into
  /// slot.inputs (storage made at load) and slot.inputCount, without allocating.
  [[nodiscard]] virtual QzvSt fillSlotInputs(JobSlot& slot) {
    slot.inputCount = 0;
    return QZV_OK;
  }
  /// The final generator of the current run (null before its job built it or without motion).
  const SimpleTrajectoryGenerator* finalTraj() const {
    return readsSlot() ? m_slots[m_slot].finalTraj.get() : m_finalTraj.get();
  }
  bool noMotion() const { return readsSlot() ? m_slots[m_slot].noMotion : m_noMotion; }
  /// The current run's results are still in its slot (not yet taken into the members).
  bool readsSlot() const { return buildsInSlots() && !m_taken; }
  /// On the cycle, once the current entry's job has built its slot: swaps what it
  /// built into the members (no copy, nothing allocated); the slot keeps the old
  /// contents for its next job to reuse. Called at the start of execute.
  virtual void takeBuiltSlot();
  /// In the job: the waypoint list, the generators and the manual speed caps of slot `index`
  /// (from its inputs); a move that builds something else replaces it.
  [[nodiscard]] virtual QzvSt buildSlot(std::size_t index);
  /// In the job: a generator along `list` at the speeds and accelerations of `slot` (speed scale applied).
  [[nodiscard]] QzvSt buildSlotGenerator(const JobSlot& slot, const std::vector<Eigen::VectorXd>& list,
                                         std::unique_ptr<SimpleTrajectoryGenerator>* out) const;
  /// Sizes what an entry and its cycles fill (joint vectors, input lists), so that they allocate nothing.
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// Reads a list input into `out` without growing it: a list of more than
  /// `maxCount` entries is refused before anything is copied, so a list whose
  /// storage holds `maxCount` entries is read without allocating.
  template <class T>
  [[nodiscard]] QzvSt readBoundedInput(std::string_view name, std::size_t maxCount, std::vector<T>* out) const {
    for (const ParamBase* p : m_inputParams.params()) {
      if (p->m_name != name) continue;
      const int count = p->getArraySize();
      if (count > 0 && static_cast<std::size_t>(count) > maxCount)
        return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] holds {:d} entries, at most {:d} are accepted", name, count,
                          maxCount);
      if (p->getData(out) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
      return QZV_OK;
    }
    return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  }
  /// The inputs "relativeToStart" and "targetTolLevel" (1 to 10) into m_relative and m_targetPosTolLevel.
  [[nodiscard]] QzvSt readRelativeAndTolLevel();
  /// The cycle's joint sample as the controller's commanded joint state, the
  /// model's TCP pose as its desired TCP pose.
  void commandJointState(const Eigen::VectorXd& pos, const Eigen::VectorXd& vel, const Eigen::VectorXd& acc);
  /// Generated, and with no motion at all (every waypoint at the start).
  std::atomic<bool> m_trajGenerated{false};
  bool m_noMotion = false;
  double m_jobSpeedScale = 1.0;  // the speed scale at entry, for the job
  PtBackgroundJob m_job;
  /// "maxJntVel" and "maxJntAcc" as read (deg/s, deg/s^2), storage made at init.
  std::vector<double> m_maxJntVelIn, m_maxJntAccIn;

  std::array<JobSlot, k_jobSlots> m_slots;
  PtJobSlots m_slotLeases;
  std::size_t m_slot = 0;  // the current entry's slot (the cycle's)
  bool m_hasSlot = false;  // the current entry's job was queued
  bool m_taken = false;    // the cycle has swapped the current entry's slot into the members

private:
  [[nodiscard]] QzvSt buildGenerator(const std::vector<Eigen::VectorXd>& list,
                                     std::unique_ptr<SimpleTrajectoryGenerator>* out) const;
  /// Claims a slot, fills it from the entry and queues its job.
  [[nodiscard]] QzvSt queueSlotJob(const QzvStateSet& states);
};

}  // namespace qzv

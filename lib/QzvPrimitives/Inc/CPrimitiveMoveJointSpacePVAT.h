#pragma once
// MoveJointSpacePVAT: joint waypoints each with position, velocity,
// acceleration and time stamp, joined by quintic polynomials from the arm's
// measured state at entry (built by a background job of the primitive; the
// entry only reads and checks its inputs, into storage made at init).
//
// An entry never waits for the job of an earlier one: it copies the start
// state and the waypoints into a job slot of its own (made at load), the job
// builds that slot's curves (m_quintic is the first slot's), and the cycle
// samples only its own entry's slot once built.
#include <array>
#include <cstddef>
#include <vector>

#include "CPrimitiveJointSpaceMoveBase.h"
#include "QuinticTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveMoveJointSpacePVAT : public CPrimitiveJointSpaceMoveBase {
public:
  /// Most waypoints each of the four lists may hold; longer lists are refused at entry.
  static constexpr std::size_t k_maxWaypoints = 512;

  CPrimitiveMoveJointSpacePVAT();
  /// The job reads this class's members: it is over before they go.
  ~CPrimitiveMoveJointSpacePVAT() override { m_job.stop(); }
  /// Reads and checks the inputs and the limits on the cycle; the trajectory
  /// states and the curves are built by a background job of this primitive,
  /// in a slot of its own (an earlier entry's job is only cancelled).
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override { return QZV_OK; }
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  [[nodiscard]] QzvSt initPostureTask(const QzvTrajectoryState& state);
  [[nodiscard]] static QzvSt degToRad(ParamVector7d* values);

  /// The curves of the current entry (ready once its job has built them).
  const QuinticTrajectoryGenerator& quintic() const { return *m_pvatSlots[m_slot].quintic; }
  /// The current entry's job has built its curves.
  bool trajReady() const { return m_hasSlot && quintic().isReady(); }

  std::vector<ParamVector7d> m_wayPos, m_wayVel, m_wayAcc;
  std::vector<double> m_wayTime;
  Eigen::VectorXd m_targetPos;
  QuinticTrajectoryGenerator m_quintic;  // the first job slot's
  QzvTrajectoryState m_sample;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// Its job builds in slots of its own (PvatSlot), taken by its own entry.
  bool buildsInSlots() const override { return false; }

private:
  /// What one entry hands its job, and what that job builds.
  struct PvatSlot {
    QzvTrajectoryState start;                      // the measured state at entry
    std::vector<ParamVector7d> pos, vel, acc;      // rad, the first `count` are this entry's
    std::vector<double> time;
    bool relative = false;
    std::vector<QzvTrajectoryState> trajStates;    // the start, then the waypoints (built by the job)
    QuinticTrajectoryGenerator* quintic = nullptr;
  };
  /// The job: the trajectory states of slot `index` from its start state and waypoints, then its curves.
  [[nodiscard]] QzvSt buildTrajectory(std::size_t index);

  QzvTrajectoryState m_start;  // the measured state at entry
  std::array<PvatSlot, k_jobSlots> m_pvatSlots;
  std::array<QuinticTrajectoryGenerator, k_jobSlots - 1> m_spareQuintics;
};

}  // namespace qzv

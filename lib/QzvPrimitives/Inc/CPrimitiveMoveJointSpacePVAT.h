#pragma once
// MoveJointSpacePVAT: joint waypoints each with position, velocity,
// acceleration and time stamp, joined by quintic polynomials from the arm's
// measured state at entry (built by a background job of the primitive; the
// entry only reads and checks its inputs, into storage made at init).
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
  /// states and the curves are built by a background job of this primitive.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override { return QZV_OK; }
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  [[nodiscard]] QzvSt initPostureTask(const QzvTrajectoryState& state);
  [[nodiscard]] static QzvSt degToRad(ParamVector7d* values);

  std::vector<ParamVector7d> m_wayPos, m_wayVel, m_wayAcc;
  std::vector<double> m_wayTime;
  std::vector<QzvTrajectoryState> m_trajStates;  // the start, then the waypoints (built by the job)
  Eigen::VectorXd m_targetPos;
  QuinticTrajectoryGenerator m_quintic;
  QzvTrajectoryState m_sample;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  /// The job: the trajectory states from the entry's start state and the waypoints, then the curves.
  [[nodiscard]] QzvSt buildTrajectory();

  QzvTrajectoryState m_start;  // the measured state at entry
};

}  // namespace qzv

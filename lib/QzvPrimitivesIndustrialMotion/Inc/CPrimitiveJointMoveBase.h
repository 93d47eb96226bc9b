#pragma once
// Common part of the joint moves MoveJ and TimeOptimalMoveJ: joint waypoints
// from the measured start, the "PostureControl" task that follows the
// trajectory sample every cycle, the background job that builds the
// trajectory, and the settle count that ends the move at the target.
//
// Every joint move builds each entry's trajectory in storage of that entry's own
// (its job slot), so an entry only cancels the job of the one before and never
// waits for it.
#include <atomic>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveJointMoveBase : public CPrimitiveBase {
public:
  /// Via-points an entry always finds room for (more when the via-point input holds more at load).
  static constexpr std::size_t k_reservedViaPoints = 8;
  /// Input that lists the via-points.
  static constexpr const char* k_viaInput = "waypoints";

  /// The base primitive's load, then the storage every entry fills, sized for the arm.
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Start position (measured) followed by the via-points and the target, rad.
  [[nodiscard]] QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  /// The posture task holds q0; reach tolerance from the tolerance level.
  [[nodiscard]] QzvSt initPostureTask(const Eigen::VectorXd& q0);

  CTaskPosture* postureTask() const;
  /// Via-points an entry fills without new storage: the reserved ones, or as many as the
  /// via-point input held at load when that is more. An entry with more is refused.
  std::size_t viaRoom() const { return m_viaRoom; }
  virtual bool trajGenerated() const { return m_trajGenerated.load(std::memory_order_acquire); }

  // Inputs as read (degrees).
  Eigen::VectorXd m_target;
  std::vector<Eigen::VectorXd> m_viaPoints;
  std::vector<Eigen::VectorXd> m_viaParked;  // seven-value points for m_viaPoints (resizeJointPoints), made at load
  bool m_relative = false;
  int m_tolLevel = 1;
  // Joint waypoints, rad: start first, target last.
  std::vector<Eigen::VectorXd> m_jntWaypoints;
  std::vector<Eigen::VectorXd> m_waypointsParked;  // points of the arm's size for m_jntWaypoints, made at load
  Eigen::VectorXd m_lowerLimitDeg, m_upperLimitDeg;
  bool m_reached = false;
  unsigned m_inTolCount = 0;
  Eigen::VectorXd m_desPos, m_desVel, m_desAcc;
  Eigen::Index m_dofs = 0;
  Eigen::Matrix<double, 6, 1> m_tcpTwist = Eigen::Matrix<double, 6, 1>::Zero();
  PtBackgroundJob m_job;

protected:
  std::atomic<bool> m_trajGenerated{false};  // set by the job (see trajGenerated)
  /// Cancels the job of an earlier run (`endEarlierJob`), reads the degrees of
  /// freedom and the joint limits and enters the base primitive.
  [[nodiscard]] QzvSt enterBase(const QzvStateSet& states, QzvCmdSet* cmds);
  /// First steps of an entry: `enterBase`, then resets the run (`resetJointMove`
  /// last), builds and checks the waypoints and holds the posture at the start.
  [[nodiscard]] QzvSt enterJointMove(const QzvStateSet& states, QzvCmdSet* cmds);
  /// Resets what a derived move keeps of an earlier run (called by `enterJointMove`).
  virtual void resetJointMove() {}
  /// At entry: the job of an earlier run is cancelled, never waited for (it builds
  /// into its own slot, which this entry does not touch).
  void endEarlierJob() { m_job.cancel(); }
  /// Sizes, at load, what an entry writes (joint count `dofs`), so that the entry finds it sized.
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// Checks the joint waypoints (deg after conversion) against the limits; used after relative targets are summed.
  [[nodiscard]] QzvSt checkWaypointLimits() const;
  /// The sample in m_desPos/Vel/Acc becomes the posture goal and the controller's
  /// reference, with the TCP twist it gives (allocation-free: runs every cycle).
  [[nodiscard]] QzvSt followJointSample(CTaskPosture& posture);
  /// The joint target of the current run (rad): the last waypoint.
  virtual const Eigen::VectorXd& goalJoints() const { return m_jntWaypoints.back(); }
  /// Counts the cycles in tolerance of the target; after ten the move is reached
  /// once the arm is at rest (or no measurement says otherwise).
  void countSettledCycles(const CTaskPosture& posture, const QzvStateSet& states);
  /// At entry, before the via-point input is copied: refuses a list longer than viaRoom()
  /// (nothing is copied or allocated then), naming the limit.
  [[nodiscard]] QzvSt checkViaCount() const;
  bool m_checkLimits = true;
  std::size_t m_viaRoom = k_reservedViaPoints;  // set at load (reserveEntryStorage)
};

}  // namespace qzv

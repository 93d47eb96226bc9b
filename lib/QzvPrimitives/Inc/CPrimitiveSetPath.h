#pragma once
// SetPath: replays a timed joint path file of the folder "jointpath" (rows
// "t q1 ... q7", rad) along a cubic spline through its points at their times;
// an arm off the first point is first brought there by the joint-space base's
// time-optimal trajectory. The replay clock runs at the speed scale, and a
// path that would need more than the joint speed limits is refused.
#include <atomic>
#include <string>
#include <vector>

#include "CPrimitiveJointSpaceMoveBase.h"
#include "CubicBezierSpline.h"

namespace qzv {

class CPrimitiveSetPath : public CPrimitiveJointSpaceMoveBase {
public:
  /// A joint farther than this from the first point (rad, 0.1 deg) needs the approach move.
  static constexpr double k_jointAngleReachError = 0.0017453292519943296;

  CPrimitiveSetPath();
  ~CPrimitiveSetPath() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) override;
  [[nodiscard]] QzvSt loadPath(const std::string& folder, const std::string& fileName);

  bool ready() const { return m_ready.load(std::memory_order_acquire); }

  std::string m_fileName;
  std::vector<double> m_timeStamps;
  CubicBezierSpline m_spline;
  bool m_onPath = true;
  /// Time of the replay since it started: advances by the cycle time times the speed scale.
  double m_replayTime = 0.0;

protected:
  /// The base's storage, then the spline samples the replay writes every cycle.
  void reserveEntryStorage(Eigen::Index dofs) override;
  std::atomic<bool> m_ready{false};
  Eigen::VectorXd m_splinePos, m_splineVel, m_splineAcc;  // samples of the cycle
};

}  // namespace qzv

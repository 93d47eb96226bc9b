#pragma once
// SetPath: replays a timed joint path file of the folder "jointpath" (rows
// "t q1 ... q7", rad) along a cubic spline through its points at their times;
// an arm off the first point is first brought there by the joint-space base's
// time-optimal trajectory. The replay clock runs at the speed scale, and a
// path that would need more than the joint speed limits is refused.
// The file is read and the spline built by the entry's job, in a job slot of
// its own: an entry never waits for the job of an earlier one.
#include <array>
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
  /// Appends the points of `folder`/jointpath/`fileName` to `points` and their
  /// times to `times`; rows without one value per joint, times that do not
  /// increase and names leaving the folder are refused.
  [[nodiscard]] QzvSt loadPath(const std::string& folder, const std::string& fileName,
                               std::vector<Eigen::VectorXd>& points, std::vector<double>& times) const;

  /// The current entry's path is built and taken by the cycle.
  bool ready() const { return m_ready.load(std::memory_order_acquire); }

  std::string m_fileName;
  std::vector<double> m_timeStamps;
  CubicBezierSpline m_spline;
  bool m_onPath = true;
  /// Time of the replay since it started: advances by the cycle time times the speed scale.
  double m_replayTime = 0.0;

protected:
  /// What a job builds beside the base's slot of the same index.
  struct PathSlot {
    std::vector<double> timeStamps;
    CubicBezierSpline spline;
    bool onPath = true;
    std::atomic<bool> ready{false};  // set by the job once the path may be replayed
  };
  /// The base's storage, then the spline samples the replay writes every cycle.
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The file name into the slot (its storage made at load).
  [[nodiscard]] QzvSt fillSlotInputs(JobSlot& slot) override;
  /// In the job: the path of the slot's file, its spline and, off its first point, the approach.
  [[nodiscard]] QzvSt buildSlot(std::size_t index) override;
  /// Once the current entry's path is built: it, its spline and the approach into the members.
  void takeBuiltSlot() override;
  std::atomic<bool> m_ready{false};
  Eigen::VectorXd m_splinePos, m_splineVel, m_splineAcc;  // samples of the cycle
  std::array<PathSlot, k_jobSlots> m_pathSlots;
};

}  // namespace qzv

#pragma once
// SetCartPath: replays a timed Cartesian path file of the folder "cartpath"
// (rows "t x y z qw qx qy qz", TCP in world, t from entry): the TCP follows a
// spline through the rows at their times, the orientation interpolated by
// time. The replay clock runs at the speed scale, and a file that would need
// more than the linear or angular speed limit between two rows is refused.
//
// Its set-up jobs build in job slots: an entry never waits for an earlier
// one's (that job reads its file and builds its splines in a slot of its own;
// the cycle takes only its own entry's slot once built).
#include <array>
#include <string>
#include <vector>

#include "CPrimitiveMoveSpline.h"

namespace qzv {

class CPrimitiveSetCartPath : public CPrimitiveMoveSpline {
public:
  CPrimitiveSetCartPath();
  ~CPrimitiveSetCartPath() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;

  std::vector<double> m_timeStamps;
  CubicBezierSpline m_timedSpline;
  CubicBezierSpline m_rotSpline;
  std::string m_pathFile;
  /// Time of the replay: advances by the cycle time times the speed scale.
  double m_replayTime = 0.0;
  Eigen::VectorXd m_pos = Eigen::VectorXd::Zero(3);  // sample of the cycle

  /// What one entry hands its set-up job and what that job builds.
  struct CartSlot : EntryInputs {
    std::string pathFile;  // storage made at load
    double scale = 1.0;    // the speed scale at entry
    // Written by the job:
    std::vector<QzvFrame> waypointsWrd;
    std::vector<double> timeStamps;
    CubicBezierSpline timedSpline, spline, rotSpline;
    double totalRotation = 0.0, duration = 0.0;
  };

protected:
  EntryInputs* slotInputs(std::size_t index) override { return &m_cartSlots[index]; }
  void fillSlot(std::size_t index) override;
  /// In the job: the rows of the slot's file and the splines through them.
  [[nodiscard]] QzvSt buildSlot(std::size_t index) override;
  /// On the cycle: once the current entry's job has built its slot, the slot's rows,
  /// splines and speed limits become the members (swapped: nothing allocated or freed here).
  void takeCartSlot();
  /// The rows of `file` in `folder`, after the start pose (time 0).
  [[nodiscard]] static QzvSt readRows(const std::string& folder, const std::string& file, const QzvFrame& start,
                                      std::vector<QzvFrame>* poses, std::vector<double>* times);
  /// The splines through the rows, checked against the speed limits at speed scale `s`, and the duration.
  [[nodiscard]] static QzvSt buildSplines(const std::string& file, const std::vector<QzvFrame>& poses,
                                          const std::vector<double>& times, double s, double maxLinVel,
                                          double maxAngVel, CubicBezierSpline* timed, CubicBezierSpline* spline,
                                          CubicBezierSpline* rot, double* totalRotation, double* duration);

private:
  std::array<CartSlot, k_jobSlots> m_cartSlots;
};

}  // namespace qzv

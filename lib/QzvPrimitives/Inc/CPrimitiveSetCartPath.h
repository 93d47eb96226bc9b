#pragma once
// SetCartPath: replays a timed Cartesian path file of the folder "cartpath"
// (rows "t x y z qw qx qy qz", TCP in world, t from entry): the TCP follows a
// spline through the rows at their times, the orientation interpolated by
// time. The replay clock runs at the speed scale, and a file that would need
// more than the linear or angular speed limit between two rows is refused.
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

protected:
  /// The path file is read and its spline built on the members.
  bool buildsInSlots() const override { return false; }
};

}  // namespace qzv

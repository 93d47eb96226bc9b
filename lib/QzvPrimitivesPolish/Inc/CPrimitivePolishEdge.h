#pragma once
// PolishEdge (also registered as PolishEdgeGainCap): strokes a tool back and
// forth along an edge under the centre-of-pressure admittance task
// "COPAdmitControl". The stroke direction "velDirInWorkFrame" is given in a
// work frame on the TCP; with "enableWorkFrame" the work frame turns about its
// own z axis, at most 0.02 degrees per cycle, towards the direction in which
// the TCP actually moves (filtered, only above 0.01 m/s), so the stroke
// follows a curved edge. Needs the wrist force sensor.
#include "CPrimitiveCopAdmitBase.h"

namespace qzv {

class CPrimitivePolishEdge : public CPrimitiveCopAdmitBase {
public:
  static constexpr double k_minTurnSpeed = 0.01;     // m/s
  static constexpr double k_maxTurn = 0.000349066;   // rad per cycle

  CPrimitivePolishEdge();
  ~CPrimitivePolishEdge() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  [[nodiscard]] QzvSt computeWorkFrameToTcp();
  /// Signed planar angle from a to b within +-90 degrees: atan((a_x b_y - a_y b_x) / (a_x b_x + a_y b_y)).
  static double computeAngularDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

  bool m_enableWorkFrame = false;
  QzvFrame m_workFrame;       // in the world
  QzvFrame m_workFrameToTcp;  // relative to the TCP
  Eigen::Vector3d m_filteredVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_cop = Eigen::Vector3d::Zero();
};

}  // namespace qzv

#pragma once
// Cartesian multi-axis sine test: the TCP follows sine offsets on all six
// axes at once (x, y, z in m, then rotations about x, y, z in rad, acting in
// the start TCP frame) by streaming goals to the Cartesian pose task, while a
// posture task holds the redundancy near a preferred posture. It performs no
// analysis. Registered as "cartesian_multidof_sinetest".
//
// The arm starts where it is: during a lead-in of k_leadInTime a quintic per
// axis brings the offset from zero (at rest) to the sine's value, velocity and
// acceleration at its start, so the first goal is the entry pose; the sine
// then runs for the testing period. execute allocates nothing.
#include <array>
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "ExcitationSignal.h"
#include "QzvFrame.h"

namespace qzv {

class CPrimitiveCartesianMultiDOFSineTest : public CPrimitiveBase {
public:
  static constexpr double k_leadInTime = 2.0;  // s

  struct SineParams {
    double amplitude = 0.0, frequency = 0.0, phase = 0.0, offset = 0.0;
  };

  CPrimitiveCartesianMultiDOFSineTest();

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override { return QZV_OK; }

  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt getFlangeTransformation(QzvFrame* flangeFromTcp) const;
  /// Offset, rate and second derivative of axis k at primitive time t (lead-in included).
  void axisSignal(int k, double t, double* s, double* sd, double* sdd) const;

  double m_testingPeriod = 0.0;
  QzvFrame m_startFrame;
  std::array<SineParams, 6> m_sineParams{};
  std::array<SineSignal, 6> m_signals{};
  QzvFrame m_flangeCorrection;
  std::int32_t m_controlLink = 3;
  double m_maxVel = 0.0, m_maxRotVel = 0.0;
  Eigen::VectorXd m_preferJntPos;
  std::array<Eigen::Vector3d, 6> m_leadIn{};  // c3, c4, c5 of each axis's lead-in quintic
  QzvFrame m_tcpTarget, m_flangeGoal;
};

}  // namespace qzv

#pragma once
// Cartesian admittance by hand inside a ring-shaped workspace around the base's
// vertical axis: prepares the Cartesian admittance task ("CartAdmit") at entry
// (goal pose, speed caps, tube workspace, axis switches, dead band widened by
// the payload error) and applies the operator's axis switches every cycle.
// execute allocates nothing.
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskCartAdmit.h"

namespace qzv {

class CPrimitiveCartAdmit : public CPrimitiveBase {
public:
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;

  CPrimitiveCartAdmit();
  ~CPrimitiveCartAdmit() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt setAdmitAxis(const Eigen::Matrix<int, 6, 1>& axis);
  QzvSt checkAdmitAxis(const QzvStateSet& states);

  double m_loadWeightError = 0.0;  // kg
  QzvFrame m_wsFrame;
  double m_innerR = 0.0;
  double m_outerR = 0.0;
  double m_wsHeight = 0.0;
  Vector6i m_admitAxis = Vector6i::Ones();
  CTaskCartAdmit* m_taskAdmit = nullptr;
};

}  // namespace qzv

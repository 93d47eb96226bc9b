#pragma once
// Thin Cartesian hand-guiding: the floating behaviour lives in the Cartesian
// floating task ("CartAdmit", a CTaskCartFloating); the primitive sets its
// axes and start pose and reports the task's goal. execute allocates nothing.
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskCartFloating.h"

namespace qzv {

class CPrimitiveCartFloatingSoft : public CPrimitiveBase {
public:
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;

  CPrimitiveCartFloatingSoft();
  ~CPrimitiveCartFloatingSoft() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  Vector6i m_admitAxis = Vector6i::Zero();
  CTaskCartFloating* m_taskFloating = nullptr;
};

}  // namespace qzv

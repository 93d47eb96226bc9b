#pragma once
// Variable-stiffness task whose task wrench applies the task inertia only to
// the linear part of the commanded acceleration; the rotational part acts
// directly as a moment.
#include "CTaskVariableMotionStiffness.h"

namespace qzv {

class CTaskVariableMotionStiffnessTorqueMode : public CTaskVariableMotionStiffness {
public:
  CTaskVariableMotionStiffnessTorqueMode();
  ~CTaskVariableMotionStiffnessTorqueMode() override = default;

  using CTaskVariableMotionStiffness::computeTaskForce;
  /// F = Lambda (a_lin, 0) + (0, a_rot) - s S_f B(R) F_goal + I.
  QzvSt computeTaskForce(const Vector6d& acc) override;
};

}  // namespace qzv

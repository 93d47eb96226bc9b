#pragma once
// Fit of y = A * sin(x + phase) + offset by linear least squares in sin x,
// cos x and 1; x is an angle in radians, no frequency is estimated.
#include "LinearRegressionBase.h"

namespace qzv {

class SineFit : public LinearRegressionBase {
public:
  // Coefficients: amplitude, phase (rad), offset.
  QzvSt solveRegression() override;
};

}  // namespace qzv

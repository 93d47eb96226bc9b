#pragma once
// One-dimensional tracking filter: each run moves the state one sample toward a
// target position and velocity with bounded velocity and acceleration and no overshoot.
#include "QzvStatus.h"

namespace qzv {

class SecondOrderTrajectoryFilter {
public:
  virtual ~SecondOrderTrajectoryFilter() = default;
  void init(double initPos, double initVel, double sampleTime);
  QzvSt run(double targetPos, double targetVel, double maxV, double maxA, double* q, double* qd = nullptr,
            double* qdd = nullptr);
  bool isInitialized() const { return initialized; }
  void clear() { initialized = false; }

  double pos = 0.0;
  double vel = 0.0;
  double ts = 0.0;
  bool initialized = false;
};

}  // namespace qzv

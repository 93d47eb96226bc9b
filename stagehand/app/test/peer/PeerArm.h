#pragma once
// The arm a stand-in controller holds and moves, as helmsman does on a weighted arm:
// the torque of its rigid-body model (the arm of a plain safety board parameter file,
// named by the environment's QZV_PEER_ARM) for a wanted acceleration at the measured
// state, M(q) a + Coriolis, centrifugal and gravity torques, and a damping per joint
// that, with the drive's position gain, settles the joint without ringing. Without
// the file: no model, no torque of its own (the drive's position loop alone). Each
// joint's rotor is taken as the test arms' 0.204 kg m^2 (2e-5 kg m^2 at a gear of 101).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "arm_plant.h"
#include "safety_board_params.h"

class PeerArm {
public:
  PeerArm() {
    const char* file = std::getenv("QZV_PEER_ARM");
    if (file == nullptr || *file == '\0') return;
    zarnik::arm_driver::SafetyBoardParams params;
    if (params.ParseFromXmlFile(file, 1, "") != 0) return;
    params.Initialize();
    plant_ = zarnik::arm_driver::RigidBodyArmPlant::Make(params.DynamicsParameters());
  }
  bool Known() const { return plant_ != nullptr; }
  // tau[k] = (M(q) a + h(q, v))[k] + damping[k] (vd[k] - v[k]) for seven joints; false
  // (tau zero) without a model.
  bool Torque(const double* q, const double* v, const double* a, const double* vd, double* tau) {
    std::fill(tau, tau + 7, 0.0);
    double mass[49], bias[7];
    if (plant_ == nullptr || !plant_->Dynamics(q, v, 7, mass, bias)) return false;
    constexpr double kRotor = 0.204;
    for (int i = 0; i < 7; ++i) {
      double t = bias[i] + kRotor * a[i];
      for (int k = 0; k < 7; ++k) t += mass[i + 7 * k] * a[k];
      // Critical damping of the joint's inertia (links and rotor) on the sample's
      // position gain of 99 N m/rad, less the drive's own 2 N m s/rad.
      const double inertia = mass[i + 7 * i] + kRotor;
      const double damping = std::max(0.0, 2.0 * std::sqrt(99.0 * inertia) - 2.0);
      tau[i] = t + damping * (vd[i] - v[i]);
    }
    return true;
  }

private:
  std::unique_ptr<zarnik::arm_driver::RigidBodyArmPlant> plant_;
};

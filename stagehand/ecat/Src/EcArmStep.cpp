// One bus cycle of the simulated arm: every joint stepped together by the arm's
// dynamics and its drives' laws (EcSim.h, StepArm).
#include <algorithm>
#include <cmath>

#include "EcSim.h"

namespace ecsim {

namespace {

double Finite(double x, double otherwise) { return std::isfinite(x) ? x : otherwise; }
double NonNegative(double x) { return std::isfinite(x) && x > 0.0 ? x : 0.0; }

// Solves A x = b in place (b in, x out) for the symmetric positive definite c x c
// matrix A (column by column, lower triangle read, overwritten by its factor).
// False when a pivot is not positive and finite.
bool CholeskySolve(double* a, double* b, std::size_t c) {
  auto at = [a, c](std::size_t i, std::size_t j) -> double& { return a[i + c * j]; };
  for (std::size_t j = 0; j < c; ++j) {
    double d = at(j, j);
    for (std::size_t k = 0; k < j; ++k) d -= at(j, k) * at(j, k);
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double l = std::sqrt(d);
    at(j, j) = l;
    for (std::size_t i = j + 1; i < c; ++i) {
      double s = at(i, j);
      for (std::size_t k = 0; k < j; ++k) s -= at(i, k) * at(j, k);
      at(i, j) = s / l;
    }
  }
  for (std::size_t i = 0; i < c; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= at(i, k) * b[k];
    b[i] = s / at(i, i);
  }
  for (std::size_t i = c; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < c; ++k) s -= at(k, i) * b[k];
    b[i] = s / at(i, i);
  }
  return true;
}

// The parts of a drive's law that give torque: a part that is no number gives none.
struct Law {
  double torque, damping, velocity, stiffness, position;
};
Law Usable(const DriveLaw& l) {
  Law u{Finite(l.torque, 0.0), NonNegative(l.damping), Finite(l.velocityDesired, 0.0), NonNegative(l.stiffness),
        l.positionDesired};
  if (!std::isfinite(u.position)) u.stiffness = u.position = 0.0;
  return u;
}

// Joints [from, from + c) coupled by the c x c links' mass matrix and bias of `work`
// (mass and bias zero: no links).
void StepCoupled(ArmJoint* joints, std::size_t c, double dt, ArmStepWork& w) {
  double* a = w.a;
  double* b = w.b;
  for (std::size_t i = 0; i < c; ++i) {
    const ArmJoint& j = joints[i];
    const Law l = Usable(j.law);
    // The inertia row times the velocity, then the drive's and friction's implicit terms.
    double inertiaV = 0.0;
    for (std::size_t k = 0; k < c; ++k) {
      double m = w.mass[i + c * k];
      if (k == i) {
        m += NonNegative(j.rotor);
        if (!(m > 0.0)) m = 1.0;  // nothing gives the joint an inertia
      }
      a[i + c * k] = m;
      inertiaV += m * joints[k].velocity;
    }
    a[i + c * i] += dt * (l.damping + NonNegative(j.friction)) + dt * dt * l.stiffness;
    b[i] = inertiaV +
           dt * (l.torque + l.damping * l.velocity + l.stiffness * (l.position - j.position) - w.bias[i]);
  }
  // A held joint stands still: its velocity is no unknown.
  for (std::size_t i = 0; i < c; ++i) {
    if (!joints[i].law.held) continue;
    for (std::size_t k = 0; k < c; ++k) a[i + c * k] = a[k + c * i] = 0.0;
    a[i + c * i] = 1.0;
    b[i] = 0.0;
  }
  bool solved = true;
  for (std::size_t i = 0; i < c && solved; ++i) solved = std::isfinite(b[i]);
  if (solved) {
    for (std::size_t i = 0; i < c; ++i) w.v[i] = a[i + c * i];  // kept: the factor overwrites a
    if (!CholeskySolve(a, b, c)) {
      // No inertia (an arm whose model failed; b is untouched): each joint on its own.
      for (std::size_t i = 0; i < c; ++i) b[i] = w.v[i] > 0.0 ? b[i] / w.v[i] : 0.0;
    }
  }
  for (std::size_t i = 0; i < c; ++i) {
    ArmJoint& j = joints[i];
    const Law l = Usable(j.law);
    const double v = j.law.held || !solved ? 0.0 : std::clamp(b[i], -kMaxJointSpeed, kMaxJointSpeed);
    j.velocity = v;
    j.position += dt * v;
    j.torque = l.torque + l.damping * (l.velocity - v) + l.stiffness * (l.position - j.position);
  }
}

}  // namespace

void StepArm(ArmPlant* plant, ArmJoint* joints, std::size_t n, double dt, ArmStepWork& w) {
  const std::size_t c = std::min(n, kMaxArmJoints);
  bool links = false;
  if (plant != nullptr && c > 0) {
    for (std::size_t k = 0; k < c; ++k) {
      w.q[k] = joints[k].position;
      w.v[k] = joints[k].velocity;
    }
    links = plant->Dynamics(w.q, w.v, c, w.mass, w.bias);
    for (std::size_t k = 0; k < c * c && links; ++k) links = std::isfinite(w.mass[k]);
    for (std::size_t k = 0; k < c && links; ++k) links = std::isfinite(w.bias[k]);
  }
  if (!links) {
    std::fill(w.mass, w.mass + c * c, 0.0);
    std::fill(w.bias, w.bias + c, 0.0);
  }
  StepCoupled(joints, c, dt, w);
  // Joints past the coupled ones: each alone, on its rotor.
  for (std::size_t k = c; k < n; ++k) {
    w.mass[0] = 0.0;
    w.bias[0] = 0.0;
    StepCoupled(joints + k, 1, dt, w);
  }
}

}  // namespace ecsim

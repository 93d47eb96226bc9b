#pragma once
// A simulated hole for the assembly tests, on the contact rig (ContactSim: the
// controller on the seven-joint test arm and a second model as the plant): a
// stiff plane with a circular opening, and a peg whose tip is a point of the
// flange (by default its origin, where the test arm's TCP is) with a radius.
//
// Each cycle the tip's penetration gives the contact wrench, as a spring-damper
// along the direction of least penetration: on the plane the surface pushes the
// tip back along the plane normal; where the tip overlaps the rim of the
// opening (less overlap sideways than depth) the wall pushes it towards the
// hole's axis, so a peg pressed over the opening drops in; inside the hole the
// walls hold it sideways and the bottom stops it. The wrench acts on the plant
// through the flange Jacobian and is reported as the observers would (base
// axes at the TCP, TCP axes); the observer record also gets the link poses.
// The test decides where the opening is; the primitive does not know it.
#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "ContactTestRig.h"

namespace qzv::holetest {

using cptest::Vec6;

struct Hole {
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();   // centre of the opening, on the surface
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();  // unit, out of the material (towards the peg)
  double radius = 0.006;                              // m, opening
  double depth = 0.02;                                // m, from the surface to the bottom
  double stiffness = 20000.0;                         // N/m
  double damping = 200.0;                             // N s/m
};

struct Peg {
  Eigen::Vector3d tip = Eigen::Vector3d::Zero();  // flange axes
  double radius = 0.004;                          // m
};

/// Where the tip is with respect to the hole: height below the surface (> 0
/// below), distance from the hole's axis, and which of the surface, wall or
/// bottom touches it.
struct HoleContact {
  enum Kind { Free, Surface, Wall, Bottom } kind = Free;
  double below = 0.0;     // m
  double offAxis = 0.0;   // m
  double overlap = 0.0;   // m, penetration of the touching part
  Eigen::Vector3d direction = Eigen::Vector3d::Zero();  // unit, of the force on the peg
  double bottom = 0.0;    // m, penetration into the bottom (inside the hole, with or without a wall)
};

inline HoleContact holeContact(const Hole& hole, const Peg& peg, const Eigen::Vector3d& tip) {
  HoleContact c;
  const Eigen::Vector3d r = tip - hole.centre;
  c.below = -r.dot(hole.normal);
  Eigen::Vector3d radial = r + hole.normal * c.below;  // r minus its normal part
  c.offAxis = radial.norm();
  if (c.below <= 0.0) return c;
  c.bottom = std::max(0.0, c.below - hole.depth);
  const double sideways = c.offAxis - (hole.radius - peg.radius);  // > 0: the tip overlaps the material
  if (sideways > 0.0) {
    if (c.below < sideways) {
      c.bottom = 0.0;
      c.kind = HoleContact::Surface;
      c.overlap = c.below;
      c.direction = hole.normal;
    } else {
      c.kind = HoleContact::Wall;
      c.overlap = sideways;
      c.direction = c.offAxis > 1e-12 ? Eigen::Vector3d(-radial / c.offAxis) : Eigen::Vector3d::Zero();
    }
    return c;
  }
  if (c.bottom > 0.0) {
    c.kind = HoleContact::Bottom;
    c.overlap = c.bottom;
    c.direction = hole.normal;
    c.bottom = 0.0;  // counted as the touching part
  }
  return c;
}

struct HoleSim : cptest::ContactSim {
  Hole hole;
  Peg peg;
  bool placed = false;  // no surface until placeHole
  HoleContact last;
  Vec6 hand = Vec6::Zero();  // a further wrench at the TCP, base axes (a push by hand)

  explicit HoleSim(bool sensor = false, const Eigen::VectorXd& q = ctrltest::q0()) : ContactSim(sensor, q) {
    surface.kind = cptest::Surface::None;
    // The controller's model shows the start posture's poses before the first cycle.
    EXPECT_EQ(ctl.getDynamics()->updateKinematicsOnly(io.sensor.joint_positions), QZV_OK);
    observeHole();
  }

  /// Puts the surface across the flange axis `pressAxis` (flange axes, the TCP's
  /// on the test arm) of the current pose, `gap` ahead of the tip, with the opening's centre `offset` away
  /// from the tip's projection (world axes; its part along the press axis is dropped).
  void placeHole(const Eigen::Vector3d& pressAxis, double gap, const Eigen::Vector3d& offset) {
    QzvFrame T;  // the flange on the plant, whose origin the test arm's TCP is
    (void)plant->getTransformationMatrix(flangeId, T);
    const Eigen::Vector3d a = T.m_rot * pressAxis.normalized();
    hole.normal = -a;
    hole.centre = T.m_pos + T.m_rot * peg.tip + gap * a + (offset - a * offset.dot(a));  // offset in the plane
    placed = true;
    observeHole();
  }

  /// The tip in world coordinates, on the plant.
  Eigen::Vector3d tipPosition() const {
    QzvFrame T;
    (void)plant->getTransformationMatrix(flangeId, T);
    return T * peg.tip;
  }

  /// Contact wrench of the plant's current state and what the observers report of it.
  void observeHole() {
    QzvFrame T;
    (void)plant->getTransformationMatrix(flangeId, T);
    (void)plant->getJacobian(flangeId, T.m_pos, J);
    const Vec6 twist = J * io.sensor.joint_velocities;
    const Eigen::Vector3d r = T.m_rot * peg.tip;
    last = placed ? holeContact(hole, peg, T.m_pos + r) : HoleContact{};
    extra = hand;
    if (last.kind != HoleContact::Free) {
      const Eigen::Vector3d v = twist.head<3>() + twist.tail<3>().cross(r);
      const double fn = std::max(0.0, hole.stiffness * last.overlap - hole.damping * v.dot(last.direction));
      const Eigen::Vector3d f = fn * last.direction;
      extra.head<3>() += f;
      extra.tail<3>() += r.cross(f);
    }
    if (last.bottom > 0.0) {  // a wall and the bottom together
      const Eigen::Vector3d v = twist.head<3>() + twist.tail<3>().cross(r);
      const double fn = std::max(0.0, hole.stiffness * last.bottom - hole.damping * v.dot(hole.normal));
      extra.head<3>() += fn * hole.normal;
      extra.tail<3>() += r.cross(fn * hole.normal);
    }
    observe();
    obv.jnt_wrench_a = obv.jnt_wrench_b;
    const std::size_t n = obv.link_poses.size();
    for (std::size_t i = 0; i < n; ++i) (void)plant->getTransformationMatrix(static_cast<int>(i), obv.link_poses[i]);
  }

  QzvSt step() {
    const QzvSt st = ContactSim::step();
    if (st != QZV_OK) return st;
    observeHole();
    return QZV_OK;
  }
  QzvSt cycle(CPrimitiveBase& pt) {
    QzvSt st = pt.execute(states, &cmds);
    if (st != QZV_OK) return st;
    if ((st = pt.checkTermination(states, &cmds)) != QZV_OK) return st;
    return step();
  }
};

}  // namespace qzv::holetest

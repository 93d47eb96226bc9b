// The arm of the parameter files as the simulated bus moves it (its joint-space
// dynamics against orocos-KDL's forward dynamics on the sample arm, with and without
// the bus's payload and mass scale, and its energy in a free swing), its gravity
// torque and the links' inertia about each joint against KDL, and the sample's
// deceleration: the arm driver's own law on the simulated arm brings every joint from
// its velocity limit to rest before the stop's brakes close.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <Eigen/Geometry>

#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "SlaveTestUtil.h"
#include "ArmParamSet.h"
#include "arm_plant.h"
#include "ec_safety_board_slave.h"
#include "joint_params.h"
#include "safety_board_params.h"

#ifdef HAVE_KDL
#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfdsolver_recursive_newton_euler.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#endif

using namespace zarnik::arm_driver;

namespace {

const std::string kSamplePlain = std::string(SAMPLE_CONFIG_DIR) + "/ARM0001/plain/";

DynamicsParams SampleArm() {
  SafetyBoardParams p;
  EXPECT_EQ(p.ParseFromXmlFile(kSamplePlain + "safety_board.xml", 1, ""), 0);
  p.Initialize();
  return p.DynamicsParameters();
}

JointParams SampleJoint(int n) {
  JointParams p;
  EXPECT_EQ(p.ParseFromXmlFile(kSamplePlain + "joint" + std::to_string(n) + ".xml", 1, ""), 0);
  p.Initialize();
  return p;
}

#ifdef HAVE_KDL
KDL::Frame ToKdl(const Eigen::Matrix3d& R, const Eigen::Vector3d& p) {
  return KDL::Frame(KDL::Rotation(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2)),
                    KDL::Vector(p.x(), p.y(), p.z()));
}
KDL::RigidBodyInertia ToKdl(const DynamicsParams& p, int k) {
  const Eigen::Matrix3d& I = p.body_inertias[k];
  const Eigen::Vector3d& c = p.body_coms[k];
  return KDL::RigidBodyInertia(p.body_masses[k], KDL::Vector(c.x(), c.y(), c.z()),
                               KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)));
}

// The arm as KDL's chain: each joint's placement, its revolute joint (with the rotor's
// inertia `rotor[i]` when given) and the link; then the flange with its payload. The
// links' mass properties times `scale`.
KDL::Chain KdlChain(const DynamicsParams& arm, const double* rotor = nullptr, double scale = 1.0,
                    double payload = 0.0, const Eigen::Vector3d& at = Eigen::Vector3d::Zero()) {
  KDL::Chain chain;
  for (int i = 0; i < 7; ++i) {
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                  ToKdl(arm.joint_rotations[i].transpose(), arm.joint_translations[i])));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ, 1, 0, rotor ? rotor[i] : 0.0), KDL::Frame::Identity(),
                                  scale * ToKdl(arm, i + 1)));
  }
  // The sample gives the flange no rotation (its nine values are zeros): the flange is
  // turned as link 7.
  const Eigen::Matrix3d flange = arm.joint_rotations[7].isZero() ? Eigen::Matrix3d::Identity() : arm.joint_rotations[7];
  chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), ToKdl(flange.transpose(), arm.joint_translations[7]),
                                scale * ToKdl(arm, 8) + KDL::RigidBodyInertia(payload, KDL::Vector(at.x(), at.y(), at.z()))));
  return chain;
}

TEST(ArmPlant, GravityAndLinkInertiaMatchKdlOnTheSampleArm) {
  const DynamicsParams arm = SampleArm();
  auto plant = RigidBodyArmPlant::Make(arm);
  ASSERT_NE(plant, nullptr);
  const KDL::Chain chain = KdlChain(arm);
  KDL::ChainDynParam dyn(chain, KDL::Vector(arm.gravity.x(), arm.gravity.y(), arm.gravity.z()));
  const double poses[3][7] = {
      {0, 0, 0, 0, 0, 0, 0}, {0.3, -0.7, 1.1, -1.9, 0.4, 1.3, -0.6}, {0, 1.57, 0, 0, 0, 1.57, 0}};
  for (const auto& q : poses) {
    double g[7], j[7];
    plant->Load(q, 7, g, j);
    KDL::JntArray kq(7), kg(7);
    for (int i = 0; i < 7; ++i) kq(i) = q[i];
    KDL::JntSpaceInertiaMatrix kM(7);
    ASSERT_EQ(dyn.JntToGravity(kq, kg), 0);
    ASSERT_EQ(dyn.JntToMass(kq, kM), 0);
    for (int i = 0; i < 7; ++i) {
      EXPECT_NEAR(g[i], kg(i), 1e-9) << "joint " << i + 1;
      EXPECT_NEAR(j[i], kM(i, i), 1e-9) << "joint " << i + 1;
    }
  }
}

// The most inertia the links put on each joint within the sample joints' limits, and
// over a full turn of every joint when the limits are no range: no pose KDL weighs
// (20000 drawn within the limits) puts more on a joint, and the heaviest of them
// comes within 3 % of it.
TEST(ArmPlant, LargestLinkInertiaBoundsKdlsOverTheJointLimits) {
  const DynamicsParams arm = SampleArm();
  auto plant = RigidBodyArmPlant::Make(arm);
  ASSERT_NE(plant, nullptr);
  const KDL::Chain chain = KdlChain(arm);
  KDL::ChainDynParam dyn(chain, KDL::Vector(arm.gravity.x(), arm.gravity.y(), arm.gravity.z()));
  for (const bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "the sample's limits" : "no limits");
    double lo[7], hi[7], from[7], to[7], largest[7];
    for (int i = 0; i < 7; ++i) {
      const JointParams joint = SampleJoint(i + 1);
      lo[i] = limited ? joint.link_position_min() : std::nan("");
      hi[i] = limited ? joint.link_position_max() : std::nan("");
      from[i] = limited ? lo[i] : -M_PI;
      to[i] = limited ? hi[i] : M_PI;
      ASSERT_LT(from[i], to[i]);
    }
    plant->LargestLinkInertia(lo, hi, largest);
    std::array<double, 7> heaviest{};
    std::srand(7);
    KDL::JntArray kq(7);
    KDL::JntSpaceInertiaMatrix kM(7);
    for (int n = 0; n < 20000; ++n) {
      for (int i = 0; i < 7; ++i) kq(i) = from[i] + (to[i] - from[i]) * std::rand() / RAND_MAX;
      ASSERT_EQ(dyn.JntToMass(kq, kM), 0);
      for (int i = 0; i < 7; ++i) {
        ASSERT_LE(kM(i, i), largest[i] + 1e-9) << "joint " << i + 1 << " at pose " << n;
        heaviest[i] = std::max(heaviest[i], kM(i, i));
      }
    }
    for (int i = 0; i < 7; ++i) EXPECT_GT(heaviest[i], 0.97 * largest[i]) << "joint " << i + 1;
  }
}

// Limits that pin every joint to one angle leave the links' inertia of that pose
// (KDL's), the climb stays inside them; limits that are no range (reversed) and a
// range wider than a turn weigh a full turn.
TEST(ArmPlant, LargestLinkInertiaStaysWithinNarrowLimitsAndWeighsAFullTurnOtherwise) {
  const DynamicsParams arm = SampleArm();
  auto plant = RigidBodyArmPlant::Make(arm);
  ASSERT_NE(plant, nullptr);
  const KDL::Chain chain = KdlChain(arm);
  KDL::ChainDynParam dyn(chain, KDL::Vector(arm.gravity.x(), arm.gravity.y(), arm.gravity.z()));
  const double pose[7] = {0.3, 1.2, -0.3, 0.4, 0.5, 0.6, 0.2};
  KDL::JntArray kq(7);
  KDL::JntSpaceInertiaMatrix kM(7);
  for (int i = 0; i < 7; ++i) kq(i) = pose[i];
  ASSERT_EQ(dyn.JntToMass(kq, kM), 0);
  double largest[7];
  plant->LargestLinkInertia(pose, pose, largest);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(largest[i], kM(i, i), 1e-9) << "joint " << i + 1 << " pinned";

  double none[7], turn[7];
  std::fill(none, none + 7, std::nan(""));
  plant->LargestLinkInertia(none, none, turn);
  const struct {
    const char* what;
    double lo, hi;
  } full[] = {{"reversed", 1.0, -1.0}, {"wider than a turn", -1000.0, 1000.0}};
  for (const auto& c : full) {
    SCOPED_TRACE(c.what);
    double lo[7], hi[7];
    std::fill(lo, lo + 7, c.lo);
    std::fill(hi, hi + 7, c.hi);
    plant->LargestLinkInertia(lo, hi, largest);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(largest[i], turn[i], 1e-6 * turn[i]) << "joint " << i + 1;
  }
}
// The sample's rotors on the joint side (motor inertia x gear ratio^2) and friction.
struct SampleDrives {
  double rotor[7], friction[7];
  SampleDrives() {
    for (int i = 0; i < 7; ++i) {
      const JointParams p = SampleJoint(i + 1);
      rotor[i] = p.motor_inertia() * p.gear_ratio() * p.gear_ratio();
      friction[i] = p.friction_viscous();
    }
  }
};

// One bus cycle of the whole arm at random states, every joint released, each drive
// in a mode of its own (torque alone, with damping towards a velocity, with a position
// loop), moves the arm as KDL's forward dynamics says: the acceleration of the step is
// KDL's for the torque the drives reported less the joints' friction at the step's
// end (the implicit part), with the rotors as KDL's joint inertia. On the arm of the
// parameters, on a weightless one, and on one with a payload and heavier links.
TEST(ArmPlant, AStepOfTheArmIsKdlsForwardDynamicsAtRandomStates) {
  const SampleDrives drives;
  // The sample with a flange of its own: 0.1 m along link 7's z, turned a quarter turn
  // about x, of 0.4 kg off its axis.
  DynamicsParams flanged = SampleArm();
  flanged.joint_rotations[7] = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  flanged.joint_translations[7] = Eigen::Vector3d(0.0, 0.0, 0.1);
  flanged.body_masses[8] = 0.4;
  flanged.body_coms[8] = Eigen::Vector3d(0.02, 0.0, 0.03);
  flanged.body_inertias[8] = Eigen::Vector3d(2e-4, 3e-4, 4e-4).asDiagonal();
  const struct {
    const char* what;
    DynamicsParams arm;
    ecsim::ArmLoad load;
  } loads[] = {
      {"the arm of the parameters", SampleArm(), {}},
      {"weightless", SampleArm(), {true, 1.0, 0.0, {0.0, 0.0, 0.0}}},
      {"links 20 % lighter", SampleArm(), {false, 0.8, 0.0, {0.0, 0.0, 0.0}}},
      {"a 2.5 kg payload off the sample's flange (link 7's frame), links 10 % heavier", SampleArm(),
       {false, 1.1, 2.5, {0.03, -0.02, 0.09}}},
      {"a 2.5 kg payload off a flange turned and placed, of a mass of its own", flanged,
       {false, 1.0, 2.5, {0.03, -0.02, 0.09}}},
  };
  std::srand(11);
  auto uniform = [](double lo, double hi) { return lo + (hi - lo) * std::rand() / RAND_MAX; };
  for (const auto& l : loads) {
    SCOPED_TRACE(l.what);
    const DynamicsParams& arm = l.arm;
    auto plant = RigidBodyArmPlant::Make(arm);
    ASSERT_NE(plant, nullptr);
    plant->Carry(l.load);
    const Eigen::Vector3d at(l.load.payloadCom[0], l.load.payloadCom[1], l.load.payloadCom[2]);
    const KDL::Chain chain = KdlChain(arm, drives.rotor, l.load.massScale, l.load.payloadMass, at);
    const Eigen::Vector3d g = l.load.weightless ? Eigen::Vector3d::Zero() : arm.gravity;
    KDL::ChainFdSolver_RNE fd(chain, KDL::Vector(g.x(), g.y(), g.z()));
    ecsim::ArmStepWork work{};
    for (int n = 0; n < 200; ++n) {
      ecsim::ArmJoint joints[7];
      KDL::JntArray q(7), qd(7), tau(7), qdd(7);
      for (int i = 0; i < 7; ++i) {
        ecsim::ArmJoint& j = joints[i];
        j.position = q(i) = uniform(-3.0, 3.0);
        j.velocity = qd(i) = uniform(-1.5, 1.5);
        j.rotor = drives.rotor[i];
        j.friction = drives.friction[i];
        j.law.held = false;
        j.law.torque = uniform(-20.0, 20.0);
        const int mode = std::rand() % 3;
        if (mode >= 1) {
          j.law.damping = uniform(0.0, 80.0);
          j.law.velocityDesired = uniform(-1.0, 1.0);
        }
        if (mode == 2) {
          j.law.stiffness = uniform(50.0, 2000.0);
          j.law.positionDesired = j.position + uniform(-0.05, 0.05);
        }
      }
      ecsim::StepArm(plant.get(), joints, 7, 0.001, work);
      for (int i = 0; i < 7; ++i) {
        ASSERT_LT(std::fabs(joints[i].velocity), 5.0) << "within the speed limit";
        tau(i) = joints[i].torque - joints[i].friction * joints[i].velocity;
      }
      KDL::Wrenches none(chain.getNrOfSegments(), KDL::Wrench::Zero());
      ASSERT_EQ(fd.CartToJnt(q, qd, tau, none, qdd), 0);
      for (int i = 0; i < 7; ++i) {
        const double a = (joints[i].velocity - qd(i)) / 0.001;
        EXPECT_NEAR(a, qdd(i), 1e-6 * (1.0 + std::fabs(qdd(i)))) << "joint " << i + 1 << " at state " << n;
        EXPECT_NEAR(joints[i].position, q(i) + 0.001 * joints[i].velocity, 1e-12);
        const ecsim::DriveLaw& law = joints[i].law;
        EXPECT_NEAR(joints[i].torque,
                    law.torque + law.damping * (law.velocityDesired - joints[i].velocity) +
                        law.stiffness * (law.positionDesired - joints[i].position),
                    1e-9 * (1.0 + law.stiffness))
            << "the drive's torque at the step's end";
      }
    }
  }
}

// The arm's energy (kinetic with the rotors, and the links' potential in gravity, both
// by KDL) in a free swing: every joint released without torque or friction, from a
// pose within the joints' limits well off its hanging rest, 250 bus cycles (the arm falls
// through some 20 J and stays below its speed limit). The step keeps it within 1 % of the
// height the swing falls through (the potential it turns into motion at the most). A
// weightless arm set spinning (every joint at 2 rad/s) keeps within 1 % of its energy:
// the links' coupling through their speeds does no work.
TEST(ArmPlant, AFreeSwingKeepsTheArmsEnergy) {
  const DynamicsParams arm = SampleArm();
  const SampleDrives drives;
  const struct {
    const char* what;
    ecsim::ArmLoad load;
    double speed;  // rad/s, every joint at the start
  } loads[] = {{"the arm of the parameters", {}, 0.0},
               {"with a 1 kg payload", {false, 1.0, 1.0, {0.0, 0.05, 0.1}}, 0.0},
               {"weightless, spinning", {true, 1.0, 0.0, {0.0, 0.0, 0.0}}, 2.0}};
  for (const auto& l : loads) {
    SCOPED_TRACE(l.what);
    auto plant = RigidBodyArmPlant::Make(arm);
    ASSERT_NE(plant, nullptr);
    plant->Carry(l.load);
    const Eigen::Vector3d at(l.load.payloadCom[0], l.load.payloadCom[1], l.load.payloadCom[2]);
    const KDL::Chain chain = KdlChain(arm, drives.rotor, 1.0, l.load.payloadMass, at);
    KDL::ChainDynParam dyn(chain, KDL::Vector(arm.gravity.x(), arm.gravity.y(), arm.gravity.z()));
    KDL::ChainFkSolverPos_recursive fk(chain);
    auto energy = [&](const ecsim::ArmJoint* j, double& potential) {
      KDL::JntArray q(7);
      for (int i = 0; i < 7; ++i) q(i) = j[i].position;
      KDL::JntSpaceInertiaMatrix M(7);
      EXPECT_EQ(dyn.JntToMass(q, M), 0);
      double kinetic = 0.0;
      for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) kinetic += 0.5 * j[r].velocity * M(r, c) * j[c].velocity;
      potential = 0.0;
      for (unsigned s = 0; s < chain.getNrOfSegments(); ++s) {
        KDL::Frame f;
        EXPECT_GE(fk.JntToCart(q, f, static_cast<int>(s) + 1), 0);
        const KDL::RigidBodyInertia& I = chain.getSegment(s).getInertia();
        const KDL::Vector c = f * I.getCOG();
        if (!l.load.weightless)
          potential -= I.getMass() * (arm.gravity.x() * c.x() + arm.gravity.y() * c.y() + arm.gravity.z() * c.z());
      }
      return kinetic + potential;
    };
    ecsim::ArmJoint joints[7];
    const double pose[7] = {0.3, 1.2, -0.3, 0.4, 0.5, 0.6, 0.2};
    for (int i = 0; i < 7; ++i) {
      joints[i].position = pose[i];
      joints[i].velocity = l.speed;
      joints[i].rotor = drives.rotor[i];
      joints[i].law.held = false;
    }
    double u0 = 0.0, u = 0.0;
    const double e0 = energy(joints, u0);
    double lowest = u0, drift = 0.0, fastest = 0.0;
    ecsim::ArmStepWork work{};
    for (int n = 1; n <= 250; ++n) {
      ecsim::StepArm(plant.get(), joints, 7, 0.001, work);
      const double e = energy(joints, u);
      lowest = std::min(lowest, u);
      drift = std::max(drift, std::fabs(e - e0));
      for (const auto& j : joints) fastest = std::max(fastest, std::fabs(j.velocity));
    }
    // The energy the motion turns over: the height fallen through, or all of it when weightless.
    const double moved = l.load.weightless ? e0 : u0 - lowest;
    ASSERT_GT(moved, 5.0) << "the arm swings through a height, or spins (J)";
    ASSERT_LT(fastest, 5.0) << "below the speed limit, which would take energy";
    EXPECT_LT(drift, 0.01 * moved) << "turns over " << moved << " J";
    std::printf("%s: turns over %.3f J, energy within %.4f J, fastest joint %.3f rad/s\n", l.what, moved, drift,
                fastest);
  }
}
#endif

TEST(ArmPlant, RefusesArmsItCannotModelAndKeepsItsLoadOnPositionsThatAreNone) {
  const double none = std::nan("");
  const struct {
    const char* what;
    void (*spoil)(DynamicsParams&, double none);
  } refused[] = {
      {"eight bodies", [](DynamicsParams& d, double) { d.body_masses.pop_back(); }},
      {"a mass that is no number", [](DynamicsParams& d, double none) { d.body_masses[3] = none; }},
      {"a centre of mass that is no number", [](DynamicsParams& d, double none) { d.body_coms[5].y() = none; }},
      {"an inertia that is no number", [](DynamicsParams& d, double none) { d.body_inertias[2](1, 1) = none; }},
      {"gravity that is no number", [](DynamicsParams& d, double none) { d.gravity.z() = none; }},
      {"a joint placed nowhere", [](DynamicsParams& d, double none) { d.joint_translations[4].x() = none; }},
      {"a joint turned by no number", [](DynamicsParams& d, double none) { d.joint_rotations[6](0, 2) = none; }},
      {"two bodies of one name", [](DynamicsParams& d, double) { d.body_names[3] = d.body_names[2]; }},
  };
  for (const auto& r : refused) {
    DynamicsParams d = SampleArm();
    r.spoil(d, none);
    EXPECT_EQ(RigidBodyArmPlant::Make(d), nullptr) << r.what;
  }

  auto plant = RigidBodyArmPlant::Make(SampleArm());
  ASSERT_NE(plant, nullptr);
  const double q[7] = {0.1, 0.9, 0, -1.2, 0, 1.0, 0};
  double g0[7], j0[7], g[7], j[7];
  plant->Load(q, 7, g0, j0);
  double bad[7] = {0.1, 0.9, 0, std::nan(""), 0, 1.0, 0};
  plant->Load(bad, 7, g, j);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(g[i], g0[i]);
    EXPECT_EQ(j[i], j0[i]);
  }
  // A bus with more joints than the arm: the extra ones carry nothing.
  double q9[9] = {0.1, 0.9, 0, -1.2, 0, 1.0, 0, 2, 2}, g9[9], j9[9];
  plant->Load(q9, 9, g9, j9);
  EXPECT_EQ(g9[8], 0.0);
  EXPECT_EQ(j9[7], 0.0);
  EXPECT_EQ(g9[1], g0[1]);
  // Its dynamics at a state that is no number: none.
  double v[7] = {}, mass[49], bias[7];
  EXPECT_FALSE(plant->Dynamics(bad, v, 7, mass, bias));
  v[2] = std::nan("");
  EXPECT_FALSE(plant->Dynamics(q, v, 7, mass, bias));
}

// A load the bus cannot give (a scale that is no positive number, a payload that is
// none or placed nowhere) leaves the arm of the parameters.
TEST(ArmPlant, ALoadThatIsNoLoadLeavesTheArmOfTheParameters) {
  const double none = std::nan("");
  const double q[7] = {0.1, 0.9, 0.3, -1.2, 0.4, 1.0, -0.5}, v[7] = {0.2, -0.3, 0.5, 0.1, -0.4, 0.6, 0.3};
  auto plain = RigidBodyArmPlant::Make(SampleArm());
  ASSERT_NE(plain, nullptr);
  double m0[49], h0[7];
  ASSERT_TRUE(plain->Dynamics(q, v, 7, m0, h0));
  const struct {
    const char* what;
    ecsim::ArmLoad load;
  } cases[] = {
      {"scale no number", {false, none, 0.0, {0.0, 0.0, 0.0}}},
      {"scale zero", {false, 0.0, 0.0, {0.0, 0.0, 0.0}}},
      {"scale negative", {false, -1.1, 0.0, {0.0, 0.0, 0.0}}},
      {"scale infinite", {false, HUGE_VAL, 0.0, {0.0, 0.0, 0.0}}},
      {"payload infinite", {false, 1.0, HUGE_VAL, {0.0, 0.0, 0.1}}},
      {"payload negative", {false, 1.0, -2.0, {0.0, 0.0, 0.1}}},
      {"payload no number", {false, 1.0, none, {0.0, 0.0, 0.1}}},
      {"payload placed nowhere", {false, 1.0, 2.0, {0.0, none, 0.1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plant = RigidBodyArmPlant::Make(SampleArm());
    ASSERT_NE(plant, nullptr);
    plant->Carry(ecsim::ArmLoad{false, 1.3, 1.0, {0.0, 0.0, 0.1}});  // a load first: Carry starts anew
    plant->Carry(c.load);
    double m[49], h[7];
    ASSERT_TRUE(plant->Dynamics(q, v, 7, m, h));
    for (int k = 0; k < 49; ++k) EXPECT_NEAR(m[k], m0[k], 1e-12) << k;
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(h[k], h0[k], 1e-9) << k;
  }
}

// A flange turned by no rotation (a mirror, or one stretched by 0.01 %) is turned as
// link 7; a turn of the parameters' float precision is that turn.
TEST(ArmPlant, AFlangeTurnedByNoRotationIsTurnedAsLink7) {
  const double q[7] = {0.1, 0.9, 0.3, -1.2, 0.4, 1.0, -0.5}, v[7] = {0.2, -0.3, 0.5, 0.1, -0.4, 0.6, 0.3};
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
  auto dynamics = [&](const Eigen::Matrix3d& flange, double* m, double* h) {
    DynamicsParams arm = SampleArm();
    arm.joint_rotations[7] = flange;
    arm.joint_translations[7] = Eigen::Vector3d(0.0, 0.0, 0.1);
    auto plant = RigidBodyArmPlant::Make(arm);
    ASSERT_NE(plant, nullptr);
    plant->Carry(ecsim::ArmLoad{false, 1.0, 2.0, {0.03, -0.02, 0.09}});
    ASSERT_TRUE(plant->Dynamics(q, v, 7, m, h));
  };
  const struct {
    const char* what;
    Eigen::Matrix3d flange, as;
  } cases[] = {
      {"a mirror", Eigen::Vector3d(1.0, -1.0, 1.0).asDiagonal(), Eigen::Matrix3d::Identity()},
      {"stretched by 0.01 %", 1.0001 * turn, Eigen::Matrix3d::Identity()},
      {"a turn in float", turn.cast<float>().cast<double>(), turn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double m[49], h[7], m0[49], h0[7];
    dynamics(c.flange, m, h);
    dynamics(c.as, m0, h0);
    for (int k = 0; k < 49; ++k) EXPECT_NEAR(m[k], m0[k], 1e-6) << k;
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(h[k], h0[k], 1e-5) << k;
  }
}

TEST(ArmPlant, LoadAndStepAllocateNothing) {
  auto plant = RigidBodyArmPlant::Make(SampleArm());
  ASSERT_NE(plant, nullptr);
  plant->Carry(ecsim::ArmLoad{false, 1.1, 1.0, {0.0, 0.0, 0.1}});
  double q[7] = {0.1, 0.9, 0, -1.2, 0, 1.0, 0}, g[7], j[7];
  ecsim::ArmJoint joints[7];
  for (auto& joint : joints) joint.law.held = false;
  ecsim::ArmStepWork work{};
  plant->Load(q, 7, g, j);
  ecsim::StepArm(plant.get(), joints, 7, 0.001, work);
  qzv::test::AllocCounter count;
  for (int i = 0; i < 100; ++i) {
    q[0] += 0.01;
    plant->Load(q, 7, g, j);
    ecsim::StepArm(plant.get(), joints, 7, 0.001, work);
  }
  EXPECT_EQ(count.count(), 0u);
}

// How the released joints are driven: zero current (the driver's own mode), the
// controller's torque mode, the drive's position loop.
enum class Drive { ZeroCurrent, Torque, PositionLoop };

// Cycles of the bus job with every joint switched on and released, driven as `drive`
// says; the largest distance a joint travelled in the last 100 (runner stopped).
double FallOfReleasedJoints(Drive drive = Drive::ZeroCurrent) {
  using namespace ectest;
  auto cycle = [] {
    EC_T_USER_JOB_PARMS parms{};
    (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);
    (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
    (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
    (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
  };
  for (std::uint8_t cw : {1, 5, 6, 5}) {
    for (EC_T_DWORD j = 0; j < 7; ++j) OutAt<std::uint8_t>(kJoint1 + j, 0, cw);
    for (int i = 0; i < 3; ++i) cycle();
  }
  std::array<double, 7> from{};
  for (EC_T_DWORD j = 0; j < 7; ++j) {
    from[j] = static_cast<ecsim::JointModel*>(EcSimDevice(kJoint1 + j))->Position();
    OutAt<float>(kJoint1 + j, 3, drive == Drive::Torque ? 2.0f : 0.0f);
    OutAt<float>(kJoint1 + j, 7, static_cast<float>(from[j]));
    OutAt<std::uint16_t>(kJoint1 + j, 15, drive == Drive::PositionLoop ? 400 : 0);
    OutAt<std::uint16_t>(kJoint1 + j, 17, drive == Drive::PositionLoop ? 20 : 0);
    OutAt<std::uint16_t>(kJoint1 + j, 19, drive == Drive::ZeroCurrent ? 0 : 100);
  }
  for (int i = 0; i < 100; ++i) cycle();
  double moved = 0.0;
  for (EC_T_DWORD j = 0; j < 7; ++j)
    moved = std::max(moved, std::fabs(static_cast<ecsim::JointModel*>(EcSimDevice(kJoint1 + j))->Position() - from[j]));
  return moved;
}

// The arm bus (its joints carry the arm's weight) in a folder of the test's own; the
// master in PREOP.
class WeightyArmBus : public slavetest::ArmBus {
protected:
  void SetUp() override { StartBus(armfix::WriteArmBus(dir_.str())); }
  slavetest::TempDir dir_;
};

// On the simulated bus the arm of the safety board's loaded parameters is the arm on the
// wire: once they load (and only then), released joints without torque fall.
TEST_F(WeightyArmBus, TheSafetyBoardsLoadedArmWeighsOnTheJoints) {
  slavetest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  armfix::Options bad;
  bad.corruptCrc = true;
  armfix::WriteScrambled(dir.str() + "bad.xml", armfix::SafetyBoardXml(armfix::SafetyModel(), bad));
  const EC_T_CFG_SLAVE_INFO rec = Record(ectest::kSafetyBoard);
  EcSafetyBoardSlave refused(1, &rec);
  ASSERT_EQ(refused.LoadEncryptedParameterFile(dir.str() + "bad.xml", ectest::kSafetyBoard, ""), 1);
  ToOp();
  runner_.Stop();
  EXPECT_EQ(FallOfReleasedJoints(), 0.0) << "no arm loaded: nothing weighs on the joints";
  runner_.Start(200);
  EcSafetyBoardSlave s(1, &rec);
  ASSERT_EQ(s.LoadEncryptedParameterFile(dir.str() + "safety_board.xml", ectest::kSafetyBoard, ""), 0);
  runner_.Stop();
  EXPECT_GT(FallOfReleasedJoints(), 1e-3);
  runner_.Start(200);
}

// The bus job with the sample arm moving every released joint, in the driver's own mode
// (zero current: the arm falls), in the controller's torque mode and on the drives'
// position loops: no allocation, lock, wait or file call.
TEST_F(WeightyArmBus, JobWithTheSampleArmMovingItsReleasedJointsIsClean) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(RigidBodyArmPlant::Make(SampleArm()));
  (void)FallOfReleasedJoints();  // warm-up
  for (const Drive drive : {Drive::ZeroCurrent, Drive::Torque, Drive::PositionLoop}) {
    SCOPED_TRACE(static_cast<int>(drive));
    qzv::test::CycleGuard guard;
    const double moved = FallOfReleasedJoints(drive);
    const auto c = guard.counts();
    EXPECT_TRUE(c.clean()) << c.describe();
    EXPECT_GT(moved, 1e-3) << "the released joints move";
  }
  runner_.Start(200);
}

// The pose in which joint j turns the most inertia: every joint after it at -pi/2,
// 0 or pi/2 (the joint itself and those before it do not change it).
std::array<double, 7> HeaviestPose(RigidBodyArmPlant& plant, int j, double& inertia) {
  std::array<double, 7> best{}, q{};
  inertia = -1.0;
  const int free = 6 - j;
  int combos = 1;
  for (int k = 0; k < free; ++k) combos *= 3;
  for (int c = 0; c < combos; ++c) {
    int code = c;
    for (int k = j + 1; k < 7; ++k) {
      q[k] = (code % 3 - 1) * M_PI / 2;
      code /= 3;
    }
    double g[7], m[7];
    plant.Load(q.data(), 7, g, m);
    if (m[j] > inertia) {
      inertia = m[j];
      best = q;
    }
  }
  return best;
}

// The arm driver's own deceleration of one joint from its velocity limit: the
// controller lost, its last command (which held the arm's weight) followed for the
// watch's 5 cycles, then damping that rises over 0.1 s with the model's gravity
// torque fed forward, as the drive's gain word carries it (whole units).
TEST(SampleDeceleration, StopsEveryJointOfTheSampleArmFromItsVelocityLimitBeforeTheBrakes) {
  auto plant = RigidBodyArmPlant::Make(SampleArm());
  ASSERT_NE(plant, nullptr);
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE("joint " + std::to_string(j + 1));
    const JointParams params = SampleJoint(j + 1);
    const double kd = params.deceleration_damping();
    const double vmax = params.link_velocity_limit();
    ASSERT_GT(vmax, 0.0);
    double linkInertia = 0.0;
    std::array<double, 7> q = HeaviestPose(*plant, j, linkInertia);
    const double rotor = params.motor_inertia() * params.gear_ratio() * params.gear_ratio();
    const double J = linkInertia + rotor;

    const double friction = params.friction_viscous();

    // Joint j on the bus's arm, the others held by their brakes.
    ecsim::JointModel joint;
    std::uint8_t out[32]{}, in[48]{};
    auto put = [&out](std::size_t off, auto v) { std::memcpy(out + off, &v, sizeof v); };
    ecsim::ArmStepWork work{};
    auto cycle = [&](std::uint8_t cw) {
      ecsim::ArmJoint arm[7];
      for (int k = 0; k < 7; ++k) arm[k].position = q[k];
      out[0] = cw;
      arm[j].law = joint.Command(out, true);
      arm[j].rotor = rotor;
      arm[j].friction = friction;
      arm[j].position = joint.Position();
      arm[j].velocity = joint.Velocity();
      ecsim::StepArm(plant.get(), arm, 7, 0.001, work);
      joint.Report(in, true, arm[j].position, arm[j].velocity, arm[j].torque);
      q[j] = joint.Position();
    };
    for (std::uint8_t cw : {1, 5, 6}) cycle(cw);
    // At the velocity limit.
    joint.Place(joint.Position(), vmax);
    int still = 0, restCycle = -1;
    double braked = 0.0;  // the integral of the damping and the friction so far, N m s/rad x s
    for (int n = 1; n <= JointParams::kStopBoundCycles && restCycle < 0; ++n) {
      q[j] = joint.Position();
      double g[7], m[7];
      plant->Load(q.data(), 7, g, m);
      const double t = (n - 6) * 0.001;  // the driver's deceleration time, from its first cycle
      const double rise = n <= 5 ? 0.0 : std::min(1.0, t / 0.1);
      const auto word = static_cast<std::uint16_t>(kd * rise);
      put(17, word);
      put(25, static_cast<float>(g[j]));
      cycle(5);
      braked += (word + friction) * 0.001;
      // Not by luck: while the damping rises the joint slows as J dv/dt = -kd(t) v says.
      if (n == 25) {
        EXPECT_NEAR(joint.Velocity(), vmax * std::exp(-braked / J), 0.02 * vmax) << "inertia " << J;
      }
      still = std::fabs(joint.Velocity()) < JointParams::kRestSpeed ? still + 1 : 0;
      if (still >= 20) restCycle = n;
    }
    EXPECT_GT(restCycle, 25) << "not at rest within " << JointParams::kStopBoundCycles << " cycles; damping " << kd
                             << ", inertia " << J << " kg m^2";
    std::printf("joint %d: damping %g, inertia %.4f kg m^2 (links %.4f), at rest in cycle %d of %d\n", j + 1, kd, J,
                linkInertia, restCycle, JointParams::kStopBoundCycles);
    EXPECT_GE(kd, JointParams::LeastDecelerationDamping(J, vmax)) << "the arm's own bound for this inertia";
  }
}

}  // namespace

// The arm of the parameter files as the simulated joints feel it (its gravity
// torque and the links' inertia about each joint, against orocos-KDL on the
// sample arm), and the sample's deceleration: the arm driver's own law on the
// simulated joints of that arm brings every joint from its velocity limit to
// rest before the stop's brakes close, as the joint's equation of motion says.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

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

TEST(ArmPlant, GravityAndLinkInertiaMatchKdlOnTheSampleArm) {
  const DynamicsParams arm = SampleArm();
  auto plant = RigidBodyArmPlant::Make(arm);
  ASSERT_NE(plant, nullptr);
  KDL::Chain chain;
  for (int i = 0; i < 7; ++i) {
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                  ToKdl(arm.joint_rotations[i].transpose(), arm.joint_translations[i])));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::Identity(), ToKdl(arm, i + 1)));
  }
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
  KDL::Chain chain;
  for (int i = 0; i < 7; ++i) {
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                  ToKdl(arm.joint_rotations[i].transpose(), arm.joint_translations[i])));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::Identity(), ToKdl(arm, i + 1)));
  }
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
  KDL::Chain chain;
  for (int i = 0; i < 7; ++i) {
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                                  ToKdl(arm.joint_rotations[i].transpose(), arm.joint_translations[i])));
    chain.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::Identity(), ToKdl(arm, i + 1)));
  }
  KDL::ChainDynParam dyn(chain, KDL::Vector(arm.gravity.x(), arm.gravity.y(), arm.gravity.z()));
  const double pose[7] = {0.3, -1.1, 0.7, 1.9, -0.4, 1.2, -2.5};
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
}

TEST(ArmPlant, LoadAllocatesNothing) {
  auto plant = RigidBodyArmPlant::Make(SampleArm());
  ASSERT_NE(plant, nullptr);
  double q[7] = {0.1, 0.9, 0, -1.2, 0, 1.0, 0}, g[7], j[7];
  plant->Load(q, 7, g, j);
  qzv::test::AllocCounter count;
  for (int i = 0; i < 100; ++i) {
    q[0] += 0.01;
    plant->Load(q, 7, g, j);
  }
  EXPECT_EQ(count.count(), 0u);
}

// Cycles of the bus job with every joint switched on and released in zero current;
// the largest distance a joint travelled in the last 100 (runner stopped).
double FallOfReleasedJoints() {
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
  for (EC_T_DWORD j = 0; j < 7; ++j) from[j] = static_cast<ecsim::JointModel*>(EcSimDevice(kJoint1 + j))->Position();
  for (int i = 0; i < 100; ++i) cycle();
  double moved = 0.0;
  for (EC_T_DWORD j = 0; j < 7; ++j)
    moved = std::max(moved, std::fabs(static_cast<ecsim::JointModel*>(EcSimDevice(kJoint1 + j))->Position() - from[j]));
  return moved;
}

// The arm bus without its "weightless" line (its joints carry the arm's weight), in a
// folder of the test's own; the master in PREOP.
class WeightyArmBus : public slavetest::ArmBus {
protected:
  void SetUp() override {
    const std::string bus = armfix::WriteArmBus(dir_.str());
    std::string text = ectest::ReadFile(bus);
    const auto at = text.find("\nweightless\n");
    ASSERT_NE(at, std::string::npos);
    text.erase(at + 1, std::string("weightless\n").size());
    armfix::Write(bus, text);
    StartBus(bus);
  }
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

// The bus job with the sample arm loading every joint, brakes released in the driver's
// own mode (zero current: the arm falls): no allocation, lock, wait or file call.
TEST_F(WeightyArmBus, JobWithTheSampleArmLoadingItsReleasedJointsIsClean) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(RigidBodyArmPlant::Make(SampleArm()));
  (void)FallOfReleasedJoints();  // warm-up
  qzv::test::CycleGuard guard;
  const double moved = FallOfReleasedJoints();
  const auto c = guard.counts();
  EXPECT_TRUE(c.clean()) << c.describe();
  EXPECT_GT(moved, 1e-3) << "the released joints move under the arm's weight";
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

    ecsim::JointModel joint;
    joint.SetRotorInertia(rotor);
    std::uint8_t out[32]{}, in[48]{};
    auto put = [&out](std::size_t off, auto v) { std::memcpy(out + off, &v, sizeof v); };
    auto cycle = [&](std::uint8_t cw) {
      q[j] = joint.Position();
      double g[7], m[7];
      plant->Load(q.data(), 7, g, m);
      joint.SetLoad(g[j], m[j]);
      out[0] = cw;
      joint.Cycle(out, in, true, 0.001);
    };
    for (std::uint8_t cw : {1, 5, 6}) cycle(cw);
    // At the velocity limit (the position loop drives it there in one cycle).
    put(15, std::uint16_t{100});
    put(7, static_cast<float>(joint.Position() + vmax * 0.02));
    cycle(5);
    ASSERT_NEAR(joint.Velocity(), vmax, 1e-6);
    put(15, std::uint16_t{0});
    int still = 0, restCycle = -1;
    double braked = 0.0;  // the integral of the damping so far, N m s/rad x s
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
      braked += word * 0.001;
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

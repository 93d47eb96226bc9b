// The simulated joint in the arm driver's own modes (no position gain, no
// friction gain): it moves as its drive's torque and the arm's weight move it,
// against its inertia, and stands still under its brakes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "EcTestUtil.h"
#include "QzvTempDir.h"

using ectest::ArmBus;

namespace {

constexpr double kDt = 0.001;
constexpr std::uint8_t kEnableOp = 5, kReleaseBrake = 6, kEngageBrake = 7, kNormal = 5;

// One joint model driven through its output bytes, as the bus drives it.
struct Drive {
  ecsim::JointModel joint;
  std::uint8_t out[32]{};
  std::uint8_t in[48]{};
  template <typename T>
  void Put(std::size_t off, T v) {
    std::memcpy(out + off, &v, sizeof v);
  }
  template <typename T>
  T Get(std::size_t off) const {
    T v;
    std::memcpy(&v, in + off, sizeof v);
    return v;
  }
  void Cycle(std::uint8_t cw) {
    Put<std::uint8_t>(0, cw);
    joint.Cycle(out, in, true, kDt);
  }
  // Switched on, enabled, brake released; then at `speed` rad/s (the position
  // loop drives it there in one cycle), and the driver's own mode from here:
  // no position gain, no friction gain, damping `kd`, feed-forward `ff`, desired
  // velocity `vd`.
  void ReleasedAt(double speed, std::uint16_t kd, float ff, float vd = 0.0f) {
    for (std::uint8_t cw : {std::uint8_t{1}, kEnableOp}) Cycle(cw);
    ASSERT_EQ(Get<std::uint8_t>(0), kNormal);
    Cycle(kReleaseBrake);
    Put<std::uint16_t>(15, 100);
    Put<float>(7, static_cast<float>(joint.Position() + speed * 0.02));
    Cycle(kEnableOp);
    ASSERT_NEAR(joint.Velocity(), speed, 1e-6);
    Put<std::uint16_t>(15, 0);
    Put<std::uint16_t>(17, kd);
    Put<float>(21, vd);
    Put<float>(3, 0.0f);
    Put<float>(25, ff);
  }
};

struct Case {
  const char* what;
  double speed;       // rad/s at the start
  std::uint16_t kd;   // N m s/rad
  float ff;           // N m
  double gravity;     // N m the arm's weight asks of the drive
  double inertia;     // kg m^2, the links' share
  double rotor;       // kg m^2
  float vd = 0.0f;    // rad/s desired
};

// v(t) of J dv/dt = ff - g + kd (vd - v), the exact solution at t = n dt.
double Expected(const Case& c, int n) {
  const double J = c.inertia + c.rotor;
  const double t = n * kDt;
  if (c.kd == 0) return c.speed + (c.ff - c.gravity) / J * t;
  const double vinf = (c.ff - c.gravity) / c.kd + c.vd;
  return vinf + (c.speed - vinf) * std::exp(-c.kd * t / J);
}

TEST(JointPlant, MovesAsItsDriveTorqueAndTheArmsWeightMoveIt) {
  const Case cases[] = {
      {"coasts without damping (a stop with no braking torque)", 2.5, 0, 0.0f, 0.0, 0.0, 0.204},
      {"sags without torque (zero current under the links' weight)", 0.0, 0, 0.0f, 6.0, 1.3, 0.2},
      {"stops with damping, weight fed forward", 2.5, 20, -7.0f, -7.0, 2.5, 0.2},
      {"damping against uncompensated weight: sinks at g / kd", 0.0, 30, 0.0f, 15.0, 0.8, 0.2},
      {"no inertia known: 1 kg m^2", 1.0, 4, 0.0f, 0.0, 0.0, 0.0},
      {"damping towards a desired velocity", 0.0, 10, 0.0f, 0.0, 1.0, 0.2, 1.0f},
      // 2000 N m s/rad on the rotor alone: the damping's time constant is a tenth of a
      // cycle, and the joint still settles without overshoot.
      {"damping far stiffer than the bus cycle", 2.5, 2000, 0.0f, 0.0, 0.0, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive d;
    d.joint.SetRotorInertia(c.rotor);
    d.ReleasedAt(c.speed, c.kd, c.ff, c.vd);
    const Case oracle = c.inertia + c.rotor > 0 ? c : Case{c.what, c.speed, c.kd, c.ff, c.gravity, 1.0, 0.0, c.vd};
    const double start = d.joint.Position();
    double travelled = 0.0;
    for (int n = 1; n <= 705; ++n) {
      d.joint.SetLoad(c.gravity, c.inertia);
      d.Cycle(kEnableOp);
      travelled += Expected(oracle, n) * kDt;
      if (n == 50 || n == 200 || n == 705) {
        const double v = Expected(oracle, n);
        EXPECT_NEAR(d.joint.Velocity(), v, 0.01 * std::fabs(c.speed - v) + 1e-3) << "cycle " << n;
        EXPECT_NEAR(d.Get<float>(15), d.joint.Velocity(), 1e-5) << "link velocity read back";
      }
    }
    EXPECT_NEAR(d.joint.Position() - start, travelled, 0.01 * std::fabs(travelled) + 1e-3);
    // The torque the drive gives is what the joint measures: feed-forward plus damping.
    EXPECT_NEAR(d.Get<float>(3), c.ff + c.kd * (c.vd - d.joint.Velocity()), 1e-3);
  }
}

// A command that is no number gives no torque: the joint moves as under the rest of it.
TEST(JointPlant, ACommandThatIsNoNumberGivesNoTorque) {
  const Case asIfNone{"damping 10, no feed-forward, no desired velocity", 0.0, 10, 0.0f, 6.0, 1.0, 0.2};
  Drive d;
  d.joint.SetRotorInertia(asIfNone.rotor);
  d.ReleasedAt(0.0, asIfNone.kd, std::nanf(""));
  d.Put<float>(21, std::nanf(""));
  for (int n = 1; n <= 200; ++n) {
    d.joint.SetLoad(asIfNone.gravity, asIfNone.inertia);
    d.Cycle(kEnableOp);
  }
  EXPECT_NEAR(d.joint.Velocity(), Expected(asIfNone, 200), 0.01 * std::fabs(Expected(asIfNone, 200)));
  EXPECT_TRUE(std::isfinite(d.joint.Position()));
  EXPECT_NEAR(d.Get<float>(3), -10.0 * d.joint.Velocity(), 1e-3) << "the damping's torque alone";
}

TEST(JointPlant, BrakesHoldItUnderTheArmsWeight) {
  Drive d;
  d.joint.SetRotorInertia(0.2);
  d.ReleasedAt(0.0, 0, 0.0f);
  for (int n = 0; n < 100; ++n) {
    d.joint.SetLoad(20.0, 1.0);
    d.Cycle(kEnableOp);
  }
  ASSERT_LT(d.joint.Velocity(), -1.0) << "released, it falls";
  d.Cycle(kEngageBrake);
  const double held = d.joint.Position();
  for (int n = 0; n < 500; ++n) {
    d.joint.SetLoad(20.0, 1.0);
    d.Cycle(kEnableOp);
  }
  EXPECT_EQ(d.joint.Position(), held);
  EXPECT_EQ(d.Get<float>(15), 0.0f);
}

// A stand-in arm: the same weight and link inertia on every joint.
class ConstantArm final : public ecsim::ArmPlant {
public:
  ConstantArm(double g, double j) : g_(g), j_(j) {}
  void Load(const double*, std::size_t n, double* gravity, double* inertia) override {
    for (std::size_t k = 0; k < n; ++k) {
      gravity[k] = g_;
      inertia[k] = j_;
    }
  }

private:
  double g_, j_;
};

// The arm bus without its "weightless" line, in a folder of the test's own (the
// fixture dictionaries named by their full paths).
class WeightyArmBus : public ArmBus {
protected:
  void SetUp() override {
    std::string text = ectest::ReadFile(ectest::kArmBus);
    const auto at = text.find("\nweightless\n");
    ASSERT_NE(at, std::string::npos);
    text.erase(at + 1, std::string("weightless\n").size());
    Edit(text);
    for (auto p = text.find("dict="); p != std::string::npos; p = text.find("dict=", p + 1))
      text.insert(p + 5, std::string(ECAT_FIXTURE_DIR) + "/");
    path_ = dir_.str() + "arm_bus.txt";
    std::ofstream(path_) << text;
    StartBus(path_);
  }
  virtual void Edit(std::string&) {}
  qzv::test::TempDir dir_{"ecat"};
  std::string path_;
};

// The same bus with joint 1 described by no dictionary: no rotor known.
class UndescribedJointBus : public WeightyArmBus {
protected:
  void Edit(std::string& text) override {
    const auto line = text.find("slave Joint1 ");
    ASSERT_NE(line, std::string::npos);
    const auto at = text.find(" dict=joint.xml", line);
    ASSERT_NE(at, std::string::npos);
    text.erase(at, std::string(" dict=joint.xml").size());
  }
};

// Bus cycles with the cycle thread stopped; joint 1 switched on, enabled and
// released, all other outputs zero, then `torque` N m desired.
double JointOneSpeedUpOver100Cycles(float torque) {
  using namespace ectest;
  auto cycle = [] {
    EC_T_USER_JOB_PARMS parms{};
    (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);
    (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
    (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
    (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
  };
  for (std::uint8_t cw : {std::uint8_t{1}, kEnableOp, kReleaseBrake}) {
    OutAt<std::uint8_t>(kJoint1, 0, cw);
    for (int i = 0; i < 3; ++i) cycle();
  }
  OutAt<std::uint8_t>(kJoint1, 0, kEnableOp);
  OutAt<float>(kJoint1, 3, torque);
  cycle();
  auto* joint = static_cast<ecsim::JointModel*>(EcSimDevice(kJoint1));
  const double v0 = joint->Velocity();
  for (int i = 0; i < 100; ++i) cycle();
  return joint->Velocity() - v0;
}

// The joint's rotor comes from its dictionary (motor inertia 2e-5 kg m^2, gear ratio
// 101 in the fixture: 0.20402 kg m^2), the arm's load from the bus's arm: its weight
// (3 N m here) and its links' inertia (0.5 kg m^2).
constexpr double kRotor = 2e-5 * 101 * 101;

TEST_F(WeightyArmBus, JointsCarryTheBusArmsWeightAndInertiaAndTheirOwnRotor) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5));
  EXPECT_NEAR(JointOneSpeedUpOver100Cycles(1.0f), (1.0 - 3.0) / (0.5 + kRotor) * 0.1, 1e-3);
  runner_.Start(200);
}

TEST_F(ArmBus, AWeightlessBusArmKeepsItsInertiaButNotItsWeight) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5));
  EXPECT_NEAR(JointOneSpeedUpOver100Cycles(1.0f), 1.0 / (0.5 + kRotor) * 0.1, 1e-3);
  runner_.Start(200);
}

// A joint whose dictionary gives no motor: it carries the links' inertia alone.
TEST_F(UndescribedJointBus, AJointWithoutItsMotorsEntriesCarriesTheLinksInertia) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5));
  EXPECT_NEAR(JointOneSpeedUpOver100Cycles(1.0f), (1.0 - 3.0) / 0.5 * 0.1, 1e-3);
  runner_.Start(200);
}

// A bus configured anew is an arm of its own: the one loaded before weighs on it no more.
TEST_F(WeightyArmBus, AReconfiguredBusCarriesNoArmUntilOneIsLoaded) {
  ToOp();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5));
  ASSERT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
  ASSERT_EQ(ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(path_.c_str()),
                                static_cast<EC_T_DWORD>(path_.size() + 1)),
            EC_E_NOERROR);
  ToOp();
  runner_.Stop();
  EXPECT_NEAR(JointOneSpeedUpOver100Cycles(1.0f), 1.0 / kRotor * 0.1, 1e-3);
  runner_.Start(200);
}

}  // namespace

// The simulated joint: in every mode its drive gives desired + feed-forward + the
// position loop's and the damping's torque, and the joint moves as that torque, its
// friction and the arm's dynamics move it against its inertia; it stands still under
// its brakes. On the bus, all joints move together as the bus's arm couples them.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Switched on, enabled, brake released, standing still at 0.
  void Released() {
    for (std::uint8_t cw : {std::uint8_t{1}, kEnableOp}) Cycle(cw);
    ASSERT_EQ(Get<std::uint8_t>(0), kNormal);
    Cycle(kReleaseBrake);
    joint.Place(0.0, 0.0);
  }
};

// A joint alone: J v' = torque + kd (vd - v) + kp (pd - q) - b v.
struct Case {
  const char* what;
  double speed;      // rad/s at the start
  float desired;     // N m
  float ff;          // N m
  std::uint16_t kp;  // N m/rad
  float pd;          // rad
  std::uint16_t kd;  // N m s/rad
  float vd;          // rad/s
  std::uint16_t fr;  // the friction gain word (the controller's modes set it)
  double rotor;      // kg m^2
  double friction;   // N m s/rad
};

// The joint's motion by a fine Runge-Kutta integration of its equation (1 us steps).
void Exact(const Case& c, double t, double& q, double& v) {
  const double J = c.rotor > 0 ? c.rotor : 1.0;
  auto acc = [&](double qq, double vv) {
    return (c.desired + c.ff + c.kd * (c.vd - vv) + c.kp * (c.pd - qq) - c.friction * vv) / J;
  };
  q = 0.0;
  v = c.speed;
  const double h = 1e-6;
  for (long i = 0, n = std::lround(t / h); i < n; ++i) {
    const double a1 = acc(q, v), v1 = v;
    const double a2 = acc(q + h / 2 * v1, v + h / 2 * a1), v2 = v + h / 2 * a1;
    const double a3 = acc(q + h / 2 * v2, v + h / 2 * a2), v3 = v + h / 2 * a2;
    const double a4 = acc(q + h * v3, v + h * a3), v4 = v + h * a3;
    q += h / 6 * (v1 + 2 * v2 + 2 * v3 + v4);
    v += h / 6 * (a1 + 2 * a2 + 2 * a3 + a4);
  }
}

TEST(JointPlant, MovesAsItsDrivesTorqueInEveryModeMovesIt) {
  const Case cases[] = {
      // The controller's torque modes (friction gain set): desired + feed-forward alone.
      {"torque mode: desired and feed-forward against the joint's friction", 0.0, 1.0f, 0.5f, 0, 0, 0, 0, 100, 0.204, 0.5},
      {"torque mode: coasts on its friction", 2.0, 0.0f, 0.0f, 0, 0, 0, 0, 100, 0.204, 0.5},
      // With a position gain: the drive's position loop plus the desired torque.
      {"position loop: towards the desired position", 0.0, 0.0f, 0.0f, 99, 0.1f, 2, 0.0f, 100, 0.204, 0.5},
      {"position loop with a desired velocity and torque", 0.5, 2.0f, 0.0f, 400, -0.2f, 20, 0.5f, 100, 0.204, 0.5},
      {"position loop far stiffer than the bus cycle", 0.0, 0.0f, 0.0f, 60000, 0.05f, 300, 0.0f, 100, 0.204, 0.0},
      // The arm driver's own modes (no friction gain).
      {"coasts without damping (a stop with no braking torque)", 2.5, 0.0f, 0.0f, 0, 0, 0, 0, 0, 0.204, 0.0},
      {"stops with damping, a torque fed forward", 2.5, 0.0f, -7.0f, 0, 0, 20, 0, 0, 2.7, 0.0},
      {"damping towards a desired velocity", 0.0, 0.0f, 0.0f, 0, 0, 10, 1.0f, 0, 1.2, 0.5},
      {"no inertia known: 1 kg m^2", 1.0, 0.0f, 0.0f, 0, 0, 4, 0, 0, 0.0, 0.0},
      // 2000 N m s/rad on the rotor alone: the damping's time constant is a tenth of a
      // cycle, and the joint still settles without overshoot.
      {"damping far stiffer than the bus cycle", 2.5, 0.0f, 0.0f, 0, 0, 2000, 0, 0, 0.2, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive d;
    d.joint.SetRotorInertia(c.rotor);
    d.joint.SetFriction(c.friction);
    d.Released();
    d.joint.Place(0.0, c.speed);
    d.Put<float>(3, c.desired);
    d.Put<float>(7, c.pd);
    d.Put<std::uint16_t>(15, c.kp);
    d.Put<std::uint16_t>(17, c.kd);
    d.Put<std::uint16_t>(19, c.fr);
    d.Put<float>(21, c.vd);
    d.Put<float>(25, c.ff);
    // The exact motion at the cycles checked, and its scale: the step may be off by a
    // few per cent of it (the loops taken implicitly damp an oscillation a little).
    const int at[] = {50, 200, 705};
    double qx[3], vx[3], vScale = std::fabs(c.speed), qScale = 0.0;
    for (int k = 0; k < 3; ++k) {
      Exact(c, at[k] * kDt, qx[k], vx[k]);
      vScale = std::max(vScale, std::fabs(vx[k]));
      qScale = std::max(qScale, std::fabs(qx[k]));
    }
    for (int n = 1, k = 0; n <= 705; ++n) {
      d.Cycle(kEnableOp);
      if (n == at[k]) {
        EXPECT_NEAR(d.joint.Velocity(), vx[k], 0.06 * vScale + 2e-3) << "cycle " << n;
        EXPECT_NEAR(d.joint.Position(), qx[k], 0.06 * qScale + 2e-3) << "cycle " << n;
        ++k;
        EXPECT_NEAR(d.Get<float>(15), d.joint.Velocity(), 1e-5) << "link velocity read back";
        EXPECT_NEAR(d.Get<float>(11), d.joint.Position(), 1e-5) << "link position read back";
      }
    }
    // The torque the drive gives is what the joint measures.
    const double v = d.joint.Velocity(), q = d.joint.Position();
    EXPECT_NEAR(d.Get<float>(3), c.desired + c.ff + c.kd * (c.vd - v) + c.kp * (c.pd - q), 1e-3);
  }
}

// A part of a command that is no number gives no torque: the joint moves as under the rest.
TEST(JointPlant, APartOfACommandThatIsNoNumberGivesNoTorque) {
  const float none = std::nanf("");
  const struct {
    const char* what;
    float desired, ff, pd, vd;
    std::uint16_t kp, kd;
    Case asIf;  // the same joint under the rest of the command
  } cases[] = {
      {"desired torque", none, 2.0f, 0.0f, 1.0f, 0, 10, {"", 0.0, 0.0f, 0.0f, 0, 0, 10, 1.0f, 0, 0.2, 0.5}},
      {"desired velocity", 1.0f, 0.0f, 0.0f, none, 0, 10, {"", 0.0, 1.0f, 0.0f, 0, 0, 10, 0.0f, 0, 0.2, 0.5}},
      {"desired position", 1.0f, 0.0f, none, 0.0f, 400, 10, {"", 0.0, 1.0f, 0.0f, 0, 0, 10, 0.0f, 0, 0.2, 0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Drive d;
    d.joint.SetRotorInertia(c.asIf.rotor);
    d.joint.SetFriction(c.asIf.friction);
    d.Released();
    d.Put<float>(3, c.desired);
    d.Put<float>(25, c.ff);
    d.Put<float>(7, c.pd);
    d.Put<float>(21, c.vd);
    d.Put<std::uint16_t>(15, c.kp);
    d.Put<std::uint16_t>(17, c.kd);
    for (int n = 1; n <= 200; ++n) d.Cycle(kEnableOp);
    double q = 0, v = 0;
    Exact(c.asIf, 0.2, q, v);
    EXPECT_NEAR(d.joint.Velocity(), v, 0.02 * std::fabs(v) + 1e-3);
    EXPECT_TRUE(std::isfinite(d.joint.Position()));
    EXPECT_TRUE(std::isfinite(d.Get<float>(3)));
  }
}

// The joint turns only on a bus that is operational, in normal operation with its
// brake released: otherwise it stands still whatever its drive gives.
TEST(JointPlant, BrakesHoldItWhateverItsDriveGives) {
  constexpr std::uint8_t kQuickStop = 2;
  const struct {
    const char* what;
    std::uint8_t cw;   // the control word that stops it, then kept
    bool operational;  // the bus after it
  } cases[] = {
      {"brake engaged", kEngageBrake, true},
      {"quick stopped, brake still released", kQuickStop, true},
      {"bus no longer operational", kEnableOp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Drive d;
    d.joint.SetRotorInertia(0.2);
    d.Released();
    d.Put<float>(3, -20.0f);
    for (int n = 0; n < 100; ++n) d.Cycle(kEnableOp);
    ASSERT_LT(d.joint.Velocity(), -1.0) << "released, it turns";
    d.Put<std::uint8_t>(0, c.cw);
    d.joint.Cycle(d.out, d.in, c.operational, kDt);
    const double held = d.joint.Position();
    for (int n = 0; n < 500; ++n) d.joint.Cycle(d.out, d.in, c.operational, kDt);
    EXPECT_EQ(d.joint.Position(), held);
    EXPECT_EQ(d.Get<float>(15), 0.0f);
  }
}

// A stand-in arm of constant dynamics: the same bias torque on every joint, the links'
// inertia on the diagonal and a coupling between joints 1 and 2.
class ConstantArm final : public ecsim::ArmPlant {
public:
  ConstantArm(double bias, double inertia, double coupling) : bias_(bias), inertia_(inertia), coupling_(coupling) {}
  bool Dynamics(const double*, const double*, std::size_t n, double* mass, double* bias) override {
    for (std::size_t j = 0; j < n; ++j) {
      bias[j] = load_.weightless ? 0.0 : bias_;
      for (std::size_t i = 0; i < n; ++i) mass[i + n * j] = i == j ? inertia_ : 0.0;
    }
    if (n > 1) mass[1] = mass[n] = coupling_;
    return true;
  }
  void Carry(const ecsim::ArmLoad& load) override { load_ = load; }

private:
  double bias_, inertia_, coupling_;
  ecsim::ArmLoad load_;
};

// An arm whose model fails moves no joint by it: a step where the arm tells nothing, or
// tells no numbers, moves every joint on its own rotor; one whose mass matrix is no
// inertia (not positive definite) moves each joint on its own diagonal.
TEST(ArmStep, AnArmModelThatFailsMovesEachJointOnItsOwn) {
  class Broken final : public ecsim::ArmPlant {
  public:
    explicit Broken(int how) : how_(how) {}
    bool Dynamics(const double*, const double*, std::size_t n, double* mass, double* bias) override {
      for (std::size_t k = 0; k < n * n; ++k) mass[k] = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        bias[k] = 50.0;
        mass[k + n * k] = 1.0;
      }
      if (how_ == 1) mass[1] = std::nan("");
      if (how_ == 2) mass[1] = mass[n] = 3.0;  // [[1, 3], [3, 1]]: no inertia
      if (how_ == 3) bias[1] = std::nan("");
      return how_ != 0;
    }
    void Carry(const ecsim::ArmLoad&) override {}

  private:
    int how_;
  };
  const struct {
    const char* what;
    int how;
    double inertia;  // the joint's own, as the step takes it
    double bias;     // N m the step takes from the arm
  } cases[] = {
      {"the arm tells nothing", 0, 0.2, 0.0},
      {"the arm tells no number", 1, 0.2, 0.0},
      {"the arm tells a bias that is no number", 3, 0.2, 0.0},
      {"the arm's mass matrix is no inertia", 2, 1.2, 50.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Broken arm(c.how);
    ecsim::ArmJoint joints[2];
    for (auto& j : joints) {
      j.law.held = false;
      j.law.torque = 10.0;
      j.rotor = 0.2;
    }
    ecsim::ArmStepWork work{};
    ecsim::StepArm(&arm, joints, 2, kDt, work);
    for (const auto& j : joints) {
      EXPECT_NEAR(j.velocity, (10.0 - c.bias) / c.inertia * kDt, 1e-12);
      EXPECT_EQ(j.torque, 10.0);
    }
  }
}

// Gains, rotors and friction that are negative or no number count as none: the joint
// moves as under the rest of its law.
TEST(ArmStep, NegativeOrNoNumberGainsRotorsAndFrictionCountAsNone) {
  const double none = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char* what;
    double damping, stiffness, rotor, friction;
  } cases[] = {
      {"negative damping", -50.0, 0.0, 0.5, 0.0},   {"damping no number", none, 0.0, 0.5, 0.0},
      {"negative stiffness", 0.0, -900.0, 0.5, 0.0}, {"stiffness no number", 0.0, none, 0.5, 0.0},
      {"negative friction", 0.0, 0.0, 0.5, -3.0},   {"friction no number", 0.0, 0.0, 0.5, none},
      {"damping infinite", inf, 0.0, 0.5, 0.0},     {"stiffness infinite", 0.0, inf, 0.5, 0.0},
      {"friction infinite", 0.0, 0.0, 0.5, inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ecsim::ArmJoint j;
    j.law.held = false;
    j.law.torque = 2.0;
    j.law.damping = c.damping;
    j.law.velocityDesired = 1.0;
    j.law.stiffness = c.stiffness;
    j.law.positionDesired = 0.3;
    j.rotor = c.rotor;
    j.friction = c.friction;
    ecsim::ArmStepWork work{};
    ecsim::StepArm(nullptr, &j, 1, kDt, work);
    EXPECT_NEAR(j.velocity, 2.0 / 0.5 * kDt, 1e-12);
    EXPECT_EQ(j.torque, 2.0);
  }
  // A rotor that is negative or no number: no inertia known, 1 kg m^2.
  for (const double rotor : {-0.2, none, inf}) {
    ecsim::ArmJoint j;
    j.law.held = false;
    j.law.torque = 2.0;
    j.rotor = rotor;
    ecsim::ArmStepWork work{};
    ecsim::StepArm(nullptr, &j, 1, kDt, work);
    EXPECT_NEAR(j.velocity, 2.0 * kDt, 1e-12) << rotor;
  }
}

// A joint's speed stays within 5 rad/s however its drive pushes it; a step whose
// velocity would be no number (a joint placed nowhere on its position loop) leaves
// every joint of the step still.
TEST(ArmStep, SpeedsStayWithinTheLimitAndAStepOfNoNumberMovesNothing) {
  ecsim::ArmJoint j;
  j.law.held = false;
  j.law.torque = 500.0;
  j.rotor = 0.2;
  ecsim::ArmStepWork work{};
  for (int n = 0; n < 100; ++n) ecsim::StepArm(nullptr, &j, 1, kDt, work);
  EXPECT_EQ(j.velocity, 5.0);
  j.law.torque = -500.0;
  for (int n = 0; n < 100; ++n) ecsim::StepArm(nullptr, &j, 1, kDt, work);
  EXPECT_EQ(j.velocity, -5.0);

  ecsim::ArmJoint two[2];
  for (auto& k : two) {
    k.law.held = false;
    k.law.torque = 3.0;
    k.velocity = 1.0;
    k.rotor = 0.2;
  }
  two[1].position = std::nan("");
  two[1].law.stiffness = 100.0;
  ecsim::StepArm(nullptr, two, 2, kDt, work);
  EXPECT_EQ(two[0].velocity, 0.0);
  EXPECT_EQ(two[1].velocity, 0.0);
}

// The arm bus, weighted (without its "weightless" line), in a folder of the test's own,
// edited by Edit.
class EditedArmBus : public ArmBus {
protected:
  void SetUp() override {
    std::string text = ectest::WeightedArmBusText();
    Edit(text);
    path_ = dir_.str() + "arm_bus.txt";
    std::ofstream(path_) << text;
    StartBus(path_);
  }
  virtual void Edit(std::string&) {}
  qzv::test::TempDir dir_{"ecat"};
  std::string path_;
};

// The same bus with joint 1 described by no dictionary: no rotor, no friction known.
class UndescribedJointBus : public EditedArmBus {
protected:
  void Edit(std::string& text) override {
    const auto line = text.find("slave Joint1 ");
    ASSERT_NE(line, std::string::npos);
    const auto at = text.find(" dict=", line);
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) - at);
  }
};

// The bus as the sample cells ran it: weightless.
class WeightlessArmBus : public EditedArmBus {
protected:
  void Edit(std::string& text) override { text = "weightless\n" + text; }
};

// A bus that gives its arm a payload and a mass scale.
class LoadedArmBus : public EditedArmBus {
protected:
  void Edit(std::string& text) override { text = "payload 2.5 0.01 -0.02 0.12\nmass_scale 1.1\n" + text; }
};

// What the bus hands to the arm it carries.
class LoadRecorder final : public ecsim::ArmPlant {
public:
  explicit LoadRecorder(ecsim::ArmLoad* seen) : seen_(seen) {}
  bool Dynamics(const double*, const double*, std::size_t, double*, double*) override { return false; }
  void Carry(const ecsim::ArmLoad& load) override { *seen_ = load; }

private:
  ecsim::ArmLoad* seen_;
};

TEST_F(LoadedArmBus, TheBusHandsItsPayloadAndMassScaleToTheArmItCarries) {
  ecsim::ArmLoad seen;
  seen.massScale = -1.0;
  EcSimSetArmPlant(std::make_unique<LoadRecorder>(&seen));
  EXPECT_FALSE(seen.weightless);
  EXPECT_EQ(seen.massScale, 1.1);
  EXPECT_EQ(seen.payloadMass, 2.5);
  EXPECT_EQ(seen.payloadCom[0], 0.01);
  EXPECT_EQ(seen.payloadCom[1], -0.02);
  EXPECT_EQ(seen.payloadCom[2], 0.12);
}

TEST_F(WeightlessArmBus, TheBusHandsItsWeightlessnessToTheArmItCarries) {
  ecsim::ArmLoad seen;
  EcSimSetArmPlant(std::make_unique<LoadRecorder>(&seen));
  EXPECT_TRUE(seen.weightless);
  EXPECT_EQ(seen.massScale, 1.0);
  EXPECT_EQ(seen.payloadMass, 0.0);
}

void BusCycle() {
  EC_T_USER_JOB_PARMS parms{};
  (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);
  (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
  (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
  (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
}

ecsim::JointModel* Joint(EC_T_DWORD k) { return static_cast<ecsim::JointModel*>(EcSimDevice(ectest::kJoint1 + k)); }

// Bus cycles with the cycle thread stopped: the first `released` joints switched on,
// enabled and released, all other outputs zero, then `torque` N m desired on joint 1;
// the speed-up of joints 1 and 2 over 100 cycles.
std::pair<double, double> SpeedUpOver100Cycles(float torque, int released = 1) {
  using namespace ectest;
  for (std::uint8_t cw : {std::uint8_t{1}, kEnableOp, kReleaseBrake}) {
    for (int k = 0; k < released; ++k) OutAt<std::uint8_t>(kJoint1 + k, 0, cw);
    for (int i = 0; i < 3; ++i) BusCycle();
  }
  for (int k = 0; k < released; ++k) OutAt<std::uint8_t>(kJoint1 + k, 0, kEnableOp);
  OutAt<float>(kJoint1, 3, torque);
  BusCycle();
  const double v1 = Joint(0)->Velocity(), v2 = Joint(1)->Velocity();
  for (int i = 0; i < 100; ++i) BusCycle();
  return {Joint(0)->Velocity() - v1, Joint(1)->Velocity() - v2};
}

// The joint's rotor and friction come from its dictionary (motor inertia 2e-5 kg m^2,
// gear ratio 101, friction 0.5 N m s/rad in the fixture).
constexpr double kRotor = 2e-5 * 101 * 101, kFriction = 0.5;

// J dv/dt = u - b v from rest: the speed gained from t = 1 ms (the torque's first cycle
// is before the first reading) to 101 ms.
double FromRest(double u, double J, double b) {
  auto at = [&](double t) { return b > 0 ? u / b * (1 - std::exp(-b * t / J)) : u / J * t; };
  return at(0.101) - at(0.001);
}

TEST_F(EditedArmBus, JointsCarryTheBusArmsDynamicsAndTheirOwnRotorAndFriction) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5, 0.0));
  EXPECT_NEAR(SpeedUpOver100Cycles(1.0f).first, FromRest(1.0 - 3.0, 0.5 + kRotor, kFriction), 1e-3);
  runner_.Start(200);
}

TEST_F(WeightlessArmBus, AWeightlessBusArmKeepsItsInertiaButNotItsWeight) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5, 0.0));
  EXPECT_NEAR(SpeedUpOver100Cycles(1.0f).first, FromRest(1.0, 0.5 + kRotor, kFriction), 1e-3);
  runner_.Start(200);
}

// Two released joints whose links couple them: a torque on joint 1 alone turns both, as
// M dv/dt = tau - B v says (without weight, from rest; integrated here in fine steps).
TEST_F(WeightlessArmBus, TheArmsCouplingTurnsAJointThatNoTorqueDrives) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(0.0, 0.5, 0.3));
  const auto [dv1, dv2] = SpeedUpOver100Cycles(1.0f, 2);
  const double m11 = 0.5 + kRotor, m12 = 0.3, det = m11 * m11 - m12 * m12;
  double v1 = 0.0, v2 = 0.0, at1[2] = {}, h = 1e-6;
  for (long i = 1; i <= 101000; ++i) {
    const double t1 = 1.0 - kFriction * v1, t2 = -kFriction * v2;
    v1 += h * (m11 * t1 - m12 * t2) / det;
    v2 += h * (m11 * t2 - m12 * t1) / det;
    if (i == 1000) at1[0] = v1, at1[1] = v2;
  }
  EXPECT_NEAR(dv1, v1 - at1[0], 0.005 * (v1 - at1[0]));
  EXPECT_NEAR(dv2, v2 - at1[1], 0.005 * std::fabs(v2 - at1[1]));
  EXPECT_LT(dv2, -0.05) << "joint 2 turns the other way";
  runner_.Start(200);
}

// A joint taken off the wire answers no more and stands still, its arm's step goes on
// for the others: joint 1, coupled to it, turns as J dv/dt = u - b v with joint 2 at
// rest. Back on the wire, its first answer is of a joint at rest.
TEST_F(EditedArmBus, AJointOffTheWireStandsStill) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(0.0, 0.5, 0.3));
  (void)SpeedUpOver100Cycles(1.0f, 2);
  ectest::OutAt<float>(ectest::kJoint1 + 1, 3, 1.0f);
  BusCycle();
  ASSERT_NE(Joint(1)->Velocity(), 0.0) << "joint 2 turns";
  ASSERT_EQ(EcSimSetSlavePresent(ectest::kJoint1 + 1, false), EC_E_NOERROR);
  BusCycle();
  const double at = Joint(1)->Position(), v0 = Joint(0)->Velocity();
  for (int i = 0; i < 50; ++i) BusCycle();
  EXPECT_EQ(Joint(1)->Position(), at) << "off the wire";
  EXPECT_EQ(Joint(1)->Velocity(), 0.0) << "off the wire";
  const double J = 0.5 + kRotor, u = 1.0, b = kFriction;
  EXPECT_NEAR(Joint(0)->Velocity(), u / b + (v0 - u / b) * std::exp(-b * 0.05 / J), 1e-4) << "joint 1 turns on";
  ASSERT_EQ(EcSimSetSlavePresent(ectest::kJoint1 + 1, true), EC_E_NOERROR);
  BusCycle();  // seen again: back in the master's state
  BusCycle();  // its first answer
  EXPECT_EQ(ectest::InAt<float>(ectest::kJoint1 + 1, 15), 0.0f) << "back on the wire";
  EXPECT_EQ(ectest::InAt<float>(ectest::kJoint1 + 1, 11), static_cast<float>(at)) << "back on the wire";
  runner_.Start(200);
}

// A joint whose dictionary gives no motor and no friction: it carries the links' inertia alone.
TEST_F(UndescribedJointBus, AJointWithoutItsMotorsEntriesCarriesTheLinksInertia) {
  ToOp();
  runner_.Stop();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5, 0.0));
  EXPECT_NEAR(SpeedUpOver100Cycles(1.0f).first, FromRest(1.0 - 3.0, 0.5, 0.0), 1e-3);
  runner_.Start(200);
}

// A bus configured anew is an arm of its own: the one loaded before weighs on it no more.
TEST_F(EditedArmBus, AReconfiguredBusCarriesNoArmUntilOneIsLoaded) {
  ToOp();
  EcSimSetArmPlant(std::make_unique<ConstantArm>(3.0, 0.5, 0.0));
  ASSERT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
  ASSERT_EQ(ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(path_.c_str()),
                                static_cast<EC_T_DWORD>(path_.size() + 1)),
            EC_E_NOERROR);
  ToOp();
  runner_.Stop();
  EXPECT_NEAR(SpeedUpOver100Cycles(1.0f).first, FromRest(1.0, kRotor, kFriction), 1e-3);
  runner_.Start(200);
}

}  // namespace

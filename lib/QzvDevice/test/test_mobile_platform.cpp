// The mobile platforms: the Seer platform against libmodbus as the vehicle's
// Modbus TCP server (with a unicycle model of the vehicle behind its
// registers) and in simulation; the Zarnik platform and its wheel drives
// against drive models on pseudo-terminal pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "ExpectAt.h"
#include "MobilePlatformSeer.h"
#include "MobilePlatformZarnik.h"
#include "ModbusPeers.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"
#include "SeerPlatformParams.h"
#include "ServoDrivePeer.h"

using namespace qzv;
using qzv::test::LibmodbusSlave;
using qzv::test::ServoDrivePeer;

namespace {

constexpr double k_pi = 3.14159265358979323846;

using platformtest::config;
using platformtest::plain;
using platformtest::seerTool;
using platformtest::zarnikTool;
using platformtest::ZarnikSets;

// The Seer sets with their state read back under an expectation.
struct SeerSets : platformtest::SeerSets {
  template <typename T>
  T get(const char* name) const {
    T v{};
    EXPECT_EQ(state.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

// A float in two registers as the vehicle lays it out: the low 16 bits of
// its IEEE bits first, then the high 16 bits.
float regsToFloat(const std::uint16_t* r) {
  const std::uint32_t bits = static_cast<std::uint32_t>(r[0]) | (static_cast<std::uint32_t>(r[1]) << 16);
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
void floatToRegs(float f, std::uint16_t* r) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  r[0] = static_cast<std::uint16_t>(bits & 0xFFFFu);
  r[1] = static_cast<std::uint16_t>(bits >> 16);
}

// The vehicle behind libmodbus's registers: after every request it moves a
// unicycle by the commanded velocities (holding registers 4-9, low word
// first) over the time passed, four times faster than the wall clock, and
// publishes its pose in input registers 0-5.
struct SeerVehicle {
  double x = 0.0, y = 0.0, th = 0.0;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  bool sideways = false;
  void operator()(modbus_mapping_t& m) {
    const auto now = std::chrono::steady_clock::now();
    const double dt = 4.0 * std::chrono::duration<double>(now - last).count();
    last = now;
    const double vx = regsToFloat(m.tab_registers + 4);
    const double vy = regsToFloat(m.tab_registers + 6);
    const double w = regsToFloat(m.tab_registers + 8);
    if (vy != 0.0) sideways = true;
    x += dt * vx * std::cos(th);
    y += dt * vx * std::sin(th);
    th = std::remainder(th + dt * w, 2.0 * k_pi);
    floatToRegs(static_cast<float>(x), m.tab_input_registers + 0);
    floatToRegs(static_cast<float>(y), m.tab_input_registers + 2);
    floatToRegs(static_cast<float>(th), m.tab_input_registers + 4);
  }
};

double headingDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * k_pi)); }

template <typename F>
bool stepUntil(QzvDeviceBase& d, SeerSets& s, F cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return qzv::test::waitUntil(
      [&] {
        EXPECT_EQ(d.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
        return cond();
      },
      limit);
}

}  // namespace

TEST(MobilePlatform, AnglesWrapIntoTheHalfOpenInterval) {
  const struct {
    double in, out;
  } cases[] = {{0.0, 0.0},           {k_pi, k_pi},           {-k_pi, k_pi},         {3.0 * k_pi, k_pi},
               {-3.0 * k_pi, k_pi},  {k_pi + 0.1, -k_pi + 0.1}, {-k_pi - 0.1, k_pi - 0.1}, {7.0, 7.0 - 2.0 * k_pi},
               {-100.0, std::remainder(-100.0, 2.0 * k_pi)}};
  for (const auto& c : cases) {
    const double w = MobilePlatformBase::wrapAngle(c.in);
    EXPECT_NEAR(w, c.out, 1e-12) << c.in;
    EXPECT_GT(w, -k_pi) << c.in;
    EXPECT_LE(w, k_pi) << c.in;
  }
  EXPECT_TRUE(std::isnan(MobilePlatformBase::wrapAngle(std::nan(""))));  // returns, does not loop
}

TEST(MobilePlatformSeer, SimulatedLawTurnsFirstThenDrivesThenTurnsAcrossPi) {
  MobilePlatformSeer p;
  const QzvDeviceParams tool = seerTool(0);
  ASSERT_EQ(p.init(tool, nullptr, true), QZV_OK);
  SeerSets s;
  s.target(0.0, 0.0, 0.0);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_FALSE(p.targetActive());  // the first target only arms the device
  EXPECT_FALSE(s.get<bool>("moving"));
  // Facing -x, near the +-pi seam; the goal lies behind and its heading across the seam.
  p.setCurrentPose({0.0, 0.0, k_pi - 0.05});
  s.target(0.3, 0.02, -k_pi + 0.1);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_TRUE(p.targetActive());
  // A goal behind: the platform turns on the spot before driving.
  EXPECT_EQ(p.cmdVelX(), 0.0);
  EXPECT_NE(p.cmdRotVel(), 0.0);
  double maxRot = 0.0;
  bool drove = false, seenHeadingPhase = false;
  int steps = 0;
  for (; steps < 60000 && !s.get<bool>("reachedTarget"); ++steps) {
    ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    maxRot = std::max(maxRot, std::fabs(p.cmdRotVel()));
    EXPECT_LE(std::fabs(p.cmdVelX()), 0.5 + 1e-12);
    if (p.cmdVelX() > 0.0) drove = true;
    if (p.positionReached()) {
      seenHeadingPhase = true;
      EXPECT_EQ(p.cmdVelX(), 0.0);
    }
  }
  ASSERT_TRUE(s.get<bool>("reachedTarget")) << steps;
  EXPECT_TRUE(drove);
  EXPECT_TRUE(seenHeadingPhase);
  EXPECT_LE(maxRot, 1.0 + 1e-12);
  const ParamVector3d cur = s.get<ParamVector3d>("curPose");
  EXPECT_LT(std::hypot(cur[0] - 0.3, cur[1] - 0.02), 0.012);
  EXPECT_LT(headingDiff(cur[2], -k_pi + 0.1), 0.02);
  EXPECT_EQ(s.get<std::string>("state"), "MOBILEPLATFORM_OK");
  EXPECT_EQ(s.get<ParamVector3d>("targetPose"), ParamVector3d(0.3, 0.02, -k_pi + 0.1));
}

TEST(MobilePlatformSeer, SimulatedEdgeCases) {
  MobilePlatformSeer p;
  const QzvDeviceParams tool = seerTool(0);
  ASSERT_EQ(p.init(tool, nullptr, true), QZV_OK);
  SeerSets s;
  s.target(5.0, 5.0, 0.0);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  // A goal already within both tolerances: reached after one iteration, all zero.
  p.setCurrentPose({1.0, 1.0, 0.5});
  s.target(1.005, 1.0, 0.51);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_FALSE(p.targetActive());
  EXPECT_EQ(p.cmdVelX(), 0.0);
  EXPECT_EQ(p.cmdRotVel(), 0.0);
  EXPECT_TRUE(s.get<bool>("reachedTarget"));
  EXPECT_FALSE(s.get<bool>("moving"));
  // A heading error of exactly pi turns (pi stays pi, it is not wrapped to -pi and back).
  p.setCurrentPose({1.0, 1.0, 0.0});
  s.target(1.0, 1.0, k_pi);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_GT(p.cmdRotVel(), 0.0);
  const double h0 = p.currentPose()[2];
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_NEAR(p.currentPose()[2] - h0, 0.001, 1e-12);  // 1 rad/s (the limit) for 1 ms
  // A new target in the heading phase starts with the translation phase again.
  EXPECT_TRUE(p.positionReached());
  s.target(2.0, 1.0, k_pi);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_FALSE(p.positionReached());
  // A target that is not finite is refused; the one before stands.
  s.target(std::nan(""), 0.0, 0.0);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(p.targetPose()[0], 2.0);
  // Steady cycles while moving allocate nothing.
  EXPECT_EQ(qzv::test::stepAllocations(p, s, 1000, true), 0u);
  EXPECT_TRUE(s.get<bool>("moving"));
}

TEST(MobilePlatformSeer, DrivesTheVehicleOverModbusTcpAndHonoursItsHoldInput) {
  LibmodbusSlave slave(1);
  auto vehicle = std::make_shared<SeerVehicle>();
  vehicle->th = 0.5;
  slave.setDevice([vehicle](modbus_mapping_t& m) { (*vehicle)(m); });
  SeerSets s;
  {
    MobilePlatformSeer p;
    const QzvDeviceParams tool = seerTool(slave.port());
    ASSERT_EQ(p.init(tool, nullptr, false), QZV_OK);
    EXPECT_TRUE(p.connected());
    s.target(0.0, 0.0, 0.0);
    ASSERT_TRUE(stepUntil(p, s, [&] { return std::fabs(s.get<ParamVector3d>("curPose")[2] - 0.5) < 1e-6; }));
    EXPECT_EQ(s.get<std::string>("state"), "MOBILEPLATFORM_OK");
    EXPECT_FALSE(p.targetActive());
    s.target(0.25, -0.1, 3.0);
    ASSERT_TRUE(stepUntil(p, s, [&] { return s.get<bool>("moving"); }));
    ASSERT_TRUE(stepUntil(p, s, [&] { return !p.targetActive() && s.get<bool>("reachedTarget"); }));
    slave.withMap([&](modbus_mapping_t&) {
      EXPECT_LT(std::hypot(vehicle->x - 0.25, vehicle->y + 0.1), 0.02);
      EXPECT_LT(headingDiff(vehicle->th, 3.0), 0.05);
      EXPECT_FALSE(vehicle->sideways);
    });
    // Hold input set: no command, not moving, not reached.
    slave.withMap([](modbus_mapping_t& m) { m.tab_input_bits[1] = 1; });
    s.target(0.0, 0.3, 0.0);
    ASSERT_TRUE(stepUntil(p, s, [&] { return p.hold(); }));
    ASSERT_TRUE(stepUntil(p, s, [&] { return !s.get<bool>("moving") && !s.get<bool>("reachedTarget"); }));
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      bool rest = false;
      slave.withMap([&](modbus_mapping_t& m) {
        rest = regsToFloat(m.tab_registers + 4) == 0.0f && regsToFloat(m.tab_registers + 8) == 0.0f;
      });
      return rest;
    }));
    // The step never touches the network.
    EXPECT_EQ(qzv::test::stepAllocations(p, s, 500, true), 0u);
  }  // the worker is stopped and joined here, before the slave goes
}

TEST(MobilePlatformSeer, ALostVehicleEndsTheWorkerAtTheThirtiethFailureAndTheStateSaysSo) {
  auto slave = std::make_unique<LibmodbusSlave>(1);
  MobilePlatformSeer p;
  const QzvDeviceParams tool = seerTool(slave->port());
  ASSERT_EQ(p.init(tool, nullptr, false), QZV_OK);
  SeerSets s;
  s.target(0.0, 0.0, 0.0);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(s.get<std::string>("state"), "MOBILEPLATFORM_OK");
  test::clearLog();
  slave.reset();
  ASSERT_TRUE(qzv::test::waitUntil([&] { return p.workerEnded(); }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("failed 30 times continuously"); }));
  EXPECT_FALSE(test::logContains("failed 31 times"));
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(s.get<std::string>("state"), "MOBILEPLATFORM_ERROR");
}

TEST(MobilePlatformSeer, InitFailsWithoutAVehicleOrAMissingSetting) {
  int port = 0;
  {
    qzv::test::LocalListener gone;
    port = gone.port;
  }
  MobilePlatformSeer p;
  const QzvDeviceParams tool = seerTool(port);
  test::clearLog();
  EXPECT_EQ(p.init(tool, nullptr, false), QZV_FAULT);
  EXPECT_TRUE(test::logContains("SeerPlatform connection failed. errno:"));
  QzvDeviceParams partial = seerTool(port);
  partial.m_configParams.pop_back();
  MobilePlatformSeer q;
  test::clearLog();
  EXPECT_EQ(q.init(partial, nullptr, true), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the parameters [rotVelKd] in device [seer]"));
}

// ---- the Zarnik platform and its drives ------------------------------------------

TEST(MobilePlatformZarnikServo, FramesAndDriveUnits) {
  // Every stored frame sums to 0 mod 256; the worked example's checksum is 0x0D.
  for (const auto* f : {&MobilePlatformZarnikServo::k_initServoWorkModeCmd, &MobilePlatformZarnikServo::k_initControlWordCmd,
                        &MobilePlatformZarnikServo::k_initServoControlCmd, &MobilePlatformZarnikServo::k_readServoStatusCmd}) {
    unsigned sum = 0;
    for (std::uint8_t b : *f) sum += b;
    EXPECT_EQ(sum & 0xFFu, 0u);
    std::uint8_t cs = 0;
    ASSERT_EQ(MobilePlatformZarnikServo::checkLRC(*f, &cs), QZV_OK);
    EXPECT_EQ(cs, (*f)[9]);
  }
  std::uint8_t cs = 0;
  ASSERT_EQ(MobilePlatformZarnikServo::checkLRC({0x01, 0x2F, 0x60, 0x60, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}, &cs), QZV_OK);
  EXPECT_EQ(cs, 0x0D);
  // -100 in two's complement, least significant byte first.
  const auto f = MobilePlatformZarnikServo::velocityFrame(-100);
  qzv::test::expectAt(f, {{0, 0x01}, {1, 0x23}, {2, 0xFF}, {3, 0x60}, {5, 0x9C}, {6, 0xFF}, {7, 0xFF}, {8, 0xFF}});
  // Wheel radius 0.09 m, ratio 20: 0.1 m/s is about 212.2 rpm, sent as 579400;
  // 3000 rpm and beyond (either way) as the 3000 rpm value.
  MobilePlatformZarnikServo d(0.09, 20.0);
  const double rpm3000 = 3000.0 * 2.0 * k_pi * 0.09 / (60.0 * 20.0);
  const struct {
    double v;
    std::int32_t value;
  } cases[] = {{0.1, 579400}, {-0.1, -579400}, {0.0, 0}, {rpm3000 * 1.000001, 8192000}, {2.0, 8192000}, {-2.0, -8192000}};
  for (const auto& c : cases) {
    std::int32_t value = 1;
    ASSERT_EQ(d.velToEncoderNum(c.v, &value), QZV_OK) << c.v;
    EXPECT_EQ(value, c.value) << c.v;
  }
  std::int32_t value = 0;
  EXPECT_EQ(d.velToEncoderNum(std::nan(""), &value), QZV_FAULT);
}

TEST(MobilePlatformZarnikServo, StartsTheDriveAndIsRefusedOrMetWithSilence) {
  ServoDrivePeer drive;
  {
    MobilePlatformZarnikServo d(0.09, 20.0);
    d.setInitPause(1);
    ASSERT_EQ(d.init(drive.path(), 115200), QZV_OK);
    EXPECT_EQ(drive.modeOfOperation, 3);  // velocity mode
    EXPECT_EQ(drive.controlWord, 0x0F);   // operation enabled
    ASSERT_EQ(d.setVelocity(0.1), QZV_OK);
    EXPECT_EQ(drive.velocity, 579400);
    EXPECT_NEAR(ServoDrivePeer::wheelSpeed(drive.velocity, 0.09, 20.0), 0.1, 2e-5);  // 100 drive units
    EXPECT_EQ(drive.badChecksums, 0);
    // A silent drive costs one reply wait per frame and is counted, never waited for without end.
    drive.mode = ServoDrivePeer::Mode::Silent;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(d.setVelocity(0.0), QZV_OK);
    EXPECT_EQ(d.silentReplies(), 3);
    drive.mode = ServoDrivePeer::Mode::Refuse;
    test::clearLog();
    EXPECT_EQ(d.setVelocity(0.05), QZV_FAULT);
    EXPECT_TRUE(test::logContains("Failed to Write Servo."));
  }
  MobilePlatformZarnikServo refused(0.09, 20.0);
  refused.setInitPause(1);
  test::clearLog();
  EXPECT_EQ(refused.init(drive.path(), 115200), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Failed to Write Servo."));
  MobilePlatformZarnikServo none(0.09, 20.0);
  test::clearLog();
  EXPECT_EQ(none.init("", 115200), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Serial port not identified."));
  EXPECT_EQ(none.init("/nonexistent/tty", 115200), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Serial could not be established."));
}

TEST(MobilePlatformZarnik, WheelSpeedsFromThePlatformVelocity) {
  MobilePlatformZarnik p;
  const QzvDeviceParams tool = zarnikTool("l", "r");
  ASSERT_EQ(p.init(tool, nullptr, true), QZV_OK);
  ZarnikSets s;
  const struct {
    double v, w, left, right;
  } cases[] = {{0.1, 0.0, 0.1, 0.1}, {0.0, 1.0, -0.25, 0.25}, {0.2, -0.4, 0.3, 0.1}, {-0.1, 0.0, -0.1, -0.1}};
  for (const auto& c : cases) {
    s.command(c.v, c.w);
    ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_DOUBLE_EQ(p.leftWheelVelocity(), c.left) << c.v << " " << c.w;
    EXPECT_DOUBLE_EQ(p.rightWheelVelocity(), c.right) << c.v << " " << c.w;
    // The wheel speeds give back the platform velocity.
    EXPECT_NEAR((p.leftWheelVelocity() + p.rightWheelVelocity()) / 2.0, c.v, 1e-15);
    EXPECT_NEAR((p.rightWheelVelocity() - p.leftWheelVelocity()) / 0.5, c.w, 1e-15);
  }
  ParamSet empty;
  test::clearLog();
  EXPECT_EQ(p.step(empty, SensorData{true}, &s.state), QZV_FAULT);
}

TEST(MobilePlatformZarnik, TheWorkerDrivesBothWheelsAndEndsOnATooFastWheel) {
  ServoDrivePeer left, right;
  ZarnikSets s;
  {
    MobilePlatformZarnik p;
    p.setServoInitPause(1);
    const QzvDeviceParams tool = zarnikTool(left.path(), right.path());
    ASSERT_EQ(p.init(tool, nullptr, false), QZV_OK);
    EXPECT_TRUE(p.running());
    for (const ServoDrivePeer* d : {&left, &right}) {
      EXPECT_EQ(d->modeOfOperation, 3);
      EXPECT_EQ(d->controlWord, 0x0F);
    }
    s.command(0.0, 1.0);
    ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      return std::fabs(ServoDrivePeer::wheelSpeed(left.velocity, 0.09, 20.0) + 0.25) < 1e-4 &&
             std::fabs(ServoDrivePeer::wheelSpeed(right.velocity, 0.09, 20.0) - 0.25) < 1e-4;
    }));
    // Exactly 0.3 m/s is sent.
    s.command(0.3, 0.0);
    ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      return std::fabs(ServoDrivePeer::wheelSpeed(left.velocity, 0.09, 20.0) - 0.3) < 1e-4 &&
             std::fabs(ServoDrivePeer::wheelSpeed(right.velocity, 0.09, 20.0) - 0.3) < 1e-4;
    }));
    EXPECT_EQ(qzv::test::stepAllocations(p, s, 1000, true), 0u);
    // A silent drive slows the worker down but never stops it.
    left.mode = ServoDrivePeer::Mode::Silent;
    const int before = right.velocityFrames;
    ASSERT_TRUE(qzv::test::waitUntil([&] { return right.velocityFrames > before + 3; }));
    left.mode = ServoDrivePeer::Mode::Answer;
    test::clearLog();
    s.command(0.3000001, 0.0);
    ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return p.workerEnded(); }));
    EXPECT_TRUE(test::waitUntil([&] { return test::logContains("Too fast wheel vel for test."); }));
    EXPECT_FALSE(p.running());
    const int frames = left.frames + right.frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(left.frames + right.frames, frames);  // no further frame
  }
  EXPECT_EQ(left.badChecksums + right.badChecksums, 0);
}

TEST(MobilePlatformZarnik, StopsAndJoinsItsWorkerWhileADriveIsSilent) {
  ServoDrivePeer left, right;
  auto p = std::make_unique<MobilePlatformZarnik>();
  p->setServoInitPause(1);
  const QzvDeviceParams tool = zarnikTool(left.path(), right.path());
  ASSERT_EQ(p->init(tool, nullptr, false), QZV_OK);
  left.mode = ServoDrivePeer::Mode::Silent;
  right.mode = ServoDrivePeer::Mode::Silent;
  const int before = left.frames;
  ASSERT_TRUE(qzv::test::waitUntil([&] { return left.frames > before + 2; }));
  p.reset();  // returns: the worker waits for no reply without a time-out
  EXPECT_GT(left.frames, before);
}

TEST(MobilePlatformZarnik, ADriveThatFailsItsRepliesIsAFaultAndThePlatformRests) {
  const struct {
    const char* what;
    ServoDrivePeer::Mode mode;
  } cases[] = {{"silent", ServoDrivePeer::Mode::Silent},        {"wrong checksum", ServoDrivePeer::Mode::BadChecksum},
               {"wrong echo", ServoDrivePeer::Mode::WrongEcho}, {"cut short", ServoDrivePeer::Mode::Short},
               {"late", ServoDrivePeer::Mode::Late},            {"flood", ServoDrivePeer::Mode::Flood}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServoDrivePeer left, right;
    ZarnikSets s;
    ASSERT_EQ(s.state.createParamsSet({plain("state", ParamType::STRING)}), QZV_OK);
    auto p = std::make_unique<MobilePlatformZarnik>();
    p->setServoInitPause(1);
    const QzvDeviceParams tool = zarnikTool(left.path(), right.path());
    ASSERT_EQ(p->init(tool, nullptr, false), QZV_OK);
    s.command(0.1, 0.0);
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(p->step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return right.velocity == 579400 && left.velocity == 579400;
    }));
    EXPECT_EQ(p->fault(), nullptr);
    left.mode = c.mode;
    // The fault comes within the bound: three missed replies or 150 ms.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(p->step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return p->fault() != nullptr;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
    std::string text;
    ASSERT_EQ(s.state.getData("state", &text), QZV_OK);
    EXPECT_EQ(text, "MOBILEPLATFORM_ERROR");
    // Nothing moves on the stale command: the drive that still answers is told to rest.
    EXPECT_TRUE(qzv::test::waitUntil([&] { return right.velocity == 0; }));
    // A drive that answers again clears the fault and the command holds again.
    left.mode = ServoDrivePeer::Mode::Answer;
    EXPECT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(p->step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return p->fault() == nullptr && right.velocity == 579400;
    }));
    // Stopping returns within its bound whatever the drive does.
    left.mode = c.mode;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t1 = std::chrono::steady_clock::now();
    p.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(1));
  }
}

TEST(MobilePlatformZarnik, AnEndedWorkerIsAFault) {
  ServoDrivePeer left, right;
  ZarnikSets s;
  MobilePlatformZarnik p;
  p.setServoInitPause(1);
  QzvDeviceParams tool = zarnikTool(left.path(), right.path());
  // Drive models starved on a loaded machine are not what this test is about.
  tool.m_configParams.push_back(config("linkMissedReplies", ParamType::INT, 40));
  tool.m_configParams.push_back(config("linkStaleMs", ParamType::INT, 2000));
  ASSERT_EQ(p.init(tool, nullptr, false), QZV_OK);
  s.command(0.0, 0.0);
  ASSERT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(p.fault(), nullptr);
  s.command(0.31, 0.0);  // too fast for a wheel: the worker ends
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(p.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return p.fault() != nullptr;
  }));
  EXPECT_TRUE(p.workerEnded());
  EXPECT_STREQ(p.fault(), "its worker has ended");
}

TEST(MobilePlatformSeer, AVehicleThatFailsItsRepliesIsAFaultAndGetsNoCommandFromAStalePose) {
  for (const auto fault : {qzv::test::ReplyFault::Drop, qzv::test::ReplyFault::Late}) {
    SCOPED_TRACE(static_cast<int>(fault));
    LibmodbusSlave slave(1);
    auto vehicle = std::make_shared<SeerVehicle>();
    slave.setDevice([vehicle](modbus_mapping_t& m) { (*vehicle)(m); });
    qzv::test::TcpRelay relay(slave.port());
    SeerSets s;
    auto p = std::make_unique<MobilePlatformSeer>();
    const QzvDeviceParams tool = seerTool(relay.port());
    ASSERT_EQ(p->init(tool, nullptr, false), QZV_OK);
    qzv::test::Relay* r = relay.relay();
    ASSERT_NE(r, nullptr);
    s.target(0.0, 0.0, 0.0);
    ASSERT_EQ(p->step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    s.target(5.0, 0.0, 0.0);  // far ahead: the vehicle drives
    ASSERT_TRUE(stepUntil(*p, s, [&] { return s.get<bool>("moving"); }));
    EXPECT_EQ(p->fault(), nullptr);
    r->setFault(fault);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(stepUntil(*p, s, [&] { return p->fault() != nullptr; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    if (fault == qzv::test::ReplyFault::Drop) {
      // No pose read: the vehicle is held, not driven on the last pose.
      EXPECT_TRUE(qzv::test::waitUntil([&] {
        bool rest = false;
        slave.withMap([&](modbus_mapping_t& m) { rest = regsToFloat(m.tab_registers + 4) == 0.0f; });
        return rest;
      }));
    }
    r->setFault(qzv::test::ReplyFault::None);
    // Back: the fault clears.
    EXPECT_TRUE(stepUntil(*p, s, [&] { return p->fault() == nullptr; }));
    r->setFault(fault);
    const auto t1 = std::chrono::steady_clock::now();
    p.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(1));
  }
}

TEST(MobilePlatformSeer, APoseThatIsNoNumberIsAMissedReplyNeverPublished) {
  LibmodbusSlave slave(1);
  SeerSets s;
  MobilePlatformSeer p;
  const QzvDeviceParams tool = seerTool(slave.port());
  ASSERT_EQ(p.init(tool, nullptr, false), QZV_OK);
  s.target(0.0, 0.0, 0.0);
  ASSERT_TRUE(stepUntil(p, s, [&] { return p.linkReport().sequence > 3; }));
  EXPECT_EQ(p.fault(), nullptr);
  slave.withMap([](modbus_mapping_t& m) { floatToRegs(std::nanf(""), m.tab_input_registers + 2); });
  ASSERT_TRUE(stepUntil(p, s, [&] { return p.fault() != nullptr; }));
  const ParamVector3d cur = s.get<ParamVector3d>("curPose");
  EXPECT_TRUE(cur.allFinite());
}

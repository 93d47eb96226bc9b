// The PROFINET IO device against a card in memory standing for the PLC: the
// images' wire layout read byte by byte, the parameters both ways, a card that
// is missing or fails, and whole images handed between cycle and worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <cstring>

#include <Eigen/Geometry>

#include "DeviceTestParams.h"
#include "ExpectAt.h"
#include "ProfinetSlave.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

// Each test builds its device against one of these records. A lookup that fails is reported by
// name and returns the zero value of T, so an expectation of 0 or false can still hold next to the
// reported error.
struct Rig : qzv::test::IoRecords {
  explicit Rig(QzvGPIOParams e) : IoRecords(std::move(e)) { EXPECT_TRUE(ok); }
  template <typename T>
  T get(const std::string& name) {
    T v{};
    EXPECT_EQ(states.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

using Bus = ProfinetCardMemory::Bus;
// All four start-up waits are zero, so a test reaches the first exchange, or the expected start
// failure, without the delays that ProfinetInitWaits{} brings.
constexpr ProfinetInitWaits k_noWaits{0, 0, 0, 0};

// Wire numbers have their highest byte first: 00 00 00 2A reads as 42. Widening to 32 bits before
// the shift keeps a first byte of 0x80 or more out of an int's sign bit. Nothing checks the range,
// so b must hold at least at + 4 bytes.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
float f32(const std::vector<std::uint8_t>& b, std::size_t at) {
  const std::uint32_t u = be32(b, at);
  float f;
  // Copying the bytes reinterprets the bit pattern without breaking the aliasing rules a pointer
  // cast would violate.
  std::memcpy(&f, &u, 4);
  return f;
}
void setBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  // The shifts run 24, 16, 8, 0, so the highest byte lands at the lowest offset, mirroring be32.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void setF32(std::vector<std::uint8_t>& b, std::size_t at, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  setBe32(b, at, u);
}
// The copy is finished before the lock is released, so a caller can examine one consistent image
// while the worker goes on writing the next.
std::vector<std::uint8_t> output(Bus& bus) {
  std::lock_guard<std::mutex> g(bus.lock);
  return bus.output;
}

}  // namespace

TEST(ProfinetSlave, WithoutACardTheExchangeNeverStarts) {
  Rig rig(qzv::test::profinetEntry());
  qzv::test::clearLog();
  ProfinetSlave pn;
  ASSERT_EQ(rig.init(pn), QZV_OK);
  // init succeeds even without a card, because the card is opened on the worker's thread. The
  // failure shows in the worker ending, not in init's status.
  ASSERT_TRUE(qzv::test::waitUntil([&] { return pn.workerEnded(); }));
  EXPECT_TRUE(qzv::test::waitUntil([&] { return qzv::test::logContains("[ProfinetSlave] failed to init dev"); }));
  EXPECT_FALSE(pn.connected());
  EXPECT_EQ(pn.exchanges(), 0);
  // The cycle goes on: the state image is filled, the command image stays zero.
  ASSERT_EQ(rig.step(pn), QZV_OK);
  EXPECT_FALSE(rig.get<bool>("pfBitIn0"));
  EXPECT_EQ(rig.pnState.versionMajor, 1);
  EXPECT_EQ(pn.versionText(), "1.0.1");
  EXPECT_EQ(pn.typeName(), "GPIO_PROFINET_SLAVE");
}

TEST(ProfinetSlave, AGpioFileMissingAnInputIsRefusedAtStart) {
  // Bits, integers and floats are each covered, with both a first and a high index, so a check
  // that stops early in a group would be noticed.
  for (const char* missing : {"pfFloatIn7", "pfBitIn31", "pfIntIn0", "pfBitIn0"}) {
    Rig rig(qzv::test::profinetEntry(missing));
    qzv::test::clearLog();
    auto bus = std::make_shared<Bus>();
    ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
    EXPECT_EQ(rig.init(pn), QZV_FAULT) << missing;
    EXPECT_TRUE(qzv::test::logContains(std::string("lacks the state parameter [") + missing + "]")) << missing;
    std::lock_guard<std::mutex> g(bus->lock);
    EXPECT_TRUE(bus->calls.empty()) << missing;  // no worker, no card
  }
  // Missing outputs are no error.
  Rig rig(qzv::test::profinetEntry("pfIntOut5"));
  // No card is needed here, since the test looks at nothing beyond the status of init.
  ProfinetSlave pn(nullptr, k_noWaits);
  EXPECT_EQ(rig.init(pn, true), QZV_OK);
}

TEST(ProfinetSlave, ImagesOnTheWire) {
  auto bus = std::make_shared<Bus>();
  {
    std::lock_guard<std::mutex> g(bus->lock);
    setBe32(bus->input, 8, 5);                                   // command bits 0 and 2
    // As a 32-bit pattern -7 is FF FF FF F9 at bytes 20 to 23, which checks that the sign survives
    // the trip.
    setBe32(bus->input, 12 + 2 * 4, static_cast<std::uint32_t>(-7));  // command integer 2
    // The floats follow the eight command integers: 12 + 8 * 4 = 44, so float 1 sits at 48.
    setF32(bus->input, 44 + 1 * 4, 2.5f);                        // command float 1
    bus->input[0] = 0x12;
    bus->input[1] = 0x34;  // digital output values
  }
  Rig rig(qzv::test::profinetEntry());
  // Six joints are given although each joint group on the wire has seven places. The unused
  // seventh must go out as zero, which is checked below.
  rig.sensor.joint_positions = Eigen::VectorXd::Zero(6);
  rig.sensor.joint_positions[0] = 1.5707963;
  rig.sensor.joint_velocities = Eigen::VectorXd::Constant(6, -0.5);
  rig.sensor.motor_currents = Eigen::VectorXd::Constant(6, 1.5);
  rig.sensor.motor_temperatures = Eigen::VectorXd::Constant(6, 40.0);
  rig.sensor.joint_torques = Eigen::VectorXd::Constant(6, 3.0);
  rig.sensor.safety_state = -1;
  // The value is wider than a byte on purpose: the image is expected to carry 0xA5 at offset 16,
  // the low eight bits.
  rig.sensor.safety_inputs = 0x1A5;
  rig.sensor.aux_status = 0x203;
  // Each digital signal becomes the bit of its index: input 3 gives 0x0008, and output 15 gives
  // 0x8000. The 7 shows that any non-zero value counts as one set bit.
  rig.in[3] = 1;
  rig.out[15] = 7;
  // The rotation is composed as z times y times x with three different angles, so swapped axes or
  // another composition order would show in the values read at 176, 180 and 184.
  rig.obv.tcp_pose = QzvFrame(Eigen::Vector3d(0.4, -0.1, 0.7),
                              (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix());
  // Chosen for a whole-number magnitude over all six components: 9 + 16 + 144 = 169, whose root is
  // the 13 expected at offset 236. The first three alone would give 5.
  rig.obv.ext_wrench << 3, 4, 0, 0, 0, 12;
  rig.obv.tcp_vel << 0.1, 0.2, 0.3, 0.4, 0.5, 0.6;
  const int v42 = 42;
  const bool on = true;
  const double f = 1.25;
  ASSERT_EQ(rig.cmd.setData("pfIntOut3", &v42), QZV_OK);
  ASSERT_EQ(rig.cmd.setData("pfBitOut4", &on), QZV_OK);
  ASSERT_EQ(rig.cmd.setData("pfFloatOut1", &f), QZV_OK);

  ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
  ASSERT_EQ(rig.init(pn), QZV_OK);
  // The worker fetches the image at its own pace, so the cycle is stepped until bit 0 shows up.
  // The checks after this need no wait of their own, because the image is handed over as a whole.
  // EXPECT is used since ASSERT cannot return from a lambda that yields a bool.
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(rig.step(pn), QZV_OK);
    return rig.get<bool>("pfBitIn0");
  }));
  // The whole command image arrived in the same cycle.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(rig.get<bool>("pfBitIn" + std::to_string(i)), i == 0 || i == 2) << i;
  EXPECT_EQ(rig.get<int>("pfIntIn2"), -7);
  EXPECT_EQ(rig.get<int>("pfIntIn0"), 0);
  EXPECT_EQ(rig.get<double>("pfFloatIn1"), 2.5);
  EXPECT_EQ(rig.pnCmd.digitalOutValues, 0x1234);
  EXPECT_TRUE(pn.connected());

  // The output reaches the card some time after the step that filled it. The size test comes first
  // so that be32 does not read past a shorter image. Status integer 3 lies at 244 + 3 * 4 = 256,
  // and the eight floats from 276 end the image at 308.
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    const auto o = output(*bus);
    return o.size() == 308 && be32(o, 256) == 42;
  }));
  const auto o = output(*bus);
  qzv::test::expectAt(o, {{256, 0x00}, {259, 0x2A}, {0, 1}, {1, 0}, {2, 1}, {4, 0x03}, {6, 0xFF}, {7, 0xFF}});
  EXPECT_EQ((o[12] << 8) | o[13], 0x0008);
  EXPECT_EQ((o[14] << 8) | o[15], 0x8000);
  EXPECT_EQ(o[16], 0xA5);
  // Angles go out in degrees: 1.5707963 rad becomes 90. The joint groups start 28 bytes apart,
  // seven floats each.
  EXPECT_NEAR(f32(o, 24), 90.0, 1e-4);
  EXPECT_NEAR(f32(o, 52), -0.5 * 57.29577951308232, 1e-4);
  EXPECT_FLOAT_EQ(f32(o, 80), 1.5f);
  EXPECT_FLOAT_EQ(f32(o, 108), 40.0f);
  EXPECT_FLOAT_EQ(f32(o, 136), 3.0f);
  for (std::size_t group : {24u, 52u, 80u, 108u, 136u}) EXPECT_EQ(be32(o, group + 6 * 4), 0u) << group;  // 7th joint
  EXPECT_FLOAT_EQ(f32(o, 164), 0.4f);
  EXPECT_FLOAT_EQ(f32(o, 168), -0.1f);
  EXPECT_FLOAT_EQ(f32(o, 172), 0.7f);
  EXPECT_NEAR(f32(o, 176), 0.1, 1e-6);  // about x
  EXPECT_NEAR(f32(o, 180), 0.2, 1e-6);  // about y
  EXPECT_NEAR(f32(o, 184), 0.3, 1e-6);  // about z
  EXPECT_FLOAT_EQ(f32(o, 188), 0.1f);
  EXPECT_FLOAT_EQ(f32(o, 208), 0.6f);
  EXPECT_FLOAT_EQ(f32(o, 212), 3.0f);
  EXPECT_FLOAT_EQ(f32(o, 232), 12.0f);
  EXPECT_FLOAT_EQ(f32(o, 236), 13.0f);
  // Status bit 4 alone is set, 1 << 4 = 0x10.
  EXPECT_EQ(be32(o, 240), 0x10u);
  EXPECT_FLOAT_EQ(f32(o, 276 + 4), 1.25f);

  // Declared after pn, this guard is released before pn is destroyed, so the worker can still
  // reach the card while the device shuts down.
  std::lock_guard<std::mutex> g(bus->lock);
  EXPECT_EQ(bus->lastInit.initOptions, 1u);
  EXPECT_EQ(bus->lastInit.traceLevel, 255u);
  EXPECT_EQ(bus->lastInit.baseDirectory, "/opt/cifx");
  EXPECT_EQ(bus->lastInit.userCardCount, 0u);
  EXPECT_EQ(bus->lastInit.userCard.physicalAddress, 0xD0000u);
  EXPECT_EQ(bus->board, "cifX0");
  EXPECT_EQ(bus->channel, 0u);
}

TEST(ProfinetSlave, FailedReadsAndWritesClearConnected) {
  auto bus = std::make_shared<Bus>();
  {
    std::lock_guard<std::mutex> g(bus->lock);
    setBe32(bus->input, 12, 11);
  }
  Rig rig(qzv::test::profinetEntry());
  ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
  ASSERT_EQ(rig.init(pn), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(rig.step(pn), QZV_OK);
    return rig.get<int>("pfIntIn0") == 11 && pn.connected();
  }));
  {
    std::lock_guard<std::mutex> g(bus->lock);
    bus->failReads = true;
    // The new number is placed while reads fail, so seeing 99 later proves a fresh read and not a
    // kept image.
    setBe32(bus->input, 12, 99);  // not readable now
  }
  qzv::test::clearLog();
  ASSERT_TRUE(qzv::test::waitUntil([&] { return !pn.connected(); }));
  const int seen = pn.exchanges();
  // Failed exchanges are counted too. Waiting for at least three more puts the loss beyond a
  // single bad read before the idle image is expected.
  ASSERT_TRUE(qzv::test::waitUntil([&] { return pn.exchanges() > seen + 2; }));
  ASSERT_EQ(rig.step(pn), QZV_OK);
  EXPECT_EQ(rig.get<int>("pfIntIn0"), 0);  // a PLC lost for several exchanges: the idle image
  EXPECT_TRUE(qzv::test::logContains("[ProfinetSlave] failed to read I/O data. Error code: 800c0010"));
  {
    std::lock_guard<std::mutex> g(bus->lock);
    // The two directions are tested apart: commands must get through again while writes fail, yet
    // connected stays false until both work.
    bus->failReads = false;
    bus->failWrites = true;
  }
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(rig.step(pn), QZV_OK);
    return rig.get<int>("pfIntIn0") == 99;
  }));
  EXPECT_FALSE(pn.connected());
  EXPECT_TRUE(qzv::test::logContains("[ProfinetSlave] failed to write I/O data."));
  {
    std::lock_guard<std::mutex> g(bus->lock);
    bus->failWrites = false;
  }
  // Recovery needs no new init; the worker keeps exchanging through the failures.
  ASSERT_TRUE(qzv::test::waitUntil([&] { return pn.connected(); }));
}

// Compares the exact order of card calls for a start that fails at each of three stages, then for
// a device that ran. A failed driver init is followed by no further call, while a failed open of
// the driver or channel is still followed by its close.
TEST(ProfinetSlave, CardStartFailuresAndRelease) {
  const struct {
    const char* what;
    bool Bus::*fail;
    const char* message;
    std::vector<std::string> calls;
  } cases[] = {
      {"driver", &Bus::failInit, "[ProfinetSlave] failed to init dev", {"cifXInitDriver"}},
      {"open", &Bus::failDriverOpen, "[ProfinetSlave] failed to open dev",
       {"cifXInitDriver", "xDriverOpen", "xDriverClose"}},
      {"channel", &Bus::failChannelOpen, "[ProfinetSlave] failed to open channel",
       {"cifXInitDriver", "xDriverOpen", "xChannelOpen", "xChannelClose", "xDriverClose"}},
  };
  for (const auto& c : cases) {
    auto bus = std::make_shared<Bus>();
    // The flag is picked through a pointer to member, which shared_ptr has no operator for, hence
    // the raw pointer. No lock is needed because no worker exists yet.
    bus.get()->*c.fail = true;
    Rig rig(qzv::test::profinetEntry());
    qzv::test::clearLog();
    ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
    ASSERT_EQ(rig.init(pn), QZV_OK) << c.what;
    ASSERT_TRUE(qzv::test::waitUntil([&] { return pn.workerEnded(); })) << c.what;
    EXPECT_TRUE(qzv::test::waitUntil([&] { return qzv::test::logContains(c.message); })) << c.what;
    EXPECT_FALSE(pn.connected());
    std::lock_guard<std::mutex> g(bus->lock);
    EXPECT_EQ(bus->calls, c.calls) << c.what;
  }
  // A running device releases channel, driver and toolkit when it goes.
  auto bus = std::make_shared<Bus>();
  {
    // The inner scope ends the device before the calls are compared, while the shared bus outlives
    // it and keeps the record.
    Rig rig(qzv::test::profinetEntry());
    ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
    ASSERT_EQ(rig.init(pn), QZV_OK);
    // Without this wait the device could be destroyed before the channel is open, and the list of
    // calls would be shorter.
    ASSERT_TRUE(qzv::test::waitUntil([&] { return pn.connected(); }));
  }
  std::lock_guard<std::mutex> g(bus->lock);
  EXPECT_EQ(bus->calls, (std::vector<std::string>{"cifXInitDriver", "xDriverOpen", "xChannelOpen", "xChannelClose",
                                                  "xDriverClose", "cifXDeinitDriver"}));
  EXPECT_FALSE(bus->initialised);
}

TEST(ProfinetSlave, StopDuringTheCardsStartUpWaits) {
  auto bus = std::make_shared<Bus>();
  Rig rig(qzv::test::profinetEntry());
  {
    ProfinetSlave pn(ProfinetCardMemory::maker(bus), ProfinetInitWaits{});  // the full waits of a real card
    ASSERT_EQ(rig.init(pn), QZV_OK);
    // The first recorded call shows that the worker has entered the start-up, so the destructor
    // that follows interrupts it there.
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      std::lock_guard<std::mutex> g(bus->lock);
      return !bus->calls.empty();
    }));
  }  // joined at once, not after the waits
  std::lock_guard<std::mutex> g(bus->lock);
  // No read happened, so the worker left the start-up without going on to an exchange.
  EXPECT_EQ(bus->reads, 0);
}

TEST(ProfinetSlave, ImagesAreHandedOverWhole) {
  auto bus = std::make_shared<Bus>();
  Rig rig(qzv::test::profinetEntry());
  ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
  ASSERT_EQ(rig.init(pn), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return pn.connected(); }));
  // Each cycle sets all eight status integers to the cycle's number, and the
  // PLC side writes all eight command integers with one number: every image
  // seen on either side holds one number only.
  int mixedOut = 0, mixedIn = 0, imagesOut = 0;
  std::uint32_t plc = 0;
  for (int k = 1; k <= 3000; ++k) {
    for (int i = 0; i < 8; ++i) (void)rig.cmd.setData("pfIntOut" + std::to_string(i), &k);
    ASSERT_EQ(rig.step(pn), QZV_OK);
    const int first = rig.get<int>("pfIntIn0");
    // Each comparison adds 1 on a mismatch, so the sum counts the integers that came from another
    // image.
    for (int i = 1; i < 8; ++i) mixedIn += rig.get<int>("pfIntIn" + std::to_string(i)) != first;
    // Held to the end of the loop body, the lock also covers the eight writes below. The worker
    // therefore cannot read a half-written input, and any mixture found must come from the
    // hand-over itself.
    std::lock_guard<std::mutex> g(bus->lock);
    if (bus->output.size() == 308) {
      ++imagesOut;
      for (int i = 1; i < 8; ++i) mixedOut += be32(bus->output, 244 + 4 * i) != be32(bus->output, 244);
    }
    ++plc;
    for (int i = 0; i < 8; ++i) setBe32(bus->input, 12 + 4 * i, plc);
  }
  // Guards against an empty success: without one full output image the mixed count would be zero
  // anyway.
  EXPECT_GT(imagesOut, 0);
  EXPECT_EQ(mixedOut, 0);
  EXPECT_EQ(mixedIn, 0);
}

TEST(ProfinetSlave, StepAllocatesNothing) {
  auto bus = std::make_shared<Bus>();
  Rig rig(qzv::test::profinetEntry());
  rig.sensor.joint_positions = Eigen::VectorXd::Constant(7, 0.3);
  rig.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.1);
  ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
  ASSERT_EQ(rig.init(pn), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return pn.connected(); }));
  const int v = 5;
  const double d = 0.5;
  ASSERT_EQ(rig.cmd.setData("pfIntOut1", &v), QZV_OK);
  ASSERT_EQ(rig.cmd.setData("pfFloatOut2", &d), QZV_OK);
  // One full step runs ahead of the counted block, so work done on first use stays outside the
  // count.
  ASSERT_EQ(rig.step(pn), QZV_OK);
  std::size_t allocations = 0;
  {
    qzv::test::AllocCounter count;
    for (int k = 0; k < 1000; ++k) {
      // The bit flips on every cycle, so the counted steps handle changing data.
      const bool on = (k & 1) != 0;
      if (rig.cmd.setData("pfBitOut3", &on) != QZV_OK || rig.step(pn) != QZV_OK) break;
    }
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0u);
  // The integer was set once before the loop and is still published after it.
  EXPECT_EQ(rig.pnState.statusInts[1], 5);
}

// A PLC that is lost (its image unreadable, or the worker stuck on the card)
// is reported once within its bound and its last requests are not acted on:
// the cycle works on the idle image until an image is read again. Floats that
// are not finite are never published.
TEST(ProfinetSlave, ALostPlcRequestsNothingUntilItIsBack) {
  enum class Loss { UnreadableImage, WorkerStuck };
  for (const Loss loss : {Loss::UnreadableImage, Loss::WorkerStuck}) {
    const char* what = loss == Loss::UnreadableImage ? "unreadable image" : "worker stuck";
    auto bus = std::make_shared<Bus>();
    {
      std::lock_guard<std::mutex> g(bus->lock);
      setBe32(bus->input, 8, 0x1);       // command bit 0: a start request
      setBe32(bus->input, 12 + 4, 80);  // command integer 1: a speed request
      bus->input[2] = 0xFF;             // digital output mask
      bus->input[3] = 0xFF;
      bus->input[1] = 0x01;
    }
    Rig rig(qzv::test::profinetEntry());
    ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
    ASSERT_EQ(rig.init(pn), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(rig.step(pn), QZV_OK);
      return rig.get<bool>("pfBitIn0") && rig.get<int>("pfIntIn1") == 80;
    })) << what;
    // The loss must not be flagged while images arrive, or the wait for it below would end at
    // once.
    EXPECT_FALSE(pn.plcLost());
    qzv::test::clearLog();
    // Declared outside the branch so that the lock lasts through the checks of the loss. It is
    // destroyed before pn, so a failing ASSERT that leaves the test early frees the worker before
    // the device shuts down.
    std::unique_lock<std::mutex> stuck(bus->lock, std::defer_lock);
    if (loss == Loss::UnreadableImage) {
      std::lock_guard<std::mutex> g(bus->lock);
      bus->failReads = true;
    } else {
      // This thread goes on stepping while it holds the card's lock, which works only because
      // neither step nor plcLost takes it; std::mutex must not be locked twice by one thread.
      stuck.lock();  // the worker's next card call waits on the card
    }
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(rig.step(pn), QZV_OK);
      return pn.plcLost();
    })) << what;
    // The bound covers detection in both cases, including the one where the worker can report
    // nothing because it is blocked.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400)) << what;
    qzv::test::CycleCounts counts;
    {
      qzv::test::CycleGuard guard;  // the cycle with a lost PLC neither locks, waits nor allocates
      for (int k = 0; k < 20; ++k) ASSERT_EQ(rig.step(pn), QZV_OK);
      // Taken before the guard ends, so that building the failure message below is not counted as
      // part of the cycle.
      counts = guard.counts();
    }
    EXPECT_TRUE(counts.clean()) << what << ": " << counts.describe();
    EXPECT_FALSE(rig.get<bool>("pfBitIn0")) << what;
    EXPECT_EQ(rig.get<int>("pfIntIn1"), 0) << what;
    // What the external-control interface reads is the idle image as well.
    EXPECT_EQ(rig.pnCmd.cmdBits, 0u) << what;
    EXPECT_EQ(rig.pnCmd.cmdInts[1], 0) << what;
    EXPECT_EQ(rig.pnCmd.digitalOutMask, 0u) << what;
    // The log was cleared before the loss and more than 20 steps have run since, so a count of 1
    // shows that the message is not repeated per cycle.
    EXPECT_EQ(qzv::test::logCount("[ProfinetSlave] lost the PLC"), 1) << what;
    if (loss == Loss::UnreadableImage) {
      std::lock_guard<std::mutex> g(bus->lock);
      bus->failReads = false;
    } else {
      // Has to come before the wait below, since the worker cannot read again until the card is
      // free.
      stuck.unlock();
    }
    // The card's input was never changed, so the same requests, bit 0 and the 80, must return by
    // themselves once reading works.
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(rig.step(pn), QZV_OK);
      return !pn.plcLost() && rig.get<bool>("pfBitIn0") && rig.get<int>("pfIntIn1") == 80;
    })) << what;
    EXPECT_TRUE(qzv::test::logContains("[ProfinetSlave] the PLC is back")) << what;
  }
  // Floats that are not finite are taken as 0; the finite ones pass.
  auto bus = std::make_shared<Bus>();
  {
    std::lock_guard<std::mutex> g(bus->lock);
    setF32(bus->input, 44 + 0 * 4, std::numeric_limits<float>::quiet_NaN());
    setF32(bus->input, 44 + 1 * 4, std::numeric_limits<float>::infinity());
    setF32(bus->input, 44 + 2 * 4, -std::numeric_limits<float>::infinity());
    // The finite value doubles as a marker. Once 1.25 arrives, the zeros in floats 0 to 2 belong
    // to that same image and are not just the state before any image came.
    setF32(bus->input, 44 + 3 * 4, 1.25f);
  }
  Rig rig(qzv::test::profinetEntry());
  ProfinetSlave pn(ProfinetCardMemory::maker(bus), k_noWaits);
  ASSERT_EQ(rig.init(pn), QZV_OK);
  qzv::test::clearLog();
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(rig.step(pn), QZV_OK);
    return rig.get<double>("pfFloatIn3") == 1.25;
  }));
  for (int k = 0; k < 3; ++k) {
    const double v = rig.get<double>("pfFloatIn" + std::to_string(k));
    EXPECT_TRUE(std::isfinite(v)) << k;
    EXPECT_EQ(v, 0.0) << k;
    // The command record is checked apart from the named parameters, because both hand the floats
    // on.
    EXPECT_TRUE(std::isfinite(rig.pnCmd.cmdFloats[k])) << k;
  }
  EXPECT_TRUE(qzv::test::logContains("[ProfinetSlave] the PLC sent a float that is not finite"));
}

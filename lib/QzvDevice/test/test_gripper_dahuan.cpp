// The DH gripper over its serial frames against a model of the gripper on the
// other side of a pseudo-terminal pair, written from the frame table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "GripperDahuan.h"
#include "GripperTestSets.h"
#include "ModbusPeers.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::config;
using qzv::test::plain;
using qzv::test::stepUntil;
using qzv::test::PtyPair;

namespace {

// The limits fix the numbers the tests expect: a width goes out as a percentage of maxWidth, so
// 0.04 of 0.08 becomes 50, and a force of 50 out of 100 also becomes 50. The port may be empty
// when init is called as simulated.
QzvDeviceParams dhTool(const std::string& port) {
  QzvDeviceParams t;
  t.m_toolName = "dh";
  t.m_toolType = "TOOL_GRIPPER_DAHUAN";
  t.m_configParams = {config("maxWidth", ParamType::DOUBLE, 0.08),  config("minWidth", ParamType::DOUBLE, 0.01),
                      config("maxVel", ParamType::DOUBLE, 0.1),     config("minVel", ParamType::DOUBLE, 0.0),
                      config("maxForce", ParamType::DOUBLE, 100.0), config("minForce", ParamType::DOUBLE, 0.0),
                      config("enableInSimulator", ParamType::BOOL, false),
                      config("commQnx", ParamType::STRING, port),   config("baudrate", ParamType::INT, 115200)};
  return t;
}

// The gripper: answers every 14-byte frame as its protocol says. It echoes set
// frames, reports its initialisation after the start frame, its position and
// force percentages and a clamp state.
class DhPeer {
public:
  // Silent still counts frames but answers none. SpoilWidthEcho touches only the echo of a width
  // write, while WrongRegister and WidthOutOfRange touch only replies to reads, so writes go on
  // succeeding under those two.
  enum class Mode { Answer, Silent, SpoilWidthEcho, WrongRegister, WidthOutOfRange };
  // The thread starts in the constructor body, once every member is initialised, including those
  // declared after m_fd. The descriptor is borrowed and is not closed here.
  explicit DhPeer(int fd) : m_fd(fd) { m_thread = std::thread([this] { run(); }); }
  ~DhPeer() {
    m_stop = true;
    m_thread.join();
  }
  // These are atomic because the test thread sets or reads them while the peer thread is
  // answering.
  std::atomic<Mode> mode{Mode::Answer};
  // The tests rely on 2 being published as reachedWidth and 3 as reachedForce.
  std::atomic<int> clamp{2};
  std::atomic<int> widthPct{-1};  // last set, -1 before
  std::atomic<int> forcePct{-1};
  std::atomic<int> frames{0};

private:
  void run() {
    std::vector<std::uint8_t> buf;
    std::uint8_t chunk[64];
    while (!m_stop) {
      // The 10 ms bound lets the loop notice m_stop on an idle line, which keeps the join in the
      // destructor short.
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
      if (n <= 0) continue;
      buf.insert(buf.end(), chunk, chunk + n);
      // A read can return part of a frame or several at once. With 20 bytes buffered, one frame is
      // answered and the other 6 wait for the rest of theirs.
      while (buf.size() >= 14) {
        GripperDahuan::Frame f{};
        std::copy(buf.begin(), buf.begin() + 14, f.begin());
        buf.erase(buf.begin(), buf.begin() + 14);
        ++frames;
        answer(f);
      }
    }
  }
  void answer(GripperDahuan::Frame f) {
    if (mode == Mode::Silent) return;
    if (f[0] != 0xFF || f[3] != 0xFC || f[13] != 0xFB) return;
    GripperDahuan::Frame r = f;
    // Byte 5 selects the register, byte 7 tells a write from a read and byte 9 holds the value.
    // The reply starts as a copy of the request, so a write is echoed without further work.
    const bool write = f[7] == 1;
    switch (f[5]) {
      case 0x08:
        // Polls count only after the start frame, because the && stops before the increment. The
        // first two then read 0 and the third reads 1, so init has to keep polling.
        if (write) m_initStarted = true;
        else r[9] = m_initStarted && ++m_polls > 2 ? 1 : 0;
        break;
      case 0x06:
        if (write) {
          widthPct = f[9];
          if (mode == Mode::SpoilWidthEcho) r[12] = 0x01;
        } else {
          // Without the max, the -1 of a width never set would be sent as 255.
          r[9] = static_cast<std::uint8_t>(mode == Mode::WidthOutOfRange ? 200 : std::max(0, widthPct.load()));
        }
        break;
      case 0x05:
        if (write) forcePct = f[9];
        else r[9] = static_cast<std::uint8_t>(std::max(0, forcePct.load()));
        break;
      case 0x0F: r[9] = static_cast<std::uint8_t>(clamp.load()); break;
      default: return;
    }
    // Flipping the lowest bit turns register 0x06 into 0x07, for example, so the reply is well
    // framed but names another register than the one read.
    if (mode == Mode::WrongRegister && !write) r[5] ^= 0x01;
    (void)::write(m_fd, r.data(), r.size());
  }
  int m_fd;
  // Only the peer thread touches this and m_polls, so neither needs to be atomic.
  bool m_initStarted = false;
  int m_polls = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

struct Sets : qzv::test::GripperSets {
  Sets() : GripperSets({plain("force", ParamType::DOUBLE), plain("current", ParamType::DOUBLE)}) {}
  void command(double width, double force) { GripperSets::command(width, 0.05, force); }
};

// A gripper on the peer, its fingers at 4 cm.
class GripperDahuanDriving : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(g.init(dhTool(pty.path), nullptr, false), QZV_OK);
    s.command(0.04, 50.0);
    ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
  }
  // The order of these members matters: peer needs the open pty, and since destruction runs
  // backwards, g goes while its peer can still answer.
  PtyPair pty;
  DhPeer peer{pty.master};
  GripperDahuan g;
  Sets s;
};

}  // namespace

TEST(GripperDahuan, ValueBytes) {
  GripperDahuan g;
  const QzvDeviceParams tool = dhTool("");
  ASSERT_EQ(g.init(tool, nullptr, true), QZV_OK);
  Sets s;
  const struct {
    double width, force;
    std::uint8_t w, f;
  } cases[] = {{0.04, 50.0, 50, 50}, {0.2, 0.0, 100, 20}, {0.0, 1000.0, 12, 100}, {0.08, 20.0, 100, 20}};
  for (const auto& c : cases) {
    s.command(c.width, c.force);
    ASSERT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    EXPECT_EQ(g.widthByte(), c.w) << c.width;
    EXPECT_EQ(g.forceByte(), c.f) << c.force;
  }
}

TEST(GripperDahuan, InitialisesAndDrivesTheGripper) {
  PtyPair pty;
  DhPeer peer(pty.master);
  Sets s;
  {
    GripperDahuan g;
    const QzvDeviceParams tool = dhTool(pty.path);
    ASSERT_EQ(g.init(tool, nullptr, false), QZV_OK);
    EXPECT_TRUE(g.initialised());
    s.command(0.04, 50.0);
    // The clamp state is 2 from the start, so reachedWidth alone would not prove that the
    // commanded width reached the peer.
    ASSERT_TRUE(stepUntil(g, s, [&] { return peer.widthPct == 50 && s.get<bool>("reachedWidth"); }));
    EXPECT_EQ(peer.forcePct, 50);
    ASSERT_TRUE(stepUntil(g, s, [&] { return std::fabs(s.get<double>("width") - 0.04) < 1e-12; }));
    EXPECT_NEAR(s.get<double>("force"), 50.0, 1e-12);
    EXPECT_EQ(s.get<std::string>("state"), "GRIPPER_OK");
    peer.clamp = 3;
    ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedForce"); }));
    EXPECT_FALSE(s.get<bool>("reachedWidth"));
    EXPECT_EQ(qzv::test::stepAllocations(g, s, 500), 0u);
  }
}

TEST_F(GripperDahuanDriving, AnEchoThatDiffersEndsTheWorker) {
  qzv::test::clearLog();
  peer.mode = DhPeer::Mode::SpoilWidthEcho;  // byte 12 of the echo differs
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<std::string>("state") == "GRIPPER_ERROR"; }));
  // One line is logged for each of the 14 bytes of the frame.
  EXPECT_EQ(qzv::test::logCount("resCmd"), 14);
  EXPECT_TRUE(qzv::test::logContains("resCmd12: 0x0---0x1"));
  EXPECT_TRUE(qzv::test::logContains("Failed to send gripper command"));
  EXPECT_NEAR(s.get<double>("width"), 0.04, 1e-12);  // the last decoded values stay
}

TEST_F(GripperDahuanDriving, AGripperThatStopsAnsweringIsReported) {
  peer.mode = DhPeer::Mode::Silent;
  ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<std::string>("state") == "GRIPPER_ERROR"; }));
  EXPECT_FALSE(g.workerRunning());
  EXPECT_NEAR(s.get<double>("width"), 0.04, 1e-12);
  EXPECT_FALSE(s.get<bool>("moving"));
}

TEST(GripperDahuan, ASilentGripperFailsInitWithinItsTimeOut) {
  PtyPair pty;
  DhPeer peer(pty.master);
  peer.mode = DhPeer::Mode::Silent;
  GripperDahuan g;
  const QzvDeviceParams tool = dhTool(pty.path);
  qzv::test::clearLog();
  EXPECT_EQ(g.init(tool, nullptr, false), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("recvRegs-readBuffer failed!"));
  EXPECT_FALSE(g.workerRunning());
}

TEST_F(GripperDahuanDriving, APeerThatFailsIsAFaultOfTheGripper) {
  EXPECT_EQ(g.fault(), nullptr);
  peer.mode = DhPeer::Mode::Silent;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(stepUntil(g, s, [&] { return g.fault() != nullptr; }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // one reply time-out of 200 ms per read
  EXPECT_STREQ(g.fault(), "its worker has ended");
}

TEST(GripperDahuan, AReplyThatDoesNotAnswerItsReadIsAFaultAndNeverPublished) {
  for (const DhPeer::Mode mode : {DhPeer::Mode::WrongRegister, DhPeer::Mode::WidthOutOfRange}) {
    SCOPED_TRACE(static_cast<int>(mode));
    PtyPair pty;
    DhPeer peer(pty.master);
    GripperDahuan g;
    ASSERT_EQ(g.init(dhTool(pty.path), nullptr, false), QZV_OK);
    Sets s;
    s.command(0.04, 50.0);
    ASSERT_TRUE(stepUntil(g, s, [&] { return s.get<bool>("reachedWidth"); }));
    qzv::test::clearLog();
    // The fault is switched on only after a good width was published, so the last check can tell a
    // kept value from a wrongly decoded one.
    peer.mode = mode;
    ASSERT_TRUE(stepUntil(g, s, [&] { return g.fault() != nullptr; }));
    EXPECT_TRUE(qzv::test::logContains("does not answer it"));
    EXPECT_NEAR(s.get<double>("width"), 0.04, 1e-12);  // 200 % of the stroke was never taken
  }
}

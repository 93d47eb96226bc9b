// The motion bar's record and click detection, driven cycle by cycle, and the
// simulated bar's button events through a running event queue.
#include <gtest/gtest.h>

#include <chrono>

#include "ModbusPeers.h"
#include "MotionBar.h"
#include "QzvAllocCounter.h"
#include "QzvEventQueue.h"
#include "QzvPosixThread.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

// A bar whose buttons the test holds.
class HandBar : public MotionBarBase {
public:
  HandBar() : MotionBarBase(QzvMotionBarParams{}) {}
  ~HandBar() override { stopWorker(); }
  QzvSt connect() override { return QZV_OK; }
  void disconnect() override {}
  QzvSt updateData() override {
    ++updates;
    return QZV_OK;
  }
  void confirm(bool on) { m_confirmed = on; }
  void freeDrive(bool on) { m_floating = on; }
  void enable(bool on) { m_enabled = on; }
  std::atomic<int> updates{0};
};

struct Cycle {
  QzvSensorData sensor;
  SystemState state = SystemState::STOPPED_AUTO;
  QzvMotionBarData rec;
  Cycle() { sensor.command_allowed = true; }
};

// Steps n cycles; returns how many of them carried a confirm click and a free-drive click.
std::pair<int, int> run(MotionBarBase& bar, Cycle& c, int n) {
  int confirms = 0, freeDrives = 0;
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(bar.step(c.sensor, c.state, &c.rec), QZV_OK);
    confirms += c.rec.is_confirmed ? 1 : 0;
    freeDrives += c.rec.is_floating ? 1 : 0;
  }
  return {confirms, freeDrives};
}

class MotionBarTest : public ::testing::Test {
protected:
  void SetUp() override { PosixThread::setRealtimeEnabled(false); }
};

}  // namespace

TEST_F(MotionBarTest, NotStartedOrWithoutIoFails) {
  HandBar bar;
  Cycle c;
  qzv::test::clearLog();
  EXPECT_EQ(bar.step(c.sensor, c.state, &c.rec), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("MotionBar is not connected"));
  EXPECT_EQ(bar.initGPIO(nullptr, nullptr), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("GPIO interface is not initialized"));
}

TEST_F(MotionBarTest, ConfirmClicks) {
  HandBar bar;
  ASSERT_EQ(bar.start(), QZV_OK);
  Cycle c;
  const struct {
    const char* what;
    int pressMs;
    int clicks;
  } cases[] = {{"short", 50, 1}, {"nearly two seconds", 1900, 1}, {"held", 2500, 0}};
  for (const auto& p : cases) {
    run(bar, c, 1100);  // past any lock
    bar.confirm(true);
    int clicks = run(bar, c, p.pressMs).first;
    EXPECT_TRUE(c.rec.is_confirmed_raw) << p.what;
    bar.confirm(false);
    clicks += run(bar, c, 5).first;
    EXPECT_EQ(clicks, p.clicks) << p.what;
  }
  // A second press within a second of a counted click is ignored and reported.
  run(bar, c, 1100);
  bar.confirm(true);
  run(bar, c, 20);
  bar.confirm(false);
  EXPECT_EQ(run(bar, c, 5).first, 1);
  qzv::test::clearLog();
  bar.confirm(true);
  int clicks = run(bar, c, 20).first;
  bar.confirm(false);
  clicks += run(bar, c, 50).first;
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(qzv::test::logCount("Multiple clicks in one second detected!"), 1);
  // After the lock a press counts again.
  run(bar, c, 1100);
  bar.confirm(true);
  run(bar, c, 20);
  bar.confirm(false);
  EXPECT_EQ(run(bar, c, 5).first, 1);
}

TEST_F(MotionBarTest, FreeDriveClicksHaveNoLock) {
  HandBar bar;
  ASSERT_EQ(bar.start(), QZV_OK);
  Cycle c;
  int clicks = 0;
  for (int press = 0; press < 3; ++press) {
    bar.freeDrive(true);
    clicks += run(bar, c, 3).second;
    bar.freeDrive(false);
    clicks += run(bar, c, 3).second;
  }
  EXPECT_EQ(clicks, 3);
  bar.freeDrive(true);
  clicks = run(bar, c, 2100).second;
  bar.freeDrive(false);
  clicks += run(bar, c, 5).second;
  EXPECT_EQ(clicks, 0);
}

TEST_F(MotionBarTest, ArmNotOperationalForgetsPressesAndEnabling) {
  HandBar bar;
  ASSERT_EQ(bar.start(), QZV_OK);
  Cycle c;
  bar.enable(true);
  run(bar, c, 2);
  EXPECT_TRUE(c.rec.is_enabled);
  EXPECT_TRUE(c.rec.is_emergency);
  bar.confirm(true);
  run(bar, c, 10);
  c.sensor.command_allowed = false;  // the press in progress is forgotten
  run(bar, c, 3);
  EXPECT_FALSE(c.rec.is_enabled);
  EXPECT_FALSE(c.rec.is_emergency);
  c.sensor.command_allowed = true;
  bar.confirm(false);
  EXPECT_EQ(run(bar, c, 5).first, 0);
  EXPECT_TRUE(qzv::test::waitUntil([&] { return bar.updates.load() >= 2; }));  // the worker runs
}

TEST_F(MotionBarTest, StepAllocatesNothing) {
  HandBar bar;
  ASSERT_EQ(bar.start(), QZV_OK);
  Cycle c;
  std::size_t n = 0;
  {
    qzv::test::AllocCounter count;
    for (int k = 0; k < 3000; ++k) {
      bar.confirm(k % 1200 < 30);  // clicks, each after the lock has passed
      if (bar.step(c.sensor, c.state, &c.rec) != QZV_OK) break;
    }
    n = count.count();
  }
  EXPECT_EQ(n, 0u);
}

TEST_F(MotionBarTest, SimulatedBarFollowsButtonEvents) {
  auto queue = std::make_unique<QzvEventQueue>();
  ASSERT_EQ(queue->start(false), QZV_OK);
  MotionBarDummy::useEventQueue(queue.get());
  {
    MotionBarDummy bar(QzvMotionBarParams{2, "dummy"});
    DigitalImage in{}, out{};
    ASSERT_EQ(bar.initGPIO(&in, &out), QZV_OK);
    ASSERT_EQ(bar.start(), QZV_OK);
    Cycle c;
    run(bar, c, 1);
    EXPECT_EQ(c.rec.motion_bar_mode, 1);
    EXPECT_TRUE(c.rec.is_connected);  // the simulated bar's spare flag
    auto post = [&](const char* text) {
      ASSERT_EQ(queue->enqueue(MotionBarDummy::k_eventIdMotionBarSimulate, std::make_shared<QzvEvent>(text)), QZV_OK);
    };
    post("Manual");
    post("Pressed");
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      run(bar, c, 1);
      return c.rec.motion_bar_mode == 0 && c.rec.is_enabled;
    }));
    post("Released");
    post("Auto");
    post("Spin");  // not a button: nothing happens
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      run(bar, c, 1);
      return c.rec.motion_bar_mode == 1 && !c.rec.is_enabled;
    }));
  }
  // Events after the bar is gone reach nobody.
  ASSERT_EQ(queue->enqueue(MotionBarDummy::k_eventIdMotionBarSimulate, std::make_shared<QzvEvent>("Manual")), QZV_OK);
  MotionBarDummy::useEventQueue(nullptr);
  ASSERT_EQ(queue->stop(), QZV_OK);
}

namespace {

// The Zarnik bar's Modbus side: libmodbus as unit 10 behind a relay, its
// buttons in input registers 1 and 2 (active low), its LED in holding
// registers 0 to 2.
struct BarLine {
  qzv::test::PtyPair ours, theirs;
  std::unique_ptr<qzv::test::Relay> relay;
  std::unique_ptr<qzv::test::LibmodbusSlave> slave;
  BarLine() {
    relay = std::make_unique<qzv::test::Relay>(ours.master, theirs.master);
    slave = std::make_unique<qzv::test::LibmodbusSlave>(theirs.path, QzvMotionBar::k_unit);
    buttons(false, false);
  }
  ~BarLine() {
    slave.reset();
    relay.reset();
  }
  void buttons(bool confirm, bool freeDrive) {
    slave->withMap([&](modbus_mapping_t& m) {
      m.tab_input_registers[1] = confirm ? 0 : 1;
      m.tab_input_registers[2] = freeDrive ? 0 : 1;
    });
  }
  std::uint16_t led(int i) {
    std::uint16_t v = 0;
    slave->withMap([&](modbus_mapping_t& m) { v = m.tab_registers[i]; });
    return v;
  }
};

}  // namespace

TEST_F(MotionBarTest, ZarnikBarButtonsLedAndSafetyWord) {
  BarLine line;
  QzvMotionBar bar(QzvMotionBarParams{3, line.ours.path});
  // A bar model starved on a loaded machine is not what this test is about.
  bar.setLinkLimits(LinkLimits{40, 5000});
  DigitalImage in{}, out{};
  ASSERT_EQ(bar.initGPIO(&in, &out), QZV_OK);
  ASSERT_EQ(bar.start(), QZV_OK);
  Cycle c;
  c.sensor.safety_inputs = 0x60;  // enabling held, AUTO, emergency circuit open (bit 7 clear)
  run(bar, c, 1);
  EXPECT_TRUE(c.rec.is_enabled);
  EXPECT_EQ(c.rec.motion_bar_mode, 1);
  EXPECT_TRUE(c.rec.is_emergency_raw);
  c.sensor.safety_inputs = 0x80;
  run(bar, c, 1);
  EXPECT_FALSE(c.rec.is_enabled);
  EXPECT_EQ(c.rec.motion_bar_mode, 0);
  EXPECT_FALSE(c.rec.is_emergency_raw);

  const struct {
    SystemState state;
    bool operational;
    std::uint16_t color, freeDrive;
  } leds[] = {{SystemState::STOPPED_AUTO, false, 52, 0},
              {SystemState::STOPPED_AUTO, true, 63, 0},
              {SystemState::FREEDRIVE_AUTO, true, 7, 63},
              {SystemState::FAULT, true, 48, 0}};
  for (const auto& l : leds) {
    c.state = l.state;
    c.sensor.command_allowed = l.operational;
    EXPECT_TRUE(qzv::test::waitUntil([&] {
      run(bar, c, 1);
      return line.led(1) == l.color && line.led(2) == l.freeDrive;
    })) << static_cast<int>(l.state) << " " << l.operational;
  }

  // A short confirm press on the bar is one click.
  c.sensor.command_allowed = true;
  line.buttons(true, false);
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    run(bar, c, 1);
    return c.rec.is_confirmed_raw;
  }));
  line.buttons(false, false);
  int clicks = 0;
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    clicks += run(bar, c, 1).first;
    return !c.rec.is_confirmed_raw;
  }));
  clicks += run(bar, c, 5).first;
  EXPECT_EQ(clicks, 1);
}

TEST_F(MotionBarTest, ZarnikBarThatStopsAnsweringIsDroppedAndReconnected) {
  BarLine line;
  QzvMotionBar bar(QzvMotionBarParams{3, line.ours.path});
  // Judged here: the drop after 10 failed reads, not the staleness bound.
  bar.setLinkLimits(LinkLimits{40, 5000});
  ASSERT_EQ(bar.start(), QZV_OK);
  Cycle c;
  ASSERT_EQ(bar.step(c.sensor, c.state, &c.rec), QZV_OK);
  qzv::test::clearLog();
  line.relay->setFault(qzv::test::ReplyFault::Drop);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return !bar.connected(); }));
  // The worker tries the port again a second later: the dropped bar's cycle is checked at once.
  EXPECT_EQ(bar.step(c.sensor, c.state, &c.rec), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("readInputRegisters failed 10 times continuously"));
  line.relay->setFault(qzv::test::ReplyFault::None);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return bar.connected(); }));
  EXPECT_TRUE(qzv::test::logContains("Motion Bar reconnected."));
  EXPECT_EQ(bar.step(c.sensor, c.state, &c.rec), QZV_OK);
}

TEST_F(MotionBarTest, AnUnopenableBarFailsStartAfterFiveAttempts) {
  QzvMotionBar bar(QzvMotionBarParams{3, "/nonexistent/ttyBar"});
  qzv::test::clearLog();
  EXPECT_EQ(bar.start(), QZV_FAULT);
  EXPECT_EQ(qzv::test::logCount("modbus dev: /nonexistent/ttyBar open failed"), 5);
  EXPECT_TRUE(qzv::test::logContains("Motion Bar reconnect 5-4."));
  EXPECT_TRUE(qzv::test::logContains("Could not connect to Motion Bar."));
}

TEST_F(MotionBarTest, AHeldButtonOfABarThatFailsItsRepliesIsNotActedOn) {
  for (const auto fault : {qzv::test::ReplyFault::Drop, qzv::test::ReplyFault::Corrupt, qzv::test::ReplyFault::Late}) {
    SCOPED_TRACE(static_cast<int>(fault));
    BarLine line;
    QzvMotionBar bar(QzvMotionBarParams{3, line.ours.path});
    ASSERT_EQ(bar.start(), QZV_OK);
    Cycle c;
    c.sensor.command_allowed = true;
    line.buttons(true, false);  // confirm held
    ASSERT_TRUE(qzv::test::waitUntil([&] { return bar.step(c.sensor, c.state, &c.rec) == QZV_OK && c.rec.is_confirmed_raw; }));
    line.relay->setFault(fault);
    const auto t0 = std::chrono::steady_clock::now();
    // Well before the tenth failed read drops the bar, its buttons are no longer trusted.
    ASSERT_TRUE(qzv::test::waitUntil([&] { return bar.step(c.sensor, c.state, &c.rec) != QZV_OK; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
    EXPECT_TRUE(bar.connected());
    line.relay->setFault(qzv::test::ReplyFault::None);
    EXPECT_TRUE(qzv::test::waitUntil([&] { return bar.step(c.sensor, c.state, &c.rec) == QZV_OK; }));
    const auto t1 = std::chrono::steady_clock::now();
    line.relay->setFault(fault);
    bar.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(1));
  }
}

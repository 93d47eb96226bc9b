// The BK9100 coupler provider against libmodbus answering as the coupler on
// 127.0.0.1: the wire sequence of a fresh connection, the words carried both
// ways, an unreachable coupler and a coupler that stops answering for a while.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "GPIOModbusBK9100.h"
#include "ModbusPeers.h"
#include "DeviceTestParams.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::couplerEntry;
using qzv::test::LibmodbusSlave;

namespace {

struct Rig : qzv::test::IoRecords {
  explicit Rig(const QzvGPIOParams& e) : IoRecords(e) { EXPECT_TRUE(ok); }
  bool in_(const char* name) {
    bool v = true;
    EXPECT_EQ(states.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

// The reply time-out of the tests that are not about the coupler's own bound: a
// test peer (libmodbus slave, relay) that a loaded machine starves for longer
// than 100 ms would otherwise drop connections the test relies on.
constexpr int k_patientReplyMs = 2000;

// The first write to the output register carrying `value`, after `from`.
std::size_t firstWriteOf(const std::vector<LibmodbusSlave::Request>& r, int value, std::size_t from = 0) {
  for (std::size_t i = from; i < r.size(); ++i) {
    if (r[i].function == 16 && r[i].address == 0x0800 && r[i].value == value) return i;
  }
  return r.size();
}

}  // namespace

TEST(GPIOModbusBK9100, ChannelsFromTheParameterNames) {
  const struct {
    const char* what;
    QzvGPIOParams entry;
    const char* message;
  } cases[] = {
      {"good", couplerEntry({"modbusOut0", "modbusOut15"}, {"modbusIn2"}), ""},
      {"output 16", couplerEntry({"modbusOut16"}, {}),
       "[GPIOModbusBK9100] output port number of modbusOut16 should be less than 16"},
      {"input 20", couplerEntry({}, {"modbusIn20"}),
       "[GPIOModbusBK9100] input port number of modbusIn20 should be less than 16"},
      {"robot IO name", couplerEntry({"gpioOut1"}, {}), "[GPIOModbusBK9100] output name not valid:gpioOut1"},
      {"no number", couplerEntry({}, {"modbusIn"}), "[GPIOModbusBK9100] input name not valid:modbusIn"},
  };
  for (const auto& c : cases) {
    Rig rig(c.entry);
    GPIOModbusBK9100 io;
    qzv::test::clearLog();
    const bool ok = *c.message == '\0';
    EXPECT_EQ(io.init(c.entry, true, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), ok ? QZV_OK : QZV_FAULT) << c.what;
    if (!ok) { EXPECT_TRUE(qzv::test::logContains(c.message)) << c.what; }
  }
  const QzvGPIOParams e = couplerEntry({"modbusOut7", "modbusOut0"}, {"modbusIn2"});
  Rig rig(e);
  GPIOModbusBK9100 io;
  ASSERT_EQ(io.init(e, true, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
  EXPECT_EQ(io.outputChannels(), (std::vector<int>{7, 0}));
  EXPECT_EQ(io.typeName(), "GPIO_MODBUS_BK9100");
  // Simulated: the words live in memory only and nothing connects.
  bool on = true;
  ASSERT_EQ(rig.cmd.setData("modbusOut7", &on), QZV_OK);
  ASSERT_EQ(rig.step(io), QZV_OK);
  EXPECT_EQ(io.outputWord(), 0x0080);
  EXPECT_FALSE(rig.in_("modbusIn2"));
  EXPECT_FALSE(io.connected());
}

TEST(GPIOModbusBK9100, WireSequenceAndWordsAgainstACoupler) {
  LibmodbusSlave coupler(255);
  coupler.withMap([](modbus_mapping_t& m) { m.tab_registers[0x1120] = 0x5555; });
  const QzvGPIOParams e = couplerEntry({"modbusOut0", "modbusOut7"}, {"modbusIn2"});
  Rig rig(e);
  {
    GPIOModbusBK9100 io(coupler.port(), k_patientReplyMs);
    ASSERT_EQ(io.init(e, false, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return io.connected() && coupler.requests().size() >= 5; }));

    bool on = true;
    ASSERT_EQ(rig.cmd.setData("modbusOut7", &on), QZV_OK);
    const std::size_t before = coupler.requests().size();  // all sent before the step
    ASSERT_EQ(rig.step(io), QZV_OK);
    EXPECT_EQ(io.outputWord(), 0x0080);  // modbusOut0 has no data: its bit stays clear
    ASSERT_TRUE(qzv::test::waitUntil([&] { return firstWriteOf(coupler.requests(), 0x0080) < coupler.requests().size(); }));
    const auto r = coupler.requests();
    // The coupler setting once, first, with 0; then reads of the input image
    // and writes of the output image in turn.
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0].function, 6);
    EXPECT_EQ(r[0].address, 0x1120);
    EXPECT_EQ(r[0].value, 0);
    for (std::size_t i = 1; i < r.size(); ++i) {
      const bool read = (i % 2) == 1;
      EXPECT_EQ(r[i].function, read ? 3 : 16) << i;
      EXPECT_EQ(r[i].address, read ? 0x0000 : 0x0800) << i;
      if (!read && i < before) { EXPECT_EQ(r[i].value, 0) << i; }
    }
    // The next write after the step carries the bit; at most one write was already on its way.
    EXPECT_LE(firstWriteOf(r, 0x0080), before + 3);
    coupler.withMap([](modbus_mapping_t& m) { EXPECT_EQ(m.tab_registers[0x1120], 0); });

    // Coupler input 2 on, other inputs on as well: only the configured channel is published.
    coupler.withMap([](modbus_mapping_t& m) { m.tab_registers[0] = 0x0007; });
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(rig.step(io), QZV_OK);
      return rig.in_("modbusIn2");
    }));
    on = false;
    ASSERT_EQ(rig.cmd.setData("modbusOut7", &on), QZV_OK);
    ASSERT_EQ(rig.step(io), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return firstWriteOf(coupler.requests(), 0, before + 1) < coupler.requests().size(); }));
  }  // the worker is joined before the connection goes
}

TEST(GPIOModbusBK9100, UnreachableCouplerLeavesTheProviderUnconnected) {
  int port = 0;
  {
    qzv::test::LocalListener gone;  // a port nobody listens on once this closes
    port = gone.port;
  }
  const QzvGPIOParams e = couplerEntry({"modbusOut1"}, {"modbusIn0", "modbusIn3"});
  Rig rig(e);
  qzv::test::clearLog();
  GPIOModbusBK9100 io(port);
  ASSERT_EQ(io.init(e, false, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
  EXPECT_TRUE(qzv::test::waitUntil([&] { return qzv::test::logContains("GPIOModbusBK9100 connection failed. errno:"); }));
  EXPECT_FALSE(io.connected());
  EXPECT_FALSE(io.running());
  EXPECT_FALSE(io.workerEnded());  // it keeps trying, with a growing pause
  ASSERT_EQ(rig.step(io), QZV_OK);
  EXPECT_FALSE(rig.in_("modbusIn0"));
  EXPECT_FALSE(rig.in_("modbusIn3"));
}

TEST(GPIOModbusBK9100, SilentCouplerClearsConnectedUntilItAnswersAgain) {
  LibmodbusSlave coupler(255);
  qzv::test::TcpRelay relay(coupler.port());
  const QzvGPIOParams e = couplerEntry({"modbusOut3"}, {"modbusIn1"});
  Rig rig(e);
  GPIOModbusBK9100 io(relay.port(), k_patientReplyMs);
  ASSERT_EQ(io.init(e, false, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return io.connected(); }));
  qzv::test::Relay* r = relay.relay();
  ASSERT_NE(r, nullptr);
  coupler.withMap([](modbus_mapping_t& m) { m.tab_registers[0] = 0x0002; });
  ASSERT_TRUE(qzv::test::waitUntil([&] { return io.inputWord() == 0x0002; }));
  r->setFault(qzv::test::ReplyFault::Drop);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return !io.connected(); }));
  // The control cycle goes on, with the inputs of a lost coupler at their safe value.
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(rig.step(io), QZV_OK);
    return io.couplerLost();
  }));
  EXPECT_FALSE(rig.in_("modbusIn1"));
  r->setFault(qzv::test::ReplyFault::None);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return io.connected(); }));
}

// Replies that come 250 ms late: on the coupler's own 100 ms bound they are
// missed and the coupler is never used; with a reply time-out that waits for
// them, the coupler connects and its input image arrives.
TEST(GPIOModbusBK9100, TheReplyTimeOutGivenAtConstructionIsTheOneWaited) {
  const QzvGPIOParams e = couplerEntry({}, {"modbusIn1"});
  for (const int replyMs : {GPIOModbusBK9100::k_replyTimeoutMs, k_patientReplyMs}) {
    SCOPED_TRACE(replyMs);
    LibmodbusSlave coupler(255);
    coupler.withMap([](modbus_mapping_t& m) { m.tab_registers[0] = 0x0002; });
    qzv::test::TcpRelay relay(coupler.port());
    Rig rig(e);
    auto io = replyMs == GPIOModbusBK9100::k_replyTimeoutMs ? std::make_unique<GPIOModbusBK9100>(relay.port())
                                                           : std::make_unique<GPIOModbusBK9100>(relay.port(), replyMs);
    EXPECT_EQ(io->replyTimeoutMs(), replyMs);
    ASSERT_EQ(io->init(e, false, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
    qzv::test::Relay* r = relay.relay();
    ASSERT_NE(r, nullptr);
    r->setFault(qzv::test::ReplyFault::Late);  // the worker waits 500 ms before its first request
    if (replyMs == GPIOModbusBK9100::k_replyTimeoutMs) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      while (std::chrono::steady_clock::now() < until) {
        EXPECT_NE(io->inputWord(), 0x0002);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_FALSE(io->connected());
    } else {
      EXPECT_TRUE(qzv::test::waitUntil([&] { return io->connected() && io->inputWord() == 0x0002; }));
    }
    r->setFault(qzv::test::ReplyFault::None);  // the worker stops at once
    io.reset();
  }
}

TEST(GPIOModbusBK9100, StepAllocatesNothing) {
  LibmodbusSlave coupler(255);
  const QzvGPIOParams e = couplerEntry({"modbusOut0", "modbusOut5", "modbusOut15"}, {"modbusIn0", "modbusIn9"});
  Rig rig(e);
  GPIOModbusBK9100 io(coupler.port(), k_patientReplyMs);
  ASSERT_EQ(io.init(e, false, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return io.connected(); }));
  std::size_t allocations = 0;
  {
    qzv::test::AllocCounter count;
    for (int k = 0; k < 1000; ++k) {
      const bool on = (k & 1) != 0;
      if (rig.cmd.setData("modbusOut5", &on) != QZV_OK || rig.step(io) != QZV_OK) break;
    }
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(io.outputWord(), 0x0020);
}

// A coupler that goes silent, or goes away, is reported once within its bound,
// its inputs read as off (never its last image), its warnings stay few, and
// it is used again once it answers: on the same connection after a silence,
// on a new connection after it went away. The worker stops at once whatever the coupler does.
TEST(GPIOModbusBK9100, ALostCouplerIsReportedOnceItsInputsAreSafeAndItIsUsedAgain) {
  enum class Loss { Silent, Gone };
  for (const Loss loss : {Loss::Silent, Loss::Gone}) {
    const char* what = loss == Loss::Silent ? "silent" : "gone";
    auto coupler = std::make_unique<LibmodbusSlave>(255);
    coupler->withMap([](modbus_mapping_t& m) { m.tab_registers[0] = 0x0002; });
    std::unique_ptr<qzv::test::TcpRelay> relay;
    if (loss == Loss::Silent) relay = std::make_unique<qzv::test::TcpRelay>(coupler->port());
    const QzvGPIOParams e = couplerEntry({}, {"modbusIn1"});
    Rig rig(e);
    auto io = std::make_unique<GPIOModbusBK9100>(loss == Loss::Silent ? relay->port() : coupler->port());
    ASSERT_EQ(io->init(e, false, &rig.in, &rig.out, &rig.pnCmd, &rig.pnState), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(rig.step(*io), QZV_OK);
      return rig.in_("modbusIn1");
    })) << what;
    qzv::test::clearLog();
    const int port = coupler->port();
    const auto t0 = std::chrono::steady_clock::now();
    if (loss == Loss::Silent) {
      relay->relay()->setFault(qzv::test::ReplyFault::Drop);
    } else {
      coupler.reset();
    }
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(rig.step(*io), QZV_OK);
      return io->couplerLost();
    })) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600)) << what;
    EXPECT_FALSE(rig.in_("modbusIn1")) << what;
    qzv::test::CycleCounts counts;
    {
      qzv::test::CycleGuard guard;  // the cycle with a lost coupler neither locks, waits nor allocates
      for (int k = 0; k < 20; ++k) ASSERT_EQ(rig.step(*io), QZV_OK);
      counts = guard.counts();
    }
    EXPECT_TRUE(counts.clean()) << what << ": " << counts.describe();
    // Two seconds of a lost coupler: one report of the loss, few warnings.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      ASSERT_EQ(rig.step(*io), QZV_OK);
      EXPECT_FALSE(rig.in_("modbusIn1")) << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(qzv::test::logCount("[GPIOModbusBK9100] lost the coupler at 127.0.0.1"), 1) << what;
    EXPECT_LE(qzv::test::logCount("[GPIOModbusBK9100] readHoldingRegisters error"), 3) << what;
    EXPECT_LE(qzv::test::logCount("Read failed!"), 3) << what;
    EXPECT_LE(qzv::test::logCount("Write failed!"), 3) << what;
    if (loss == Loss::Silent) {
      relay->relay()->setFault(qzv::test::ReplyFault::None);
    } else {
      coupler = std::make_unique<LibmodbusSlave>(255, port);  // back on its address
      coupler->withMap([](modbus_mapping_t& m) { m.tab_registers[0] = 0x0002; });
    }
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(rig.step(*io), QZV_OK);
      return !io->couplerLost() && rig.in_("modbusIn1");
    })) << what;
    EXPECT_EQ(io->connections(), loss == Loss::Silent ? 1 : 2) << what;
    EXPECT_TRUE(qzv::test::logContains("answers again")) << what;
    if (loss == Loss::Silent) relay->relay()->setFault(qzv::test::ReplyFault::Drop);
    const auto s0 = std::chrono::steady_clock::now();
    io.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - s0, std::chrono::milliseconds(1000)) << what;
  }
}

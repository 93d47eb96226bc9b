// Both Modbus masters against libmodbus as the slave: RTU over a pair of
// pseudo-terminals joined by a relay, TCP on 127.0.0.1 directly and through a
// relay. The relay makes the slave answer late, in pieces, twice or not at all,
// keeps an answer until the test lets it go, or puts another frame before it.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExpectAt.h"
#include "LogLineHold.h"
#include "ModbusMaster.h"
#include "ModbusPeers.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::LibmodbusSlave;
using qzv::test::PtyPair;
using qzv::test::Relay;
using qzv::test::ReplyFault;

namespace {

constexpr int k_unit = 9;

// One master and the slave behind it; `relay` can spoil the slave's replies.
struct Bench {
  virtual ~Bench() = default;
  qzv::test::OnTime onTime;  // the reads the tests time run on time too
  std::unique_ptr<ModbusMasterBase> master;
  std::unique_ptr<LibmodbusSlave> slave;
  virtual Relay* relay() = 0;
};

struct RtuBench : Bench {
  PtyPair ours, theirs;
  std::unique_ptr<Relay> link;
  RtuBench() {
    link = std::make_unique<Relay>(ours.master, theirs.master);
    slave = std::make_unique<LibmodbusSlave>(theirs.path, k_unit);
    master = ModbusMasterFactory::getInstance().createMaster("MODBUS_RTU");
    if (master->openComm(ours.path, 115200, 'N', 8, 1) != QZV_OK) throw std::runtime_error("open RTU master");
  }
  ~RtuBench() override {
    master.reset();
    slave.reset();
    link.reset();
  }
  Relay* relay() override { return link.get(); }
};

struct TcpBench : Bench {
  std::unique_ptr<qzv::test::TcpRelay> link;
  explicit TcpBench(bool relayed) {
    slave = std::make_unique<LibmodbusSlave>(k_unit);
    int port = slave->port();
    if (relayed) {
      link = std::make_unique<qzv::test::TcpRelay>(port);
      port = link->port();
    }
    master = ModbusMasterFactory::getInstance().createMaster("MODBUS_TCP");
    if (master->openComm("127.0.0.1", port) != QZV_OK) throw std::runtime_error("open TCP master");
  }
  ~TcpBench() override {
    master.reset();
    link.reset();
    slave.reset();
  }
  Relay* relay() override { return link ? link->relay() : nullptr; }
};

enum class Kind { Rtu, Tcp, TcpRelayed };
std::unique_ptr<Bench> makeBench(Kind k) {
  if (k == Kind::Rtu) return std::make_unique<RtuBench>();
  return std::make_unique<TcpBench>(k == Kind::TcpRelayed);
}

class MasterAgainstLibmodbus : public ::testing::TestWithParam<Kind> {};

}  // namespace

TEST_P(MasterAgainstLibmodbus, ReadsAndWritesCoilsAndRegisters) {
  auto b = makeBench(GetParam());
  ModbusMasterBase& m = *b->master;
  b->slave->withMap([](modbus_mapping_t& map) {
    for (int i = 0; i < 20; ++i) map.tab_input_bits[100 + i] = (i % 3 == 0);
    for (int i = 0; i < 125; ++i) map.tab_input_registers[200 + i] = static_cast<std::uint16_t>(0x8000 + i);
  });

  const bool coils[10] = {true, false, true, true, false, false, false, false, true, true};
  ASSERT_EQ(m.writeMultipleCoils(k_unit, 50, 10, coils), QZV_OK);
  ASSERT_EQ(m.writeSingleCoil(k_unit, 60, true), QZV_OK);
  bool back[11] = {};
  ASSERT_EQ(m.readCoils(k_unit, 50, 11, back), QZV_OK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(back[i], coils[i]) << i;
  EXPECT_TRUE(back[10]);

  bool inputs[20] = {};
  ASSERT_EQ(m.readDiscreteInputs(k_unit, 100, 20, inputs), QZV_OK);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(inputs[i], i % 3 == 0) << i;

  const unsigned short regs[4] = {0x0102, 0xFFFF, 0x0000, 0x8001};
  ASSERT_EQ(m.writeMultipleRegisters(k_unit, 10, 4, regs), QZV_OK);
  ASSERT_EQ(m.writeSingleRegister(k_unit, 14, 0xBEEF), QZV_OK);
  ASSERT_EQ(m.maskWriteRegister(k_unit, 15, 0x00F2, 0x0025), QZV_OK);
  unsigned short rd[6] = {};
  ASSERT_EQ(m.readHoldingRegisters(k_unit, 10, 6, rd), QZV_OK);
  // The last: (0 AND 0xF2) OR (0x25 AND NOT 0xF2).
  qzv::test::expectAt(rd, {{0, 0x0102}, {1, 0xFFFF}, {2, 0x0000}, {3, 0x8001}, {4, 0xBEEF}, {5, 0x0005}});

  unsigned short in[125] = {};
  ASSERT_EQ(m.readInputRegisters(k_unit, 200, 125, in), QZV_OK);
  for (int i = 0; i < 125; ++i) EXPECT_EQ(in[i], 0x8000 + i) << i;

  const unsigned short w[2] = {7, 8};
  unsigned short r[3] = {};
  ASSERT_EQ(m.readWriteMultipleRegisters(k_unit, 30, 2, w, 29, 3, r), QZV_OK);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 7);
  EXPECT_EQ(r[2], 8);

  // The slave holds what the master wrote.
  b->slave->withMap([&](modbus_mapping_t& map) {
    EXPECT_EQ(map.tab_registers[14], 0xBEEF);
    EXPECT_EQ(map.tab_bits[52], 1);
    EXPECT_EQ(map.tab_bits[51], 0);
  });
}

TEST_P(MasterAgainstLibmodbus, ExceptionRepliesFailReadsAndWrites) {
  auto b = makeBench(GetParam());
  unsigned short r[2] = {};
  EXPECT_EQ(b->master->readHoldingRegisters(k_unit, LibmodbusSlave::k_size - 1, 2, r), QZV_FAULT);
  EXPECT_EQ(b->master->writeSingleRegister(k_unit, LibmodbusSlave::k_size, 1), QZV_FAULT);
  // and the link is still in step
  EXPECT_EQ(b->master->writeSingleRegister(k_unit, 3, 77), QZV_OK);
  EXPECT_EQ(b->master->readHoldingRegisters(k_unit, 3, 1, r), QZV_OK);
  EXPECT_EQ(r[0], 77);
}

INSTANTIATE_TEST_SUITE_P(Links, MasterAgainstLibmodbus,
                         ::testing::Values(Kind::Rtu, Kind::Tcp, Kind::TcpRelayed),
                         [](const auto& i) {
                           return std::string(i.param == Kind::Rtu ? "Rtu" : i.param == Kind::Tcp ? "Tcp" : "TcpRelayed");
                         });

class MasterWithFaultySlave : public ::testing::TestWithParam<Kind> {};

// A read of two registers from a. On a serial line a request that timed out still owes
// its answer for k_lateReplyWaitMs, and the requests within that time fail unsent (each
// after its reply wait, or as soon as the late answer came): the read is repeated that
// many times.
QzvSt readInStep(ModbusMasterBase& m, bool rtu, std::uint16_t a, unsigned short* s) {
  const int tries = rtu ? ModbusMasterBase::k_lateReplyWaitMs / ModbusMasterBase::k_replyWaitMs + 1 : 1;
  QzvSt st = QZV_FAULT;
  for (int i = 0; i < tries && st != QZV_OK; ++i) st = m.readHoldingRegisters(k_unit, a, 2, s);
  return st;
}

// A slave that answers late, in pieces, twice or not at all: the affected
// request fails or succeeds as it should, and the transactions after it get
// their own replies.
TEST_P(MasterWithFaultySlave, StaysInStep) {
  auto b = makeBench(GetParam());
  ModbusMasterBase& m = *b->master;
  Relay* relay = b->relay();
  ASSERT_NE(relay, nullptr);
  b->slave->withMap([](modbus_mapping_t& map) {
    for (int i = 0; i < 64; ++i) map.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
  });
  const struct {
    ReplyFault fault;
    bool ok;
  } cases[] = {{ReplyFault::Split, true}, {ReplyFault::Twice, true}, {ReplyFault::Late, false}, {ReplyFault::Drop, false}};
  std::uint16_t next = 0;
  for (const auto& c : cases) {
    relay->setFault(c.fault);
    unsigned short r[4] = {};
    const int before = relay->replies();
    EXPECT_EQ(m.readHoldingRegisters(k_unit, next, 4, r), c.ok ? QZV_OK : QZV_FAULT) << static_cast<int>(c.fault);
    if (c.ok) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], 1000 + next + i);
    }
    relay->setFault(ReplyFault::None);
    // On a serial line nothing tells an old reply from a new one: let the late one land first.
    if (GetParam() == Kind::Rtu) {
      ASSERT_TRUE(relay->waitDelivered(before + 1));
    }
    for (int k = 0; k < 3; ++k) {
      const std::uint16_t a = static_cast<std::uint16_t>(20 + 8 * k + next);
      unsigned short s[2] = {};
      ASSERT_EQ(k == 0 ? readInStep(m, GetParam() == Kind::Rtu, a, s) : m.readHoldingRegisters(k_unit, a, 2, s), QZV_OK)
          << static_cast<int>(c.fault) << " then " << k;
      EXPECT_EQ(s[0], 1000 + a);
      EXPECT_EQ(s[1], 1000 + a + 1);
    }
    ++next;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, MasterWithFaultySlave, ::testing::Values(Kind::Rtu, Kind::TcpRelayed),
                         [](const auto& i) { return std::string(i.param == Kind::Rtu ? "Rtu" : "TcpRelayed"); });

TEST(ModbusMaster, FactoryNames) {
  auto& f = ModbusMasterFactory::getInstance();
  EXPECT_NE(dynamic_cast<ModbusMasterRTU*>(f.createMaster("MODBUS_RTU").get()), nullptr);
  EXPECT_NE(dynamic_cast<ModbusMasterTCP*>(f.createMaster("MODBUS_TCP").get()), nullptr);
  for (const char* name : {"modbus_rtu", "modbus_tcp", ""}) {
    qzv::test::clearLog();
    EXPECT_EQ(f.createMaster(name), nullptr);
    EXPECT_TRUE(qzv::test::logContains(std::string("Did not implement the device control interface for [") + name + "]"));
  }
}

TEST(ModbusMaster, ClosedOrWrongFormDoesNothing) {
  PtyPair pty;
  ModbusMasterRTU rtu;
  unsigned short r[1] = {};
  EXPECT_EQ(rtu.readHoldingRegisters(1, 0, 1, r), QZV_FAULT);
  EXPECT_EQ(rtu.openComm("127.0.0.1", 502), QZV_FAULT);
  EXPECT_FALSE(rtu.connected());
  ModbusMasterTCP tcp;
  EXPECT_EQ(tcp.writeSingleCoil(1, 0, true), QZV_FAULT);
  EXPECT_EQ(tcp.openComm(pty.path, 9600, 'N', 8, 1), QZV_FAULT);
  EXPECT_FALSE(tcp.connected());
  // Nothing reached the line.
  pollfd p{pty.master, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  // An RTU master that was open and is closed again writes nothing either.
  ASSERT_EQ(rtu.openComm(pty.path, 9600, 'N', 8, 1), QZV_OK);
  rtu.closeComm();
  EXPECT_EQ(rtu.writeSingleRegister(1, 0, 1), QZV_FAULT);
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST(ModbusMaster, FloatInTwoRegisters) {
  ModbusMasterRTU m;
  const struct {
    float v;
    unsigned short lo, hi;
  } cases[] = {{1.0f, 0x0000, 0x3F80}, {-2.5f, 0x0000, 0xC020}, {0.1f, 0xCCCD, 0x3DCC}};
  for (const auto& c : cases) {
    unsigned short regs[2] = {};
    m.setFloatToReg_badc(c.v, regs);
    EXPECT_EQ(regs[0], c.lo) << c.v;
    EXPECT_EQ(regs[1], c.hi) << c.v;
    EXPECT_EQ(m.getFloatFromReg_badc(regs), c.v);
  }
}

TEST(ModbusMaster, TcpFloatTravelsAsLibmodbusReadsIt) {
  LibmodbusSlave slave(k_unit);
  ModbusMasterTCP m;
  ASSERT_EQ(m.openComm("127.0.0.1", slave.port()), QZV_OK);
  unsigned short regs[2] = {};
  m.setFloatToReg_badc(3.25f, regs);
  ASSERT_EQ(m.writeMultipleRegisters(k_unit, 40, 2, regs), QZV_OK);
  // Low word first: what libmodbus calls the "CDAB" order.
  slave.withMap([](modbus_mapping_t& map) { EXPECT_EQ(modbus_get_float_cdab(map.tab_registers + 40), 3.25f); });
}

TEST(ModbusMaster, TcpReopenStartsAFreshConnectionAndCounter) {
  LibmodbusSlave slave(k_unit);
  ModbusMasterTCP m;
  ASSERT_EQ(m.openComm("127.0.0.1", slave.port()), QZV_OK);
  unsigned short r[1] = {};
  ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 1, r), QZV_OK);
  ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 1, r), QZV_OK);
  EXPECT_EQ(m.lastTransactionId(), 2);
  m.closeComm();
  EXPECT_FALSE(m.connected());
  ASSERT_EQ(m.openComm("127.0.0.1", slave.port()), QZV_OK);
  ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 1, r), QZV_OK);
  EXPECT_EQ(m.lastTransactionId(), 1);
}

TEST(ModbusMaster, TcpServerGoneFailsRequests) {
  auto slave = std::make_unique<LibmodbusSlave>(k_unit);
  ModbusMasterTCP m;
  ASSERT_EQ(m.openComm("127.0.0.1", slave->port()), QZV_OK);
  slave.reset();
  unsigned short r[1] = {};
  EXPECT_EQ(m.readHoldingRegisters(k_unit, 0, 1, r), QZV_FAULT);
  EXPECT_EQ(m.readHoldingRegisters(k_unit, 0, 1, r), QZV_FAULT);
}

namespace {
// CRC-16/MODBUS, bit by bit, to re-seal a tampered RTU reply.
void resealRtu(std::vector<std::uint8_t>& f) {
  if (f.size() < 3) return;
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i + 2 < f.size(); ++i) {
    crc ^= f[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(crc >> 1);
  }
  f[f.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
  f[f.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}
}  // namespace

// A reply that does not answer the request (another slave or unit, another
// function, a wrong byte count, checksum, transaction or write echo) fails the
// request within its reply wait, and the next request gets its own reply.
TEST_P(MasterWithFaultySlave, RejectsRepliesThatDoNotAnswerTheRequest) {
  const bool rtu = GetParam() == Kind::Rtu;
  const std::size_t pdu = rtu ? 0 : 6;  // where the addressed PDU begins
  const struct {
    const char* what;
    bool write;
    bool rtuOnly, tcpOnly;
    std::function<void(std::vector<std::uint8_t>&)> tamper;
  } cases[] = {
      {"slave or unit id", false, false, false, [pdu](auto& f) { f[pdu] ^= 0x01; }},
      {"function echo", false, false, false, [pdu](auto& f) { f[pdu + 1] = 0x04; }},
      {"byte count", false, false, false, [pdu](auto& f) { f[pdu + 2] = static_cast<std::uint8_t>(f[pdu + 2] - 2); }},
      {"write echo address", true, false, false, [pdu](auto& f) { f[pdu + 3] ^= 0x01; }},
      {"checksum", false, true, false, [](auto& f) { f.back() ^= 0xFF; }},
      {"transaction id", false, false, true, [](auto& f) { f[1] ^= 0x01; }},
  };
  auto b = makeBench(GetParam());
  ModbusMasterBase& m = *b->master;
  Relay* relay = b->relay();
  ASSERT_NE(relay, nullptr);
  b->slave->withMap([](modbus_mapping_t& map) {
    for (int i = 0; i < 64; ++i) map.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
  });
  for (const auto& c : cases) {
    if ((c.rtuOnly && !rtu) || (c.tcpOnly && rtu)) continue;
    const bool reseal = rtu && std::string(c.what) != "checksum";
    relay->setTamper([&c, reseal](std::vector<std::uint8_t>& f) {
      c.tamper(f);
      if (reseal) resealRtu(f);
    });
    relay->setFault(ReplyFault::Tamper);
    const int before = relay->delivered();
    unsigned short r[4] = {7, 7, 7, 7};
    const auto t0 = std::chrono::steady_clock::now();
    const QzvSt st = c.write ? m.writeSingleRegister(k_unit, 40, 1234) : m.readHoldingRegisters(k_unit, 2, 4, r);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(st, QZV_FAULT) << c.what;
    EXPECT_LT(ms, 300) << c.what;
    if (!c.write) { EXPECT_EQ(r[0], 7) << c.what << ": nothing of a refused reply is used"; }
    ASSERT_TRUE(relay->waitDelivered(before + 1)) << c.what;
    relay->setFault(ReplyFault::None);
    unsigned short s[2] = {};
    ASSERT_EQ(readInStep(m, rtu, 10, s), QZV_OK) << "after " << c.what;
    EXPECT_EQ(s[0], 1010);
    EXPECT_EQ(s[1], 1011);
  }
}

// The TCP master's reply wait is the response time-out set (100 ms until one is set).
TEST(ModbusMaster, TcpRepliesWaitTheResponseTimeoutSet) {
  const struct {
    int timeoutMs;  // -1: none set
    ReplyFault fault;
    bool ok;
    int minMs, maxMs;
  } cases[] = {
      // Lower bounds show the wait; upper ones only that it ends (a loaded machine is slow).
      {-1, ReplyFault::Drop, false, 90, 2000},
      {1000, ReplyFault::Late, true, 200, 2000},  // the reply comes 250 ms late
      {50, ReplyFault::Drop, false, 45, 2000},
  };
  for (const auto& c : cases) {
    TcpBench b(true);
    Relay* relay = b.relay();
    ASSERT_NE(relay, nullptr);
    if (c.timeoutMs >= 0) b.master->setResponseTimeout(c.timeoutMs);
    b.slave->withMap([](modbus_mapping_t& map) { map.tab_registers[3] = 77; });
    relay->setFault(c.fault);
    unsigned short r[1] = {};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.master->readHoldingRegisters(k_unit, 3, 1, r), c.ok ? QZV_OK : QZV_FAULT) << c.timeoutMs;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, c.minMs) << c.timeoutMs;
    EXPECT_LT(ms, c.maxMs) << c.timeoutMs;
    if (c.ok) { EXPECT_EQ(r[0], 77); }
  }
}

// A slave held after one answer (requests queue on the line meanwhile) answers the
// queued requests back to back once it goes on. On a serial line nothing names the
// request a reply answers, so the master waits out a timed-out request's answer
// before it sends again and of several frames takes only the last: each read that
// succeeds holds its own registers, never those of an earlier request. The holds
// put the release inside the wait-out (150 ms) and inside a later request's own
// reply wait (350 ms).
TEST(ModbusMaster, RtuAnswerIsTheOneToTheRequestSent) {
  for (const int holdMs : {150, 350}) {
    SCOPED_TRACE(holdMs);
    RtuBench b;
    ModbusMasterBase& m = *b.master;
    b.slave->withMap([](modbus_mapping_t& map) {
      for (int i = 0; i < 128; ++i) map.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
    });
    b.slave->holdOnce(holdMs);
    unsigned short r[2] = {};
    ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 2, r), QZV_OK);  // answered, then the slave is held
    int ok = 0;
    for (std::uint16_t a = 10; a <= 120 && ok < 3; a = static_cast<std::uint16_t>(a + 10)) {
      unsigned short s[2] = {0, 0};
      if (m.readHoldingRegisters(k_unit, a, 2, s) != QZV_OK) continue;
      ++ok;
      EXPECT_EQ(s[0], 1000 + a) << "the read of " << a << " took another request's answer";
      EXPECT_EQ(s[1], 1000 + a + 1);
    }
    EXPECT_GE(ok, 3);  // the line is back in step after the hold
  }
}

// On a serial line a request whose answer is late or lost costs the line little and
// never its step. The reads after it that succeed hold their own registers, also those
// under way while the late answer lands; a read that fails does so within its reply
// wait; reads succeed again within three reply waits of the time-out. A line opened
// anew owes no answer: its first read goes out at once.
TEST(ModbusMaster, RtuLineRecoversInStepFromALateOrLostAnswer) {
  using std::chrono::milliseconds;
  constexpr auto k_wait = milliseconds(ModbusMasterBase::k_replyWaitMs);
  constexpr auto k_loadMargin = milliseconds(400), k_wakeMargin = k_wait * 3 / 4;
  const struct {
    const char* what;
    ReplyFault fault;
    bool reopen;
  } cases[] = {{"late", ReplyFault::Late, false}, {"lost", ReplyFault::Drop, false}, {"lost, reopened", ReplyFault::Drop, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RtuBench b;
    ModbusMasterBase& m = *b.master;
    b.slave->withMap([](modbus_mapping_t& map) {
      for (int i = 0; i < 128; ++i) map.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
    });
    b.relay()->setFault(c.fault);
    unsigned short r[2] = {};
    ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 2, r), QZV_FAULT);
    const auto timedOut = std::chrono::steady_clock::now();
    b.relay()->setFault(ReplyFault::None);
    auto firstOk = std::chrono::steady_clock::time_point::max();
    if (c.reopen) {
      m.closeComm();
      ASSERT_EQ(m.openComm(b.ours.path, 115200, 'N', 8, 1), QZV_OK);
      EXPECT_EQ(m.readHoldingRegisters(k_unit, 2, 2, r), QZV_OK) << "the first read on the line opened anew";
    }
    int okAfterLanding = 0;
    for (std::uint16_t a = 4; a < 120 && okAfterLanding < 2; a = static_cast<std::uint16_t>(a + 2)) {
      const bool landed = b.relay()->latePending() == 0;
      unsigned short s[2] = {0, 0};
      const auto t0 = std::chrono::steady_clock::now();
      if (m.readHoldingRegisters(k_unit, a, 2, s) != QZV_OK) {
        EXPECT_LT(std::chrono::steady_clock::now() - t0, k_wait + k_wakeMargin) << "the read of " << a;
        continue;
      }
      firstOk = std::min(firstOk, std::chrono::steady_clock::now());
      if (landed) ++okAfterLanding;
      EXPECT_EQ(s[0], 1000 + a) << "the read of " << a << " took another request's answer";
    }
    EXPECT_EQ(okAfterLanding, 2);
    EXPECT_LT(firstOk - timedOut, 3 * k_wait + k_loadMargin);
  }
}

// A lost answer's wait-out that ends just before the next transaction's own wait does:
// the request is not sent with too little time for its answer, where the slave would
// carry it out yet the master report it failed (and owe the line again).
TEST(ModbusMaster, RtuRequestIsNotSentWithoutTimeForItsAnswer) {
  RtuBench b;
  ModbusMasterBase& m = *b.master;
  Relay* relay = b.relay();
  relay->setFault(ReplyFault::Drop);
  unsigned short r[2] = {};
  ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 2, r), QZV_FAULT);
  const auto timedOut = std::chrono::steady_clock::now();
  relay->setFault(ReplyFault::None);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return b.slave->served() >= 1; }, std::chrono::seconds(5)));
  const int served = b.slave->served();
  // The wait-out ends at most k_lateReplyWaitMs after the time-out; this transaction's
  // own wait 5 ms later.
  std::this_thread::sleep_until(timedOut + std::chrono::milliseconds(ModbusMasterBase::k_lateReplyWaitMs -
                                                                     ModbusMasterBase::k_replyWaitMs + 5));
  if (m.readHoldingRegisters(k_unit, 10, 2, r) == QZV_FAULT) {
    EXPECT_EQ(b.slave->served(), served) << "a request was carried out and reported as failed";
  }
  unsigned short s[2] = {};
  EXPECT_EQ(m.readHoldingRegisters(k_unit, 20, 2, s), QZV_OK);
}

// A late answer that has already landed frees the line: the next read waits it out at
// once and goes out with its whole reply wait, and is served.
TEST(ModbusMaster, RtuReadAfterALateAnswerLandedIsServed) {
  RtuBench b;
  ModbusMasterBase& m = *b.master;
  b.slave->withMap([](modbus_mapping_t& map) { map.tab_registers[10] = 4321; });
  b.relay()->setFault(ReplyFault::Late);
  unsigned short r[2] = {};
  ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 2, r), QZV_FAULT);
  ASSERT_TRUE(b.relay()->waitDelivered(1));
  b.relay()->setFault(ReplyFault::None);
  EXPECT_EQ(m.readHoldingRegisters(k_unit, 10, 2, r), QZV_OK);
  EXPECT_EQ(r[0], 4321);
}

// An RTU request whose answer the line lost or held back: the read after it is served at
// once once the late answer can no longer come (its wait-out is over), and at once when
// the late answer has landed whole before it, and holds its own registers.
TEST(ModbusMaster, RtuReadAfterTheLateAnswersWaitIsServed) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    ReplyFault fault;
  } cases[] = {{"lost, its wait-out over", ReplyFault::Drop}, {"landed just after the time-out", ReplyFault::Hold}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RtuBench b;
    ModbusMasterBase& m = *b.master;
    b.slave->withMap([](modbus_mapping_t& map) {
      for (int i = 0; i < 128; ++i) map.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
    });
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const int before = b.relay()->replies();
      b.relay()->setFault(c.fault);
      unsigned short r[2] = {};
      ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 2, r), QZV_FAULT);
      const auto timedOut = std::chrono::steady_clock::now();
      ASSERT_TRUE(qzv::test::waitUntil([&] { return b.relay()->replies() > before; }, std::chrono::seconds(5)));
      b.relay()->setFault(ReplyFault::None);
      if (c.fault == ReplyFault::Hold) {
        b.relay()->releaseHeld();
        ASSERT_TRUE(b.relay()->waitDelivered(b.relay()->replies()));
      } else {
        std::this_thread::sleep_until(timedOut + 2 * milliseconds(ModbusMasterBase::k_lateReplyWaitMs));
      }
      const std::uint16_t a = static_cast<std::uint16_t>(40 + 10 * round);
      unsigned short s[2] = {};
      EXPECT_EQ(m.readHoldingRegisters(k_unit, a, 2, s), QZV_OK) << "the first read after the late answer";
      EXPECT_EQ(s[0], 1000 + a);
      EXPECT_EQ(s[1], 1000 + a + 1);
    }
  }
}

namespace {
// Bytes the client side of the pseudo-terminal has not read yet.
int unread(const PtyPair& p) {
  int n = 0;
  return ::ioctl(p.slave, FIONREAD, &n) == 0 ? n : -1;
}
}  // namespace

// A late answer that comes just before the answer to the request sent, the two read one
// after the other: of the frames there, only the last answers the request; the read holds
// its own registers, never those of the request that timed out.
TEST(ModbusMaster, RtuAnswerReadJustAfterALateOneIsTaken) {
  qzv::test::LogLineHold& hold = qzv::test::LogLineHold::instance();
  RtuBench b;
  ModbusMasterBase& m = *b.master;
  Relay* relay = b.relay();
  b.slave->withMap([](modbus_mapping_t& map) {
    for (int i = 0; i < 128; ++i) map.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
  });
  relay->setFault(ReplyFault::Hold);
  unsigned short r[2] = {};
  ASSERT_EQ(m.readHoldingRegisters(k_unit, 0, 2, r), QZV_FAULT);
  const auto timedOut = std::chrono::steady_clock::now();
  ASSERT_TRUE(qzv::test::waitUntil([&] { return relay->replies() == 1; }, std::chrono::seconds(5)));
  // The late answer no longer waited out: the next request goes out at once.
  std::this_thread::sleep_until(timedOut + 2 * std::chrono::milliseconds(ModbusMasterBase::k_lateReplyWaitMs));
  // The late answer goes on the line just before this request's own; the master is held
  // (in its log of the bytes it received) once it has read the late one alone, and goes
  // on once its own answer is there to be read.
  m.setDebug(true);
  hold.arm("recv[0] = 0x09");
  std::atomic<bool> readAlone{false};
  relay->releaseHeldBeforeNextReply([&] {
    readAlone = qzv::test::waitUntil([&] { return hold.held(); }, std::chrono::seconds(5));
  });
  relay->setFault(ReplyFault::None);
  std::thread release([&] {
    (void)qzv::test::waitUntil([&] { return relay->delivered() >= 2 && unread(b.ours) >= 9; }, std::chrono::seconds(5));
    hold.release();
  });
  unsigned short s[2] = {};
  const QzvSt st = m.readHoldingRegisters(k_unit, 40, 2, s);
  release.join();
  hold.disarm();
  m.setDebug(false);
  EXPECT_TRUE(readAlone) << "the late answer was not read alone";
  EXPECT_EQ(st, QZV_OK);
  EXPECT_EQ(s[0], 1040) << "the read took the late answer";
  EXPECT_EQ(s[1], 1041);
  unsigned short t[2] = {};
  EXPECT_EQ(m.readHoldingRegisters(k_unit, 50, 2, t), QZV_OK);
  EXPECT_EQ(t[0], 1050);
}

// A second slave on the line: its answer to another master, read before ours and alone,
// is passed over, and our read is served by our slave's answer.
TEST(ModbusMaster, RtuAnotherSlavesFrameBeforeOursIsPassedOver) {
  qzv::test::LogLineHold& hold = qzv::test::LogLineHold::instance();
  RtuBench b;
  ModbusMasterBase& m = *b.master;
  Relay* relay = b.relay();
  b.slave->withMap([](modbus_mapping_t& map) {
    for (int i = 0; i < 128; ++i) map.tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
  });
  // Slave 10's answer to a read of two registers, in the form of ours.
  std::vector<std::uint8_t> other = {k_unit + 1, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00};
  resealRtu(other);
  m.setDebug(true);
  hold.arm("recv[0] = 0x0A");
  std::atomic<bool> readAlone{false};
  relay->putBeforeNextReply({other}, [&] {
    readAlone = qzv::test::waitUntil([&] { return hold.held(); }, std::chrono::seconds(5));
    hold.release();
    // Ours comes a little later: the master has looked at the other frame by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  unsigned short s[2] = {};
  const QzvSt st = m.readHoldingRegisters(k_unit, 30, 2, s);
  hold.disarm();
  m.setDebug(false);
  EXPECT_TRUE(readAlone) << "the other slave's frame was not read alone";
  EXPECT_EQ(st, QZV_OK);
  EXPECT_EQ(s[0], 1030);
  EXPECT_EQ(s[1], 1031);
}

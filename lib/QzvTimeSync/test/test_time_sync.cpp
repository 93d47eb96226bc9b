#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <string>
#include <sstream>
#include <fstream>
#include <cstdio>
#include <chrono>
#include <cstdlib>

#include "QzvTestTmp.h"
#include "QzvTimeSyncP2P.h"
#include "RuntimeTestEnv.h"

using qzv::QzvTimeSyncP2P;
using qzv::TimeSyncMessage;
using qzv::test::waitUntil;

namespace {
double monoSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

TEST(TimeSyncMessage, TwentyFourByteLittleEndianLayout) {
  TimeSyncMessage m;
  m.sendStamp = 0x00ABCDEF;
  m.minDelta = 0x00123456;
  m.sendTimeUs = 0x0102030405060708ull;
  m.remoteEstimate = 0x007FFFFE;
  std::uint8_t buf[24];
  m.encode(buf);
  std::uint8_t const expected[24] = {0xEF, 0xCD, 0xAB, 0x00, 0x56, 0x34, 0x12, 0x00, 0x08, 0x07, 0x06, 0x05,
                                     0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(buf, expected, 24));
  TimeSyncMessage back;
  ASSERT_TRUE(TimeSyncMessage::decode(buf, 24, &back));
  EXPECT_EQ(back.sendStamp, m.sendStamp);
  EXPECT_EQ(back.minDelta, m.minDelta);
  EXPECT_EQ(back.sendTimeUs, m.sendTimeUs);
  EXPECT_EQ(back.remoteEstimate, m.remoteEstimate);
  // Only exactly 24 bytes with a send time count.
  EXPECT_FALSE(TimeSyncMessage::decode(buf, 23, &back));
  std::uint8_t zeroTime[24] = {};
  std::memcpy(zeroTime, buf, 8);
  EXPECT_FALSE(TimeSyncMessage::decode(zeroTime, 24, &back));
}

TEST(TimeSyncMessage, BuildFromClockAndEstimator) {
  TimeSynchronizer sync;
  std::uint64_t now = (0x1234567ull << 3) + 5;  // stamp wraps to 24 bits
  TimeSyncMessage m = TimeSyncMessage::build(now, sync);
  EXPECT_EQ(m.sendStamp, 0x234567u);
  EXPECT_EQ(m.minDelta, 0u);
  EXPECT_EQ(m.sendTimeUs, now);
  EXPECT_EQ(m.remoteEstimate, 0u);  // not synchronised yet
  sync.OnAuthenticatedDatagramTimestamp(5, 1005u << 3);
  sync.OnPeerMinDeltaTS24(1200);
  m = TimeSyncMessage::build(now, sync);
  EXPECT_EQ(m.minDelta, 1000u);
  EXPECT_EQ(m.remoteEstimate, ((800u >> 3) + static_cast<std::uint32_t>(now >> 3)) & 0x7FFFFFu);
}

TEST(WindowedMinTS24, WindowExampleSequence) {
  WindowedMinTS24 w;
  struct Step {
    std::uint32_t v;
    std::uint64_t t;
    std::uint32_t v0, v1, v2;
    std::uint64_t t0, t1, t2;
  } steps[] = {
      {5, 0, 5, 5, 5, 0, 0, 0},         {7, 10, 5, 5, 5, 0, 0, 0},        {7, 30, 5, 7, 7, 0, 30, 30},
      {6, 40, 5, 6, 6, 0, 40, 40},      {8, 110, 6, 6, 8, 40, 40, 110},   {4, 120, 4, 4, 4, 120, 120, 120},
  };
  for (auto const& s : steps) {
    w.Update(s.v, s.t, 100);
    EXPECT_EQ(w.sample(0).value, s.v0) << s.t;
    EXPECT_EQ(w.sample(1).value, s.v1) << s.t;
    EXPECT_EQ(w.sample(2).value, s.v2) << s.t;
    EXPECT_EQ(w.sample(0).time, s.t0) << s.t;
    EXPECT_EQ(w.sample(1).time, s.t1) << s.t;
    EXPECT_EQ(w.sample(2).time, s.t2) << s.t;
  }
}

TEST(TimeSynchronizer, DifferenceAndDelayFromMinima) {
  struct Case {
    std::uint32_t local, peer, remoteDiff, delay;
  } cases[] = {{1000, 1200, 800, 8800}, {1200, 1000, (1u << 26) - 800, 8800}, {1000, 1000, 0, 8000}};
  for (auto const& c : cases) {
    TimeSynchronizer s;
    // Receive time in 8 us units minus the send stamp gives the local minimum.
    EXPECT_EQ(s.OnAuthenticatedDatagramTimestamp(5, static_cast<std::uint64_t>(c.local + 5) << 3), 0u);
    EXPECT_FALSE(s.isSynchronized());
    s.OnPeerMinDeltaTS24(c.peer);
    EXPECT_TRUE(s.isSynchronized());
    EXPECT_EQ(s.remoteDifferenceUs(), c.remoteDiff);
    EXPECT_EQ(s.minOneWayDelayUs(), c.delay);
  }
}

TEST(TimeSynchronizer, ModularStampsAndDelayOfLaterMessage) {
  TimeSynchronizer s;
  s.OnAuthenticatedDatagramTimestamp(0xFFFFFE, 5u << 3);
  EXPECT_EQ(s.localMin().best(), 7u);
  s.OnPeerMinDeltaTS24(7);
  ASSERT_TRUE(s.isSynchronized());
  std::uint32_t minDelay = s.minOneWayDelayUs();
  EXPECT_EQ(minDelay, 56u);
  // A message 3 units slower than the minimum: 24 us above the minimum delay.
  EXPECT_EQ(s.OnAuthenticatedDatagramTimestamp(0xFFFFFE, 8u << 3), minDelay + 24);
  EXPECT_EQ(s.OnAuthenticatedDatagramTimestamp(0xFFFFFE, 5u << 3), minDelay);
}

TEST(TimeSyncP2P, SlaveArithmetic) {
  // Receive times within 4 us of the send time get 5 us added.
  struct AdjustCase {
    std::uint64_t r, send, expected;
  } adj[] = {{1000, 1000, 1005}, {1004, 1000, 1009}, {996, 1000, 1001}, {1005, 1000, 1005}, {995, 1000, 995}};
  for (auto const& c : adj) EXPECT_EQ(qzv::_AdjustRecvTime(c.r, c.send), c.expected) << c.r;

  // The 20th valid reply (count 19) still sets the offset; the 21st blends.
  EXPECT_EQ(qzv::_NextSlaveOffset(0, 0, 250), 250000);
  EXPECT_EQ(qzv::_NextSlaveOffset(19, 123456, -40), -40000);
  EXPECT_EQ(qzv::_NextSlaveOffset(20, 100000, 200), static_cast<std::int64_t>(0.8 * 100000 + 0.19999999999999996 * 200000 + 0.5));
  EXPECT_EQ(qzv::_NextSlaveOffset(20, 1000, 0), 800);

  // Expanding the master's 23-bit estimate around the local time.
  std::uint64_t r = (0x5ull << 26) | (0x100000ull << 3);  // local 23-bit stamp 0x100000
  EXPECT_EQ(qzv::_ExpandRemoteEstimate(r, 0x100010), (0x5ull << 23) | 0x100010);
  EXPECT_EQ(qzv::_ExpandRemoteEstimate(r, 0x7FFFF0), ((0x5ull << 23) | 0x7FFFF0) - 0x800000);
  std::uint64_t r2 = (0x5ull << 26) | (0x7FFFF0ull << 3);
  EXPECT_EQ(qzv::_ExpandRemoteEstimate(r2, 0x000010), ((0x5ull << 23) | 0x000010) + 0x800000);
}

TEST(TimeSyncP2P, MasterAloneKeepsLocalClock) {
  QzvTimeSyncP2P master;
  int port = qzv::test::freeLoopbackPort();
  qzv::test::clearLog();
  ASSERT_EQ(master.startSync(true, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  EXPECT_EQ(master.startSync(false, "127.0.0.1", 1), QZV_OK);  // already running: nothing changes
  EXPECT_TRUE(master.isMaster());
  ASSERT_TRUE(waitUntil([&] { return qzv::test::logContains("[QzvTimeSyncP2P] Listenning on " + std::to_string(port)); }));
  EXPECT_TRUE(master.isSynchronized());
  double before = monoSeconds();
  double ts = master.makeTimestamp();
  double after = monoSeconds();
  EXPECT_LE(before, ts);
  EXPECT_LE(ts, after);
  master.stopSync();
  EXPECT_FALSE(master.isRunning());
}

// Start-up waits on this instead of a fixed pause: once it returns true the
// master accepts connections; a loop that ended by itself ends the wait too.
TEST(TimeSyncP2P, WaitingForTheSynchronisedState) {
  {
    QzvTimeSyncP2P master;
    const int port = qzv::test::freeLoopbackPort();
    ASSERT_EQ(master.startSync(true, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
    ASSERT_TRUE(master.waitSynchronized(20000));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ::close(fd);
    master.stopSync();
  }
  {
    QzvTimeSyncP2P slave;
    ASSERT_EQ(slave.startSync(false, "not-an-address", 1), QZV_OK);
    EXPECT_FALSE(slave.waitSynchronized(20000));  // returns when the loop gives up, not at the time-out
    EXPECT_FALSE(slave.isRunning());
    slave.stopSync();
  }
  {
    QzvTimeSyncP2P never;
    EXPECT_FALSE(never.waitSynchronized(50));  // not started
  }
}

namespace {
// The local IPv4 address (hex as the kernel lists it) of the socket listening on the port; empty when none.
std::string listeningAddressHex(int port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex) return local.substr(0, 8);
  }
  return {};
}
}  // namespace

// The master listens on the address it is given; without one on loopback, never on every interface.
TEST(TimeSyncP2P, MasterListensOnlyWhereItIsTold) {
  const struct {
    const char* address;
    const char* listeningHex;
  } cases[] = {{"", "0100007F"}, {"127.0.0.1", "0100007F"}};
  for (const auto& c : cases) {
    QzvTimeSyncP2P master;
    const int port = qzv::test::freeLoopbackPort();
    ASSERT_EQ(master.startSync(true, c.address, static_cast<std::uint16_t>(port)), QZV_OK);
    ASSERT_TRUE(master.waitSynchronized(20000)) << c.address;
    EXPECT_EQ(listeningAddressHex(port), c.listeningHex) << "address [" << c.address << "]";
    EXPECT_EQ(master.listenEndpoint(), std::string("127.0.0.1:") + std::to_string(port));
    EXPECT_EQ(master.listenProblem(), "");
    master.stopSync();
  }
}

// A second master on a taken endpoint says which one and why at once; it does not wait out the time.
TEST(TimeSyncP2P, ATakenEndpointIsNamedAndEndsTheWait) {
  const int port = qzv::test::freeLoopbackPort();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  QzvTimeSyncP2P master;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(master.startSync(true, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  EXPECT_FALSE(master.waitSynchronized(20000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(master.endpointTaken());
  const std::string why = master.listenProblem();
  EXPECT_NE(why.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << why;
  EXPECT_NE(why.find("Address already in use"), std::string::npos) << why;
  EXPECT_NE(why.find("another instance may be running"), std::string::npos) << why;
  master.stopSync();
  ::close(holder);
}

TEST(TimeSyncP2P, PeersOnLoopbackConverge) {
  int port = qzv::test::freeLoopbackPort();
  QzvTimeSyncP2P master, slave;
  ASSERT_EQ(master.startSync(true, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  ASSERT_EQ(slave.startSync(false, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  // Both peers read the same clock: the offset must settle near zero.
  ASSERT_TRUE(waitUntil([&] { return slave.validReplies() >= 3 && slave.isSynchronized(); }));
  EXPECT_LT(std::llabs(slave.offsetNs()), 5000000) << slave.offsetNs();
  EXPECT_LT(std::fabs(slave.makeTimestamp() - master.makeTimestamp()), 0.005);
  EXPECT_EQ(master.offsetNs(), 0);
  // The master going away is reported by the slave, which loses its synchronised state.
  qzv::test::clearLog();
  master.stopSync();
  ASSERT_TRUE(waitUntil([&] { return qzv::test::logContains("Lost connection to master."); }));
  EXPECT_FALSE(slave.isSynchronized());
  slave.stopSync();  // ends the reconnect pause at once
  EXPECT_FALSE(slave.isRunning());
}

namespace {
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!waitUntil([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0; })) {
    ::close(fd);
    return -1;
  }
  return fd;
}
bool sendValidRequest(int fd) {
  TimeSyncMessage m;
  m.sendTimeUs = static_cast<std::uint64_t>(monoSeconds() * 1e6);
  m.sendStamp = static_cast<std::uint32_t>(m.sendTimeUs >> 3) & 0xFFFFFFu;
  std::uint8_t buf[24];
  m.encode(buf);
  return ::send(fd, buf, sizeof buf, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof buf);
}
// Waits at most timeoutMs for a valid 24-byte reply.
bool validReplyWithin(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  std::uint8_t buf[24];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_WAITALL);
  TimeSyncMessage rep;
  return n == 24 && TimeSyncMessage::decode(buf, 24, &rep);
}
}  // namespace

// After a valid exchange a peer that falls silent is dropped at the read time-out.
TEST(TimeSyncP2P, IdlePeerCannotHoldMaster) {
  int port = qzv::test::freeLoopbackPort();
  QzvTimeSyncP2P master, slave;
  master.setReadTimeoutMs(2500);  // above the slave's 2 s request pacing
  ASSERT_EQ(master.startSync(true, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  // A peer that asks once, then never again.
  int idle = connectLoopback(port);
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(sendValidRequest(idle));
  ASSERT_TRUE(validReplyWithin(idle, 20000));
  qzv::test::clearLog();
  ASSERT_EQ(slave.startSync(false, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return slave.validReplies() >= 2; }));
  EXPECT_TRUE(qzv::test::waitUntil([&] { return qzv::test::logContains("Lost time sync slave. no valid message within 2500 ms"); }));
  ::close(idle);
  slave.stopSync();
  master.stopSync();
}

// A peer that connects and sends nothing, or only what is no valid request, is
// dropped at the first exchange's bound: the next client gets its reply soon after.
TEST(TimeSyncP2P, PeerWithoutAValidExchangeIsDroppedForTheNext) {
  constexpr int k_marginMs = 4000;  // a loaded machine
  struct Case {
    bool garbage;
    int setMs;  // the bound set, 0: the default of 1 s
  };
  for (const Case c : {Case{false, 0}, Case{true, 1500}}) {
    const bool garbage = c.garbage;
    const int boundMs = c.setMs == 0 ? 1000 : c.setMs;
    SCOPED_TRACE(garbage ? "garbage" : "silent");
    const int port = qzv::test::freeLoopbackPort();
    QzvTimeSyncP2P master;
    if (c.setMs != 0) master.setFirstExchangeTimeoutMs(c.setMs);
    ASSERT_EQ(master.startSync(true, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
    ASSERT_TRUE(master.waitSynchronized(20000));
    qzv::test::clearLog();
    const int holder = connectLoopback(port);
    ASSERT_GE(holder, 0);
    std::atomic<bool> stop{false};
    std::thread noise([&] {
      // 24 bytes with no send time: never a valid request.
      const std::uint8_t zeros[24] = {};
      while (garbage && !stop.load()) {
        if (::send(holder, zeros, sizeof zeros, MSG_NOSIGNAL) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // Accepted first: the listening queue keeps the order of the connections.
    const int next = connectLoopback(port);
    ASSERT_GE(next, 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendValidRequest(next));
    EXPECT_TRUE(validReplyWithin(next, boundMs + k_marginMs));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(boundMs + k_marginMs));
    EXPECT_TRUE(waitUntil([&] { return qzv::test::logContains("Lost time sync slave. no valid message within " + std::to_string(boundMs) + " ms"); }));
    stop.store(true);
    noise.join();
    ::close(next);
    ::close(holder);
    master.stopSync();
  }
}

TEST(TimeSyncP2P, InvalidMasterAddressEndsSlave) {
  QzvTimeSyncP2P slave;
  qzv::test::clearLog();
  ASSERT_EQ(slave.startSync(false, "not-an-address", 1), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return !slave.isRunning(); }));
  EXPECT_TRUE(qzv::test::waitUntil([&] { return qzv::test::logContains("invalid master address [not-an-address]"); }));
  slave.stopSync();
}

TEST(TimeSyncP2P, SlaveWithoutMasterRetriesAndStops) {
  int port = qzv::test::freeLoopbackPort();  // nothing listens there
  QzvTimeSyncP2P slave;
  qzv::test::clearLog();
  ASSERT_EQ(slave.startSync(false, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return qzv::test::logContains("Lost connection to master. Connection refused"); }));
  EXPECT_FALSE(slave.isSynchronized());
  EXPECT_EQ(slave.offsetNs(), 0);
  slave.stopSync();  // ends the 4 s reconnect pause
  EXPECT_FALSE(slave.isRunning());
}

/*
 * Runs both ends of QzvNanomsg channels in one process, over ipc and loopback TCP endpoints, to
 * pin down how opening, sending, receiving, timing out and closing behave. Tests with two peers
 * give both the same endpoint string and work them in turn from a single thread, so a receive
 * time-out is what keeps a lost message from blocking the run. Messages sent before the peer has
 * connected can be lost, so a first exchange is repeated until it gets through.
 */
#include <gtest/gtest.h>

#include <nanomsg/nn.h>

#include <cstring>

#include "QzvNanomsg.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

using qzv::QzvNanomsg;

namespace {
std::string ipcName(char const* tag) { return std::string("ipc:///tmp/pipeline.qzvtest_") + tag + "_" + qzv::test::uniqueSuffix(); }
std::string tcpLoopback() { return "tcp://127.0.0.1:" + std::to_string(qzv::test::freeLoopbackPort()); }

// Sends until the subscriber (which connects asynchronously) gets a message.
bool deliver(QzvNanomsg& pub, QzvNanomsg& sub, void const* data, unsigned size, void* out, unsigned* outSize) {
  // A publisher drops what it sends while no subscriber is connected, so each try sends afresh.
  // The subscriber's time-out paces the loop: at 50 ms, 200 tries wait about 10 s at most.
  for (int i = 0; i < 200; ++i) {
    if (pub.send(data, size, 0) != QZV_OK) return false;
    unsigned n = *outSize;
    bool timedOut = false;
    int got = 0;
    if (sub.recvWrapper(out, n, 0, &got, &timedOut) == QZV_OK) {
      *outSize = static_cast<unsigned>(got);
      return true;
    }
  }
  return false;
}
}  // namespace

TEST(Nanomsg, RefusedBindLeavesChannelUninitialised) {
  std::string ep = tcpLoopback();
  QzvNanomsg first(ep);
  ASSERT_EQ(first.initPublisher(), QZV_OK);
  QzvNanomsg second(ep);
  qzv::test::clearLog();
  EXPECT_EQ(second.initPublisher(), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains(ep + ": "));
  EXPECT_FALSE(second.isInitialized());
  char b = 0;
  EXPECT_EQ(second.send(&b, 1, 0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("nanomsg hasn't been initialized"));
  // Closing succeeds on a channel that never opened, and again on one already closed, so a caller
  // need not track the state.
  EXPECT_EQ(second.uninit(), QZV_OK);
  EXPECT_EQ(first.uninit(), QZV_OK);
  EXPECT_EQ(first.uninit(), QZV_OK);
}

TEST(Nanomsg, PublishSubscribeAndSizeChecks) {
  std::string ep = ipcName("pubsub");
  QzvNanomsg pub(ep), sub(ep);
  ASSERT_EQ(pub.initPublisher(), QZV_OK);
  ASSERT_EQ(sub.initSubscriber(50), QZV_OK);
  EXPECT_EQ(pub.kind(), QzvNanomsg::Publisher);
  EXPECT_EQ(sub.kind(), QzvNanomsg::Subscriber);
  char buf[8] = {};
  // In-out: goes in as the capacity, 8, and comes back as the message length, 4.
  unsigned n = sizeof(buf);
  ASSERT_TRUE(deliver(pub, sub, "abcd", 4, buf, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
  // A fixed-size receive of a shorter message fails with both sizes.
  ASSERT_EQ(sub.setRecvTimeout(2000), QZV_OK);
  ASSERT_EQ(pub.send("wxyz", 4, 0), QZV_OK);
  qzv::test::clearLog();
  // A size passed by value demands exactly that many bytes; a pointer, as in the next receive,
  // gives the capacity and gets the actual length back.
  EXPECT_EQ(sub.recv(buf, 8u, 0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("nanomsg recv: got 4 bytes, wanted 8"));
  // An empty message is a message.
  EXPECT_EQ(pub.send(buf, 0, 0), QZV_OK);
  unsigned sz = sizeof(buf);
  EXPECT_EQ(sub.recv(buf, &sz, 0), QZV_OK);
  EXPECT_EQ(sz, 0u);
  // A message of any length into a buffer allocated by nanomsg.
  std::string big(5000, 'q');
  ASSERT_EQ(pub.send(big.data(), static_cast<unsigned>(big.size()), 0), QZV_OK);
  void* any = nullptr;
  unsigned anySize = 0;
  ASSERT_EQ(sub.recvAllocate(&any, &anySize, 0, nullptr), QZV_OK);
  EXPECT_EQ(anySize, 5000u);
  // The copy has to be made before freeAllocate, which ends the life of the buffer.
  EXPECT_EQ(std::string(static_cast<char*>(any), anySize), big);
  EXPECT_EQ(sub.freeAllocate(any), QZV_OK);
  EXPECT_EQ(sub.freeAllocate(nullptr), QZV_OK);
}

// Nothing is published here, so both receives run out their 100 ms.
TEST(Nanomsg, TimeoutIsSilentWithFlag) {
  std::string ep = ipcName("timeout");
  QzvNanomsg pub(ep), sub(ep);
  ASSERT_EQ(pub.initPublisher(), QZV_OK);
  ASSERT_EQ(sub.initSubscriber(100), QZV_OK);
  void* buf = nullptr;
  unsigned size = 0;
  bool timedOut = false;
  qzv::test::clearLog();
  EXPECT_EQ(sub.recvAllocate(&buf, &size, 0, &timedOut), QZV_FAULT);
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(sub.ifTimeout());
  EXPECT_FALSE(qzv::test::logContains("receive error"));
  // Without a flag the time-out is reported with the stored time-out.
  char c;
  EXPECT_EQ(sub.recv(&c, 1u, 0), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("sub timeout 100 ms"));
}

TEST(Nanomsg, TimeoutStoredBeforeInit) {
  QzvNanomsg ch(ipcName("stored"));
  EXPECT_EQ(ch.setRecvTimeout(500), QZV_OK);
  EXPECT_EQ(ch.recvTimeout(), 500u);
  EXPECT_EQ(ch.setSendBuffer(1024), QZV_OK);  // ignored until initialised
  EXPECT_EQ(ch.setNoDelay(), QZV_OK);
  char c;
  EXPECT_EQ(ch.recv(&c, 1u, 0), QZV_FAULT);
}

TEST(Nanomsg, RequestReplyAndSurveyOverLoopback) {
  struct Case {
    bool survey;
  } cases[] = {{false}, {true}};
  for (auto const& c : cases) {
    std::string ep = tcpLoopback();
    QzvNanomsg server(ep), client(ep);
    if (c.survey) {
      ASSERT_EQ(server.initSurveyor(3000), QZV_OK);
      ASSERT_EQ(client.initRespondent(3000), QZV_OK);
      EXPECT_EQ(server.kind(), QzvNanomsg::Surveyor);
    } else {
      ASSERT_EQ(server.initReplyer(3000), QZV_OK);
      ASSERT_EQ(client.initRequester(3000), QZV_OK);
    }
    // In a survey the server asks; in request/reply the client does. These aliases let one loop
    // drive both patterns.
    QzvNanomsg& asker = c.survey ? server : client;
    QzvNanomsg& answerer = c.survey ? client : server;
    char buf[16] = {};
    unsigned n = 0;
    bool done = false;
    for (int i = 0; i < 50 && !done; ++i) {
      ASSERT_EQ(asker.send("ping", 4, 0), QZV_OK);
      n = sizeof(buf);
      bool to = false;
      int got = 0;
      // The answerer was opened with 3000 ms. Cutting that to 200 ms lets an unheard question be
      // repeated soon: 50 tries then wait about 10 s, not 150 s.
      EXPECT_EQ(answerer.setRecvTimeout(200), QZV_OK);
      if (answerer.recvWrapper(buf, n, 0, &got, &to) != QZV_OK) continue;
      ASSERT_EQ(answerer.send("pong", 4, 0), QZV_OK);
      n = sizeof(buf);
      ASSERT_EQ(asker.recv(buf, &n, 0), QZV_OK);
      done = true;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(std::string(buf, n), "pong");
  }
}

TEST(Nanomsg, DestroyedChannelReleasesItsAddress) {
  std::string ep = ipcName("rebind");
  // Each pass binds the same address, which works only if the destructor of the previous pass's
  // channel has let it go.
  for (int round = 0; round < 3; ++round) {
    QzvNanomsg pub(ep);
    ASSERT_EQ(pub.initPublisher(), QZV_OK) << round;
  }
  // Opening a channel again releases its earlier socket and address.
  QzvNanomsg pub(ep);
  ASSERT_EQ(pub.initPublisher(), QZV_OK);
  ASSERT_EQ(pub.initPublisher(), QZV_OK);
}

// The callers against a peer that answers with raw bytes (a reply that does not
// parse, a reply larger than the channel takes, an error with a long message):
// each such call fails with its reason, the process and the completion loop go
// on, and the next well-formed reply is taken.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "GrpcAsyncCaller.h"
#include "GrpcSyncCaller.h"
#include "QzvGrpcCallerTest.grpc.pb.h"
#include "QzvBoundedEnd.h"
#include "QzvPosixThread.h"
#include "QzvExcerpt.h"
#include "QzvRawGrpcPeer.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using Svc = qzvtest::CallerService;
using SyncCaller = GrpcSyncCaller<Svc, decltype(&Svc::Stub::Call), qzvtest::CallerRequest, qzvtest::CallerReply>;
using AsyncCaller =
    GrpcAsyncCaller<Svc, decltype(&Svc::Stub::PrepareAsyncCall), qzvtest::CallerRequest, qzvtest::CallerReply>;

namespace {

const std::string k_method = "/qzvtest.CallerService/Call";
constexpr int k_limit = 1024;  // the receive limit of the channels here, bytes

std::string raw(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string reply(const std::string& text) {
  qzvtest::CallerReply r;
  r.set_text(text);
  return r.SerializeAsString();
}

// Replies of the method that no CallerReply parses from.
struct BadReply {
  const char* what;
  std::string bytes;
};
std::vector<BadReply> badReplies() {
  return {{"a text that is not UTF-8", raw({0x0a, 0x01, 0xff})},
          {"a text cut short", raw({0x0a, 0x05, 0x61})},
          {"a number cut short", raw({0x10, 0xff, 0xff})},
          {"field number 0", raw({0x00, 0x01})},
          {"an end-group tag outside a group", raw({0x0c})}};
}

class GrpcPeerReplies : public ::testing::Test {
protected:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    ASSERT_TRUE(m_peer.ok());
    m_holder = std::make_unique<GrpcCallerService<Svc>>(m_peer.address(), k_limit);
  }
  static qzvtest::CallerRequest req(const std::string& text) {
    qzvtest::CallerRequest r;
    r.set_text(text);
    return r;
  }
  // Posts and waits for the outcome.
  static std::int32_t postAndWait(AsyncCaller& caller, qzvtest::CallerReply* out) {
    if (caller.postRequest(req("x"), out) != QZV_OK) return -1;
    if (!test::waitUntil([&] { return caller.state() != CALL_WAITING; })) {
      ADD_FAILURE() << "the completion of Echo's call did not come";
      return -1;
    }
    return caller.state();
  }

  test::RawGrpcPeer m_peer;
  std::unique_ptr<GrpcCallerService<Svc>> m_holder;
};

}  // namespace

TEST_F(GrpcPeerReplies, AsyncRepliesThatDoNotParseFailTheirCallAndTheLoopGoesOn) {
  test::BoundedOwner<AsyncCaller> caller("the completion of Echo's call", "Echo", m_holder.get(),
                                          &Svc::Stub::PrepareAsyncCall);
  const auto bad = badReplies();
  for (const BadReply& b : bad) {
    SCOPED_TRACE(b.what);
    ASSERT_FALSE(qzvtest::CallerReply().ParseFromString(b.bytes));  // the case is what it claims
    m_peer.setReply(k_method, b.bytes);
    qzvtest::CallerReply out;
    ASSERT_EQ(postAndWait(*caller, &out), CALL_FAILED);
    EXPECT_EQ(caller->failure(), "the reply of Echo could not be read");
    EXPECT_EQ(caller->callInFlight(), nullptr);
    m_peer.setReply(k_method, reply("fine"));
    qzvtest::CallerReply good;
    ASSERT_EQ(postAndWait(*caller, &good), CALL_RECEIVED);
    EXPECT_EQ(good.text(), "fine");
  }
  EXPECT_EQ(m_peer.calls(k_method), 2 * static_cast<int>(bad.size()));
}

TEST_F(GrpcPeerReplies, SyncRepliesThatDoNotParseFailWithTheirReason) {
  SyncCaller caller("Echo", m_holder.get(), &Svc::Stub::Call);
  for (const BadReply& b : badReplies()) {
    SCOPED_TRACE(b.what);
    m_peer.setReply(k_method, b.bytes);
    qzvtest::CallerReply out;
    test::clearLog();
    EXPECT_EQ(caller.call(req("x"), &out), QZV_FAULT);
    EXPECT_EQ(caller.state(), CALL_FAILED);
    EXPECT_EQ(caller.failure(), "the reply of Echo could not be read");
    EXPECT_TRUE(test::logContains("the reply of Echo could not be read"));
    EXPECT_FALSE(test::logContains(std::string(k_grpcNoReplyMessage)));
    m_peer.setReply(k_method, reply("fine"));
    qzvtest::CallerReply good;
    EXPECT_EQ(caller.call(req("y"), &good), QZV_OK);
    EXPECT_EQ(good.text(), "fine");
  }
  // A caller without a name says what it can.
  SyncCaller unnamed("", m_holder.get(), &Svc::Stub::Call);
  m_peer.setReply(k_method, badReplies().front().bytes);
  qzvtest::CallerReply out;
  EXPECT_EQ(unnamed.call(req("x"), &out), QZV_FAULT);
  EXPECT_EQ(unnamed.failure(), "the reply could not be read");
}

// The receive limit holds at its boundary: a reply of exactly the limit is taken,
// one byte more fails the call (RESOURCE_EXHAUSTED), and the reply object is left alone.
TEST_F(GrpcPeerReplies, AReplyOverTheReceiveLimitFailsItsCall) {
  const std::string atLimit = reply(std::string(k_limit - 3, 'a'));  // tag, two length bytes, text
  const std::string overLimit = reply(std::string(k_limit - 2, 'b'));
  ASSERT_EQ(atLimit.size(), static_cast<std::size_t>(k_limit));
  ASSERT_EQ(overLimit.size(), static_cast<std::size_t>(k_limit) + 1);
  SyncCaller sync("Echo", m_holder.get(), &Svc::Stub::Call);
  test::BoundedOwner<AsyncCaller> async("the completion of Echo's call", "Echo", m_holder.get(),
                                         &Svc::Stub::PrepareAsyncCall);
  for (int round = 0; round < 2; ++round) {
    m_peer.setReply(k_method, overLimit);
    qzvtest::CallerReply out;
    out.set_text("kept");
    EXPECT_EQ(sync.call(req("x"), &out), QZV_FAULT);
    EXPECT_NE(sync.failure().find("failed with error code [8]"), std::string_view::npos) << sync.failure();
    ASSERT_EQ(postAndWait(*async, &out), CALL_FAILED);
    EXPECT_NE(async->failure().find("failed with error code [8]"), std::string_view::npos) << async->failure();
    EXPECT_EQ(out.text(), "kept");
    m_peer.setReply(k_method, atLimit);
    EXPECT_EQ(sync.call(req("x"), &out), QZV_OK);
    EXPECT_EQ(out.text().size(), static_cast<std::size_t>(k_limit - 3));
    out.Clear();
    ASSERT_EQ(postAndWait(*async, &out), CALL_RECEIVED);
    EXPECT_EQ(out.text().size(), static_cast<std::size_t>(k_limit - 3));
  }
}

// An error whose message is long is reported with the start of the message and its size.
TEST_F(GrpcPeerReplies, FailuresQuoteABoundedPartOfThePeersMessage) {
  const std::string message = "camera busy: " + std::string(3000, 'z');
  m_peer.setReply(k_method, std::string(), grpc::Status(grpc::StatusCode::UNAVAILABLE, message));
  const std::string head = message.substr(0, k_excerptBytes);
  const std::string size = "(" + std::to_string(message.size()) + " bytes)";
  SyncCaller sync("Echo", m_holder.get(), &Svc::Stub::Call);
  test::BoundedOwner<AsyncCaller> async("the completion of Echo's call", "Echo", m_holder.get(),
                                         &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply out;
  test::clearLog();
  EXPECT_EQ(sync.call(req("x"), &out), QZV_FAULT);
  ASSERT_EQ(postAndWait(*async, &out), CALL_FAILED);
  for (std::string_view why : {sync.failure(), async->failure()}) {
    EXPECT_EQ(why.rfind("RPC by [Echo] failed with error code [14] and message [" + head, 0), 0u) << why;
    EXPECT_NE(why.find(size), std::string_view::npos) << why;
    EXPECT_LT(why.size(), 200u);
  }
  const auto lines = test::logLines("RPC by [Echo] failed");
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_LT(l.size(), 400u);
}

// A server stream read against a peer that streams raw bytes: every message is
// handed over in order; a message that does not parse, one larger than the
// channel takes, a refused one and a peer gone silent each end the stream at
// once as a failure with its reason, the peer's call cancelled; the peer's own
// status and a cancellation by the owner are no failure of the client; the next
// stream on the channel works.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "GrpcServerStream.h"
#include "QzvGrpcCallerTest.grpc.pb.h"
#include "QzvRawGrpcPeer.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

const std::string k_method = "/qzvtest.CallerService/Stream";  // any name: the peer serves every method
constexpr int k_limit = 1024;                                  // the receive limit of the channel, bytes
// A silence bound no loaded machine comes near between two messages the peer has ready.
constexpr std::chrono::milliseconds k_patient = std::chrono::seconds(60);

std::string raw(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string message(const std::string& text) {
  qzvtest::CallerReply r;
  r.set_text(text);
  return r.SerializeAsString();
}

class GrpcServerStreamRead : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_peer.ok());
    m_holder = std::make_unique<GrpcCallerService<qzvtest::CallerService>>(m_peer.address(), k_limit);
  }
  // Reads one stream; the texts of the messages handed over go to m_texts. The
  // handler refuses a message whose text is "refuse".
  GrpcStreamOutcome read(std::chrono::milliseconds silence = k_patient, grpc::ClientContext* context = nullptr) {
    grpc::ClientContext own;
    qzvtest::CallerRequest request;
    request.set_text("go");
    qzvtest::CallerReply reply;
    m_texts.clear();
    return readGrpcServerStream(m_holder->m_channel, k_method, "TestStream", context != nullptr ? context : &own,
                                request, &reply, silence, [&](qzvtest::CallerReply& m, std::string* why) {
                                  m_texts.push_back(m.text());
                                  if (m.text() != "refuse") return true;
                                  *why = "the handler refused [refuse]";
                                  return false;
                                });
  }

  test::RawGrpcPeer m_peer;
  std::unique_ptr<GrpcCallerService<qzvtest::CallerService>> m_holder;
  std::vector<std::string> m_texts;
};

}  // namespace

TEST_F(GrpcServerStreamRead, EveryMessageIsHandedOverInOrderUntilThePeerEndsTheStream) {
  m_peer.setStream(k_method, {{message("a"), message(""), message(std::string(900, 'c'))}, false, grpc::Status::OK});
  GrpcStreamOutcome out = read();
  EXPECT_FALSE(out.failed()) << out.failure;
  EXPECT_TRUE(out.status.ok());
  EXPECT_EQ(out.messages, 3u);
  EXPECT_EQ(m_texts, (std::vector<std::string>{"a", "", std::string(900, 'c')}));

  // The peer ends with a status of its own: that is its outcome, no failure of the client.
  m_peer.setStream(k_method, {{message("a")}, false, grpc::Status(grpc::StatusCode::UNAVAILABLE, "going down")});
  out = read();
  EXPECT_FALSE(out.failed()) << out.failure;
  EXPECT_EQ(out.status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(out.status.error_message(), "going down");
  EXPECT_EQ(m_texts, std::vector<std::string>{"a"});
  EXPECT_EQ(m_peer.calls(k_method), 2);
}

// Each bad message follows a good one on a stream the peer keeps open: the
// reader ends it itself, at once, with the reason, and the peer sees the call
// cancelled. The next stream of the channel is read whole.
TEST_F(GrpcServerStreamRead, AMessageThatCannotBeTakenEndsTheStreamAtOnceWithTheReason) {
  struct Bad {
    const char* what;
    std::string bytes;
    const char* failure;
  };
  std::string big = message(std::string(k_limit, 'x'));
  const std::vector<Bad> bad = {
      {"a text that is not UTF-8", raw({0x0a, 0x01, 0xff}), "a message of TestStream could not be read"},
      {"a text cut short", raw({0x0a, 0x05, 0x61}), "a message of TestStream could not be read"},
      {"a number cut short", raw({0x10, 0xff, 0xff}), "a message of TestStream could not be read"},
      {"field number 0", raw({0x00, 0x01}), "a message of TestStream could not be read"},
      {"an end-group tag outside a group", raw({0x0c}), "a message of TestStream could not be read"},
      {"a message larger than the channel takes", big,
       "a message of TestStream is larger than its channel takes [Received message larger than max"},
      {"a message the handler refuses", message("refuse"), "the handler refused [refuse]"},
  };
  int calls = 0;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    if (b.failure == std::string("a message of TestStream could not be read")) {
      ASSERT_FALSE(qzvtest::CallerReply().ParseFromString(b.bytes));
    }
    m_peer.setStream(k_method, {{message("first"), b.bytes, message("never")}, true, grpc::Status::OK});
    const int cancelled = m_peer.cancelled(k_method);
    GrpcStreamOutcome out = read();
    ++calls;
    ASSERT_TRUE(out.failed());
    EXPECT_EQ(out.failure.rfind(b.failure, 0), 0u) << out.failure;
    EXPECT_LT(out.failure.size(), 200u);
    EXPECT_FALSE(out.status.ok());
    const bool refused = std::string(b.what) == "a message the handler refuses";
    EXPECT_EQ(out.messages, refused ? 2u : 1u);
    EXPECT_EQ(m_texts, refused ? (std::vector<std::string>{"first", "refuse"}) : std::vector<std::string>{"first"});
    // The peer's side of the call ends with the client's cancellation (it held the stream open).
    EXPECT_TRUE(test::waitUntil([&] { return m_peer.open(k_method) == 0; }));
    EXPECT_EQ(m_peer.cancelled(k_method), cancelled + 1);

    m_peer.setStream(k_method, {{message("later")}, false, grpc::Status::OK});
    out = read();
    ++calls;
    EXPECT_FALSE(out.failed()) << out.failure;
    EXPECT_TRUE(out.status.ok());
    EXPECT_EQ(m_texts, std::vector<std::string>{"later"});
  }
  EXPECT_EQ(m_peer.calls(k_method), calls);
}

// A peer that stops sending without ending the stream: the stream fails at the
// silence bound, before and after a first message, and the call is cancelled.
TEST_F(GrpcServerStreamRead, APeerThatFallsSilentFailsTheStreamAtTheSilenceBound) {
  for (const std::vector<std::string>& messages : {std::vector<std::string>{}, {message("one"), message("two")}}) {
    SCOPED_TRACE(messages.size());
    m_peer.setStream(k_method, {messages, true, grpc::Status::OK});
    const int cancelled = m_peer.cancelled(k_method);
    const GrpcStreamOutcome out = read(std::chrono::milliseconds(200));
    ASSERT_TRUE(out.failed());
    EXPECT_EQ(out.failure, "no message of TestStream within 0.2 s");
    EXPECT_EQ(out.status.error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_EQ(out.messages, messages.size());
    EXPECT_TRUE(test::waitUntil([&] { return m_peer.open(k_method) == 0; }));
    EXPECT_EQ(m_peer.cancelled(k_method), cancelled + 1);
  }
}

// The owner cancels from another thread while the peer holds the stream open:
// the read returns with status CANCELLED and no failure of its own.
TEST_F(GrpcServerStreamRead, TheOwnerEndsTheStreamThroughItsContext) {
  m_peer.setStream(k_method, {{message("one")}, true, grpc::Status::OK});
  grpc::ClientContext context;
  std::atomic<bool> done{false};
  std::thread owner([&] {
    // Cancels once the peer has the call open; again until the read is over, in case
    // the first cancellation came before the call started.
    while (!done.load()) {
      if (m_peer.open(k_method) == 1) context.TryCancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const GrpcStreamOutcome out = read(k_patient, &context);
  done = true;
  owner.join();
  EXPECT_FALSE(out.failed()) << out.failure;
  EXPECT_EQ(out.status.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(test::waitUntil([&] { return m_peer.open(k_method) == 0; }));
}

// Nobody listens at the address: the stream ends with the channel's status.
TEST(GrpcServerStreamUnreachable, TheStreamEndsWithTheChannelsStatus) {
  // A port of 127.0.0.1 held by a socket that does not listen: connections are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  GrpcCallerService<qzvtest::CallerService> holder("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), k_limit);
  grpc::ClientContext context;
  qzvtest::CallerRequest request;
  qzvtest::CallerReply reply;
  int handed = 0;
  const GrpcStreamOutcome out = readGrpcServerStream(holder.m_channel, k_method, "TestStream", &context, request,
                                                     &reply, k_patient, [&](qzvtest::CallerReply&, std::string*) {
                                                       ++handed;
                                                       return true;
                                                     });
  EXPECT_FALSE(out.failed()) << out.failure;
  EXPECT_EQ(out.status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(handed, 0);
  ::close(fd);
}

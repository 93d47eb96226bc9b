/*
 * Starts real servers on loopback ports in the test process and checks them from the client side,
 * through call statuses and replies, and through the log. Addresses and services are added before
 * the start, because a started server refuses both. The echo service reports either the size of
 * what arrived or a text of a requested size, so the tests can load the two directions separately.
 * The log is process-wide here, so tests clear it just before the step whose lines they look for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QzvGrpcServer.h"
#include "QzvGrpcTest.grpc.pb.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

using qzv::QzvGrpcServer;

namespace {

class EchoImpl final : public qzvtest::EchoService::Service {
  grpc::Status Echo(grpc::ServerContext*, qzvtest::EchoRequest const* req, proto::ReturnValue* reply) override {
    // A positive reply_size asks for that many bytes and the payload is ignored. Zero or less
    // returns the payload's length in decimal, so "abc" is answered with "3".
    if (req->reply_size() > 0) {
      reply->set_error_msg(std::string(static_cast<std::size_t>(req->reply_size()), 'r'));
    } else {
      reply->set_error_msg(std::to_string(req->payload().size()));
    }
    return qzv::_QzvGrpcServerOKHandler(reply);
  }
};

// Each call looks up a port anew, so a test that needs one endpoint twice keeps the string.
std::string loopback() { return "127.0.0.1:" + std::to_string(qzv::test::freeLoopbackPort()); }

grpc::Status call(std::string const& addr, qzvtest::EchoRequest const& req, proto::ReturnValue* reply) {
  grpc::ChannelArguments args;
  // -1 lifts the client's own limits, so a refusal for size comes from the server.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  auto channel = grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args);
  auto stub = qzvtest::EchoService::NewStub(channel);
  grpc::ClientContext ctx;
  // The deadline turns a server that never answers into a failed call instead of a hung test.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  return stub->Echo(&ctx, req, reply);
}

}  // namespace

TEST(GrpcServer, ServesRegisteredServiceOnEveryAddress) {
  QzvGrpcServer server;
  EchoImpl echo;
  std::string a1 = loopback(), a2 = loopback();
  ASSERT_EQ(server.addListeningPort(a1), QZV_OK);
  ASSERT_EQ(server.addListeningPort(a2), QZV_OK);
  ASSERT_EQ(server.registerService(&echo), QZV_OK);
  EXPECT_EQ(server.getNumServices(), 1);
  qzv::test::clearLog();
  ASSERT_EQ(server.start(false), QZV_OK);
  EXPECT_TRUE(qzv::test::logContains("gRPC server listening on: [" + a1 + "]"));
  EXPECT_TRUE(qzv::test::logContains("gRPC server listening on: [" + a2 + "]"));
  // Larger than gRPC's default 4 MiB limit, in both directions.
  qzvtest::EchoRequest req;
  req.set_payload(std::string(8 << 20, 'p'));
  // With reply_size set, the reply says nothing about the payload; that the 8388608 bytes got in
  // shows only in the OK status.
  req.set_reply_size(8 << 20);
  for (auto const& a : {a1, a2}) {
    proto::ReturnValue reply;
    grpc::Status st = call(a, req, &reply);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(reply.error_code(), QZV_OK);
    EXPECT_EQ(reply.error_msg().size(), static_cast<std::size_t>(8 << 20));
  }
  // Configuration is closed once started.
  EchoImpl other;
  qzv::test::clearLog();
  EXPECT_EQ(server.addListeningPort(loopback()), QZV_FAULT);
  EXPECT_EQ(server.registerService(&other), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("cannot add a new addr after gRPC is started"));
  EXPECT_TRUE(qzv::test::logContains("cannot register a new service after gRPC is started"));
  // Still 1: the refused service was not counted.
  EXPECT_EQ(server.getNumServices(), 1);
  EXPECT_EQ(server.shutdown(), QZV_OK);
}

// A request beyond the largest that a service of helmsman takes fails with
// RESOURCE_EXHAUSTED and the reason; the server goes on serving.
TEST(GrpcServer, RequestsBeyondTheLimitAreRefused) {
  QzvGrpcServer server;
  EchoImpl echo;
  std::string const addr = loopback();
  ASSERT_EQ(server.addListeningPort(addr), QZV_OK);
  ASSERT_EQ(server.registerService(&echo), QZV_OK);
  ASSERT_EQ(server.start(false), QZV_OK);
  qzvtest::EchoRequest req;
  // The payload alone has the limit's size, so its tag and length prefix push the serialized
  // request over it.
  req.set_payload(std::string(static_cast<std::size_t>(qzv::k_grpcMaxReceiveMessageSize), 'p'));
  proto::ReturnValue reply;
  grpc::Status st = call(addr, req, &reply);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << st.error_message();
  EXPECT_NE(st.error_message().find("larger than max"), std::string::npos) << st.error_message();
  req.set_payload(std::string(1 << 20, 'p'));
  st = call(addr, req, &reply);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.error_msg(), std::to_string(1 << 20));
  EXPECT_EQ(server.shutdown(), QZV_OK);
}

TEST(GrpcServer, NullServiceAndBadAddress) {
  QzvGrpcServer server;
  qzv::test::clearLog();
  EXPECT_EQ(server.registerService(nullptr), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("invalid input param"));
  EXPECT_EQ(server.shutdown(), QZV_OK);  // no server yet
  // The malformed address is accepted here and fails only at the start, which is where addresses
  // are bound.
  ASSERT_EQ(server.addListeningPort("256.1.1.1:notaport"), QZV_OK);
  EXPECT_EQ(server.start(false), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("Failed to create gRPC server"));
  EXPECT_EQ(server.addListeningPort(loopback()), QZV_FAULT);  // started, though serverless
}

// A second server on the endpoint of a running one does not share it (two
// controllers would split the clients between them): it fails and names the endpoint.
TEST(GrpcServer, ASecondServerOnATakenEndpointFailsAndSaysWhere) {
  const std::string addr = loopback();
  EchoImpl echo1, echo2;
  QzvGrpcServer first;
  ASSERT_EQ(first.addListeningPort(addr), QZV_OK);
  ASSERT_EQ(first.registerService(&echo1), QZV_OK);
  ASSERT_EQ(first.start(false), QZV_OK);
  QzvGrpcServer second;
  ASSERT_EQ(second.addListeningPort(addr), QZV_OK);
  ASSERT_EQ(second.registerService(&echo2), QZV_OK);
  qzv::test::clearLog();
  // gRPC enables SO_REUSEPORT by default on Linux, where a second bind to the port could succeed,
  // so this failure cannot be taken for granted.
  EXPECT_EQ(second.start(false), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("cannot listen on [" + addr + "]"));
  EXPECT_TRUE(qzv::test::logContains("another instance"));
  EXPECT_EQ(first.shutdown(), QZV_OK);
}

TEST(GrpcServer, BlockingStartReturnsAfterShutdown) {
  QzvGrpcServer server;
  EchoImpl echo;
  std::string addr = loopback();
  ASSERT_EQ(server.addListeningPort(addr), QZV_OK);
  ASSERT_EQ(server.registerService(&echo), QZV_OK);
  std::atomic<bool> returned{false};
  // Starts as a fault so that only the value returned by start can satisfy the last check. It
  // needs no atomic: it is read after the join.
  QzvSt result = QZV_FAULT;
  std::thread runner([&] {
    result = server.start(true);
    returned.store(true);
  });
  proto::ReturnValue reply;
  qzvtest::EchoRequest req;
  req.set_payload("abc");
  // start(true) does not return while serving, so readiness is found by repeating the call until
  // one succeeds.
  ASSERT_TRUE(qzv::test::waitUntil([&] { return call(addr, req, &reply).ok(); }));
  EXPECT_EQ(reply.error_msg(), "3");
  EXPECT_FALSE(returned.load());
  // The cast is needed because a system clock with finer ticks does not convert implicitly to
  // microseconds.
  EXPECT_EQ(server.shutdown(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() +
                                                                                   std::chrono::seconds(1))),
            QZV_OK);
  // Joining before the shutdown would wait forever, as the runner is still inside start.
  runner.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(result, QZV_OK);
}

TEST(GrpcServer, OkHandlerKeepsMessage) {
  proto::ReturnValue r;
  r.set_error_msg("kept");
  EXPECT_TRUE(qzv::_QzvGrpcServerOKHandler(&r).ok());
  // The literal pins the number clients receive; a comparison with QZV_OK would still pass if that
  // constant were renumbered.
  EXPECT_EQ(r.error_code(), 1);
  EXPECT_EQ(r.error_msg(), "kept");
}

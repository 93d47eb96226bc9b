// Message-size limits of the gRPC server at their exact boundaries: requests
// up to k_grpcMaxReceiveMessageSize, replies up to k_grpcMaxMessageSize
// (256 MiB). Needs about 2 GiB of memory and several seconds.
#include <gtest/gtest.h>

#include "QzvGrpcServer.h"
#include "QzvGrpcTest.grpc.pb.h"
#include "QzvTestTmp.h"

namespace {

class EchoImpl final : public qzvtest::EchoService::Service {
  grpc::Status Echo(grpc::ServerContext*, qzvtest::EchoRequest const* req, proto::ReturnValue* reply) override {
    reply->set_error_msg(std::string(static_cast<std::size_t>(req->reply_size()), 'r'));
    return qzv::_QzvGrpcServerOKHandler(reply);
  }
};

// Serialized reply: 2 bytes of error_code, then the text with a 1-byte tag and a 4-byte length.
constexpr std::size_t k_limit = static_cast<std::size_t>(qzv::k_grpcMaxMessageSize);
constexpr std::size_t k_requestLimit = static_cast<std::size_t>(qzv::k_grpcMaxReceiveMessageSize);

}  // namespace

TEST(GrpcServerSlow, ExactLimitAcceptedLargerRefused) {
  qzv::QzvGrpcServer server;
  EchoImpl echo;
  std::string addr = "127.0.0.1:" + std::to_string(qzv::test::freeLoopbackPort());
  ASSERT_EQ(server.addListeningPort(addr), QZV_OK);
  ASSERT_EQ(server.registerService(&echo), QZV_OK);
  ASSERT_EQ(server.start(false), QZV_OK);
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  auto stub = qzvtest::EchoService::NewStub(grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args));
  struct Case {
    std::int64_t requestExtra, replyExtra;
    bool ok;
  } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
  for (auto const& c : cases) {
    qzvtest::EchoRequest req;
    req.set_reply_size(static_cast<std::int32_t>(k_limit - 7 + static_cast<std::size_t>(c.replyExtra)));
    std::size_t want = k_requestLimit + static_cast<std::size_t>(c.requestExtra);
    req.set_payload(std::string(want - req.ByteSizeLong() - 6, 'p'));
    // Adjust for the length prefix of the payload.
    std::size_t have = req.ByteSizeLong();
    req.mutable_payload()->resize(req.payload().size() + want - have);
    ASSERT_EQ(req.ByteSizeLong(), k_requestLimit + static_cast<std::size_t>(c.requestExtra));
    proto::ReturnValue reply;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(120));
    grpc::Status st = stub->Echo(&ctx, req, &reply);
    EXPECT_EQ(st.ok(), c.ok) << c.requestExtra << "/" << c.replyExtra << ": " << st.error_message();
    if (c.ok) {
      EXPECT_EQ(reply.ByteSizeLong(), k_limit);
    }
  }
  EXPECT_EQ(server.shutdown(), QZV_OK);
}

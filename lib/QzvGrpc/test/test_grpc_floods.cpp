// HTTP/2 floods against the server, from raw sockets on 127.0.0.1: the server's
// resident memory is to stay within k_floodBoundKiB above idle.
//
// Disabled: the gRPC of this system (1.51) bounds neither the call floods nor the
// header block of ever more headers, and no setting it has (concurrent streams, header
// list size, connection age, the memory quota) changes that: its memory grows past
// 1 GiB within seconds (docs/helmsman.md, "What a peer can exhaust"). The block with
// an endless value stays near the bound (the memory quota ends such connections).
// Run them with --gtest_also_run_disabled_tests, e.g. against a newer gRPC; each
// flood stops once the growth reaches its cap.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <functional>

#include "QzvGrpcServer.h"
#include "QzvGrpcTest.grpc.pb.h"
#include "QzvHttp2Flood.h"
#include "QzvTestTmp.h"

namespace {

using namespace qzv::test;

class EchoImpl final : public qzvtest::EchoService::Service {
  grpc::Status Echo(grpc::ServerContext*, qzvtest::EchoRequest const* req, proto::ReturnValue* reply) override {
    reply->set_error_msg(std::to_string(req->payload().size()));
    return qzv::_QzvGrpcServerOKHandler(reply);
  }
};

constexpr char k_echo[] = "/qzvtest.EchoService/Echo";
constexpr std::int64_t k_floodBoundKiB = 100 << 10;

struct Flood {
  char const* what;
  std::function<FloodResult(FloodLimits const&)> run;
};

Flood const k_floods[] = {
    {"rapid reset: 200000 calls, each reset at once, on one connection",
     [](FloodLimits const& l) { return callFlood(l, k_echo, CallFlood::RapidReset, 200000); }},
    {"200000 calls left open on one connection",
     [](FloodLimits const& l) { return callFlood(l, k_echo, CallFlood::LeftOpen, 200000); }},
    {"header blocks of ever more small headers, 64 MiB on each of 20 connections",
     [](FloodLimits const& l) { return headerBlockFlood(l, k_echo, HeaderFlood::ManyHeaders, 20, 64ull << 20); }},
    {"header blocks with a value that never ends, 64 MiB on each of 20 connections",
     [](FloodLimits const& l) { return headerBlockFlood(l, k_echo, HeaderFlood::EndlessValue, 20, 64ull << 20); }},
};

}  // namespace

TEST(GrpcServerFlood, DISABLED_FloodsStayWithinTheBoundAboveIdle) {
  for (Flood const& f : k_floods) {
    SCOPED_TRACE(f.what);
    EchoImpl echo;
    FloodResult r;
    {
      qzv::QzvGrpcServer server;
      FloodLimits lim;
      lim.port = freeLoopbackPort();
      lim.watch = getpid();
      lim.capKiB = 4 * k_floodBoundKiB;  // enough to show a flood unbounded
      ASSERT_EQ(server.addListeningPort("127.0.0.1:" + std::to_string(lim.port)), QZV_OK);
      ASSERT_EQ(server.registerService(&echo), QZV_OK);
      ASSERT_EQ(server.start(false), QZV_OK);
      malloc_trim(0);  // what earlier rows freed is not counted as idle memory reused
      r = f.run(lim);
      EXPECT_EQ(server.shutdown(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now())),
                QZV_OK);
    }
    ASSERT_TRUE(r.error.empty()) << r.text();
    EXPECT_LE(r.peakGrowthKiB, k_floodBoundKiB) << r.text();
  }
}

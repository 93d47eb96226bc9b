// Round trip of operator rpcs from a local client over 127.0.0.1: a state
// query (the external plan index list), a plan command (the velocity scale)
// and a variable list in user units. Reports p50 and p99 in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "CQzvDatabase.h"
#include "CRobot.h"
#include "CommUISyncgRPCServiceImpl.h"
#include "HelmsmanApp.h"
#include "QzvEventQueue.h"
#include "QzvGrpcServer.h"
#include "QzvPosixThread.h"
#include "QzvTestTmp.h"

#include "QzvPrimitiveBaseRegistrations.h"
#include "QzvPrimitivesIndustrialMotionRegistrations.h"
#include "QzvPrimitivesRegistrations.h"
#include "QzvPrimitivesWorkflowRegistrations.h"

namespace {
using namespace qzv;
namespace pb = proto_robotcmd_fromui;

// Holds everything one benchmark run needs: the database, robot, service, server, client stub and
// the thread that plays the control cycle. Setup can stop half way with ok left false, so the
// destructor has to cope with a missing service and a thread that was never started.
struct Rig {
  Rig() {
    PosixThread::setRealtimeEnabled(false);
    root = test::makeTempDir("operator_bench") + "/";
    std::filesystem::copy(QZV_SAMPLE_CONFIG_DIR, root, std::filesystem::copy_options::recursive);
    db = CQzvDatabase::getInstance();
    // The robot is initialised only if the database loaded, because && stops at the first failure.
    ok = loadDatabase(*db, root + "specs/", "simulatedCell.xml") == QZV_OK && robot.init(db, &events) == QZV_OK;
    if (!ok) return;
    service = std::make_unique<CommUISyncgRPCServiceImpl>(&robot);
    const std::string addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    ok = server.addListeningPort(addr) == QZV_OK && server.registerService(service.get()) == QZV_OK &&
         server.start(false) == QZV_OK;
    stub = pb::comm_UI_Service::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
    // The mailbox part of the control cycle, every 0.5 ms: the rpcs that hand their work
    // to the control thread (the variable list's copy of the values) are answered.
    control = std::thread([this] {
      while (!stop.load()) {
        (void)robot.getPtSystem()->serviceRequests(robot.stateSet());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~Rig() {
    // The thread uses the robot, so it is stopped and joined first. Destroying a std::thread that
    // is still joinable would end the process.
    stop.store(true);
    if (control.joinable()) control.join();
    (void)server.shutdown();
    // The server was given a raw pointer to the service, so the service goes only after the
    // shutdown.
    service.reset();
    CQzvDatabase::destroyInstance();
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::filesystem::remove_all(root, ec);
  }
  std::string root;
  CQzvDatabase* db = nullptr;
  QzvEventQueue events;
  CRobot robot;
  std::unique_ptr<CommUISyncgRPCServiceImpl> service;
  QzvGrpcServer server;
  std::unique_ptr<pb::comm_UI_Service::Stub> stub;
  std::atomic<bool> stop{false};
  std::thread control;
  bool ok = false;
};

// Builds a new rig outside the timed loop, so setup costs are in neither the framework's time nor
// the samples. The callable returns false to end the run with an error.
template <class Fn>
void roundTrip(benchmark::State& state, Fn&& call) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("rig setup failed");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!call(*rig.stub)) {
      state.SkipWithError("rpc failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  // Without samples the percentile indexes below would be out of range, as size() - 1 wraps around
  // at zero.
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  // With 200 sorted samples the index is 200 * 99 / 100 = 198, the second largest; with 100 it is
  // 99, the largest.
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_StateQuery(benchmark::State& state) {
  roundTrip(state, [](pb::comm_UI_Service::Stub& stub) {
    grpc::ClientContext ctx;
    pb::ExternalPlanIndexDataList rep;
    return stub.getExternalPlanIndexList(&ctx, google::protobuf::Empty(), &rep).ok();
  });
}
BENCHMARK(BM_StateQuery)->Unit(benchmark::kMicrosecond);

void BM_PlanCommand(benchmark::State& state) {
  roundTrip(state, [](pb::comm_UI_Service::Stub& stub) {
    grpc::ClientContext ctx;
    pb::setPlanVelocityScaleRequest q;
    q.set_velocity_scale(50);
    pb::setPlanVelocityScaleResponse rep;
    // A command the service refuses also ends the run, so refusals are not timed as successes.
    return stub.setPlanVelocityScale(&ctx, q, &rep).ok() && rep.result();
  });
}
BENCHMARK(BM_PlanCommand)->Unit(benchmark::kMicrosecond);

// The values are copied by the control thread, which sleeps 0.5 ms between polls, so the latency
// includes the wait for the next poll.
void BM_GlobalVarList(benchmark::State& state) {
  roundTrip(state, [](pb::comm_UI_Service::Stub& stub) {
    grpc::ClientContext ctx;
    pb::variableList rep;
    return stub.getGlobalVarList(&ctx, google::protobuf::Empty(), &rep).ok();
  });
}
BENCHMARK(BM_GlobalVarList)->Unit(benchmark::kMicrosecond);

}  // namespace


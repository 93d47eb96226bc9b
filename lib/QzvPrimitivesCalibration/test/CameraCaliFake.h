#pragma once
// The vision/AI computer's camera calibration service as the camera calibration
// tests play it, on 127.0.0.1: it answers enter, trigger, getResult and exit,
// notes every call in order and every break of the dialogue's rules (in
// `violations`), and can hold the first trigger or getResult, or every enter or exit, until released. A dialogue is
// enter, its triggers and getResult, then exit, which ends it as a real service
// ends it: trigger, getResult or exit outside a dialogue and enter inside one
// are breaks (a visit without feedback sends exit alone: `exitAlone`). The second
// service of the schema notes any call as a violation (helmsman never calls it).
//
//   calitest::FakeCaliPeer peer;        // listening on a free loopback port
//   ASSERT_TRUE(peer.ok());
//   pt.useAiAddress(peer.addr);         // after the macro's init
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "AICmdCaliCamera.grpc.pb.h"
#include "QzvFrame.h"
#include "QzvGrpcServer.h"
#include "QzvProtoPose.h"
#include "QzvTestTmp.h"

namespace qzv::calitest {

using namespace proto_ai_cmds;

/// The vision/AI computer's side: checks the order of the calls it gets.
class FakeCaliServer final : public proto_ai_cmds::CaliCamera::Service {
public:
  // What to answer.
  State enterReply = OK;
  int refuseTrigger = 0;  // cur_index refused (0: none)
  State refusal = FAULT;
  bool failTrigger = false;  // answer every trigger with an error status
  bool holdTrigger = false;  // keep the first trigger waiting until released (or cancelled)
  State heldReply = OK;      // the answer to the held trigger
  bool holdGetResult = false;  // keep the first getResult waiting until released (or cancelled)
  // Each enter opens a new dialogue and exit ends none: the clients of several
  // macros share the peer, and one's exit may come inside another's dialogue.
  bool dialoguePerEnter = false;
  int enterDelayMs = 0;           // enter takes this long to reach the service's dialogue
  bool holdEnter = false;         // keep every enter from the dialogue until released; a cancelled one never reaches it
  int exitDelayMs = 0;            // exit takes this long to reach the service's dialogue
  bool exitAlone = false;         // an exit outside a dialogue is no break (the visit sends exit alone)
  bool holdExit = false;          // keep every exit unanswered until released; a cancelled one is not noted
  std::string resultCamera;  // empty: the camera of enter
  QzvFrame resultPose;
  bool rawQuat = false;  // answer resultQuat as the pose's quaternion, as it is
  proto::Quarternion resultQuat;

  grpc::Status enter(grpc::ServerContext* ctx, const CaliCameraInitInfo* req, ReturnValue* reply) override {
    if (enterDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(enterDelayMs));
    std::unique_lock<std::mutex> lk(m);
    if (holdEnter) {
      enterHeld = true;
      heldCv.notify_all();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (holdEnter && !ctx->IsCancelled() && std::chrono::steady_clock::now() < end) {
        heldCv.wait_for(lk, std::chrono::milliseconds(5));
      }
      if (ctx->IsCancelled()) {
        enterCancelled = true;
        return grpc::Status(grpc::StatusCode::CANCELLED, "enter cancelled");
      }
    }
    calls.push_back("enter");
    if (entered && !dialoguePerEnter) violations.push_back("enter inside a dialogue");
    entered = true;
    lastIndex = 0;
    info = *req;
    if (req->total_count() < 1) violations.push_back("total_count < 1");
    reply->set_return_value(enterReply);
    return grpc::Status::OK;
  }
  grpc::Status trigger(grpc::ServerContext* ctx, const CaliCameraRequest* req, ReturnValue* reply) override {
    {
      std::lock_guard<std::mutex> lk(m);
      calls.push_back("trigger");
      if (!entered) violations.push_back("trigger outside a dialogue");
      if (req->cur_index() != lastIndex + 1) violations.push_back("cur_index " + std::to_string(req->cur_index()));
      if (req->total_count() != info.total_count()) violations.push_back("total_count changed");
      if (req->cur_index() > info.total_count()) violations.push_back("cur_index beyond total_count");
      if (!req->has_cam_rgb_pose() || !req->has_end_link_pose() || !req->has_tcp_pose()) {
        violations.push_back("pose missing");
      }
      if (!req->image().empty() || req->has_camera_model()) violations.push_back("image or camera model sent");
      lastIndex = req->cur_index();
      tcpPoses.push_back(req->tcp_pose());
    }
    bool hold = false;
    {
      std::lock_guard<std::mutex> lk(m);
      hold = holdTrigger && !held;
      held = held || hold;
    }
    if (hold) {
      std::unique_lock<std::mutex> lk(m);
      heldCv.notify_all();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (holdTrigger && !ctx->IsCancelled() && std::chrono::steady_clock::now() < end) {
        heldCv.wait_for(lk, std::chrono::milliseconds(5));
      }
      heldCancelled = ctx->IsCancelled();
      reply->set_return_value(heldReply);
      return grpc::Status::OK;
    }
    if (failTrigger) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "camera busy");
    reply->set_return_value(req->cur_index() == refuseTrigger ? refusal : OK);
    return grpc::Status::OK;
  }
  grpc::Status getResult(grpc::ServerContext* ctx, const google::protobuf::Empty*, CaliCameraResult* reply) override {
    std::unique_lock<std::mutex> lk(m);
    calls.push_back("getResult");
    if (!entered) violations.push_back("getResult outside a dialogue");
    if (lastIndex != info.total_count()) violations.push_back("getResult after " + std::to_string(lastIndex));
    if (holdGetResult && !held) {
      held = true;
      heldCv.notify_all();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (holdGetResult && !ctx->IsCancelled() && std::chrono::steady_clock::now() < end) {
        heldCv.wait_for(lk, std::chrono::milliseconds(5));
      }
      heldCancelled = ctx->IsCancelled();
    }
    reply->set_type(info.type());
    reply->set_camera_id(resultCamera.empty() ? info.camera_id() : resultCamera);
    reply->set_parent_link_name("world");
    _QzvFrameToProtoPose(resultPose, reply->mutable_pose_in_link());
    if (rawQuat) *reply->mutable_pose_in_link()->mutable_quat() = resultQuat;
    return grpc::Status::OK;
  }
  grpc::Status exit(grpc::ServerContext* ctx, const google::protobuf::Empty*, ReturnValue* reply) override {
    if (exitDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(exitDelayMs));
    std::unique_lock<std::mutex> lk(m);
    if (holdExit) {
      exitHeld = true;
      heldCv.notify_all();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (holdExit && !ctx->IsCancelled() && std::chrono::steady_clock::now() < end) {
        heldCv.wait_for(lk, std::chrono::milliseconds(5));
      }
      if (ctx->IsCancelled()) {
        exitCancelled = true;
        return grpc::Status(grpc::StatusCode::CANCELLED, "exit cancelled");
      }
    }
    calls.push_back("exit");
    if (!dialoguePerEnter) {
      if (!entered && !exitAlone) violations.push_back("exit outside a dialogue");
      entered = false;  // the dialogue ends here (the next enter starts its count again)
    }
    reply->set_return_value(OK);
    return grpc::Status::OK;
  }
  grpc::Status sendResult(grpc::ServerContext*, const CaliCameraResult*, ReturnValue*) override {
    std::lock_guard<std::mutex> lk(m);
    violations.push_back("sendResult called");
    return grpc::Status::OK;
  }
  void release() {
    std::lock_guard<std::mutex> lk(m);
    holdTrigger = false;
    holdGetResult = false;
    holdEnter = false;
    holdExit = false;
    heldCv.notify_all();
  }

  std::mutex m;
  std::condition_variable heldCv;
  bool held = false;
  bool heldCancelled = false;  // the held trigger or getResult was cancelled by the client
  bool enterHeld = false;       // an enter is (or was) held
  bool enterCancelled = false;  // a held enter was cancelled by the client
  bool exitHeld = false;        // an exit is (or was) held
  bool exitCancelled = false;   // a held exit was cancelled by the client
  std::vector<std::string> calls;
  std::vector<std::string> violations;
  std::vector<proto::Pose> tcpPoses;
  CaliCameraInitInfo info;
  bool entered = false;
  int lastIndex = 0;
};

/// The second service of the schema: helmsman never calls it.
class FakeCaliServerV2 final : public proto_ai_cmds::CaliCamera_v2::Service {
public:
  explicit FakeCaliServerV2(FakeCaliServer& main) : m_main(main) {}
  grpc::Status exit(grpc::ServerContext*, const google::protobuf::Empty*, ReturnValue*) override { return note(); }
  grpc::Status trigger(grpc::ServerContext*, const CaliCameraRequest*, CaliCameraInternalResult*) override {
    return note();
  }
  grpc::Status getResult(grpc::ServerContext*, const GetResultRequest*, CaliCamera_v2Result*) override {
    return note();
  }
  grpc::Status updateCalibrationSetting(grpc::ServerContext*, const CaliConfigInfo*, ReturnValue*) override {
    return note();
  }

private:
  grpc::Status note() {
    std::lock_guard<std::mutex> lk(m_main.m);
    m_main.violations.push_back("CaliCamera_v2 called");
    return grpc::Status::OK;
  }
  FakeCaliServer& m_main;
};

/// Both services on a server of their own at 127.0.0.1:<a free port>.
struct FakeCaliPeer {
  FakeCaliServer fake;
  FakeCaliServerV2 fakeV2{fake};
  QzvGrpcServer server;
  std::string addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  bool started = server.addListeningPort(addr) == QZV_OK && server.registerService(&fake) == QZV_OK &&
                 server.registerService(&fakeV2) == QZV_OK && server.start(false) == QZV_OK;
  bool ok() const { return started; }
  ~FakeCaliPeer() {
    fake.release();
    (void)server.shutdown();
  }
};

}  // namespace qzv::calitest

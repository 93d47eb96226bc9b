#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <condition_variable>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "CommAIRPCClient.h"
#include "HostileQuaternions.h"
#include "ParamSet.h"
#include "QzvCycleGuard.h"
#include "QzvGrpcServer.h"
#include "QzvPosixThread.h"
#include "QzvRawGrpcPeer.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

// The vision/AI computer, on 127.0.0.1.
class FakeAI final : public proto_ai_cmds::Detect::Service, public proto_map_source::MapSrcService::Service {
public:
  std::mutex mutex;
  std::vector<proto_ai_cmds::DetectRequest> requests;  // detect and detectStream
  proto::ProtoAIStateData reply;
  std::atomic<int> detectDelayMs{0};  // -1: never answers (until the deadline)
  std::atomic<int> stopCalls{0}, startCalls{0}, shutdownCalls{0}, streamsCancelled{0}, streamsOpen{0};
  std::string startMode;

  grpc::Status detect(grpc::ServerContext* ctx, proto_ai_cmds::DetectRequest const* req,
                      proto::ProtoAIStateData* rep) override {
    {
      std::lock_guard<std::mutex> lk(mutex);
      requests.push_back(*req);
      *rep = reply;
    }
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(detectDelayMs.load());
    while (detectDelayMs.load() < 0 || std::chrono::steady_clock::now() < end) {
      if (ctx->IsCancelled()) return grpc::Status::CANCELLED;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return grpc::Status::OK;
  }
  grpc::Status detectStream(grpc::ServerContext* ctx, proto_ai_cmds::DetectRequest const* req,
                            grpc::ServerWriter<proto::ProtoAIStateData>* writer) override {
    int const stopsAtStart = stopCalls.load();
    proto::ProtoAIStateData msg;
    {
      std::lock_guard<std::mutex> lk(mutex);
      requests.push_back(*req);
      msg = reply;
    }
    ++streamsOpen;
    // Streams until stopDetect is called or the client cancels.
    while (stopCalls.load() == stopsAtStart) {
      if (ctx->IsCancelled()) {
        ++streamsCancelled;
        --streamsOpen;
        return grpc::Status::CANCELLED;
      }
      writer->Write(msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    --streamsOpen;
    return grpc::Status::OK;
  }
  grpc::Status stopDetect(grpc::ServerContext*, google::protobuf::Empty const*, google::protobuf::Empty*) override {
    ++stopCalls;
    return grpc::Status::OK;
  }
  grpc::Status start(grpc::ServerContext*, proto_map_source::WorkingMode const* mode, google::protobuf::Empty*) override {
    std::lock_guard<std::mutex> lk(mutex);
    startMode = mode->name();
    ++startCalls;
    return grpc::Status::OK;
  }
  grpc::Status shutdown(grpc::ServerContext*, google::protobuf::Empty const*, google::protobuf::Empty*) override {
    ++shutdownCalls;
    return grpc::Status::OK;
  }
  proto_ai_cmds::DetectRequest lastRequest() {
    std::lock_guard<std::mutex> lk(mutex);
    return requests.empty() ? proto_ai_cmds::DetectRequest() : requests.back();
  }
  std::size_t requestCount() {
    std::lock_guard<std::mutex> lk(mutex);
    return requests.size();
  }
};

proto::ProtoAIStateData makeReply(int state, std::string const& name, int objects) {
  proto::ProtoAIStateData r;
  r.set_ai_state(state);
  auto* meta = r.add_recv_meta_data();
  meta->set_recv_obj_name(name);
  for (int i = 0; i < objects; ++i) meta->add_obj_meta_data()->set_valid(true);
  r.set_camera_id(1);
  auto* cam = r.mutable_camera_model();
  cam->set_width(640);
  cam->set_height(480);
  cam->set_ppx(320.0f);
  cam->set_ppy(240.0f);
  cam->set_fx(615.5f);
  cam->set_fy(615.0f);
  cam->set_depth_scale(0.001f);
  return r;
}

// Wire forms made as bytes: a varint, a length-delimited field, a run of copies.
void appendVarint(std::string& s, std::uint64_t v) {
  for (; v >= 0x80; v >>= 7) s.push_back(static_cast<char>(v | 0x80));
  s.push_back(static_cast<char>(v));
}
void appendField(std::string& s, int number, std::string const& payload) {
  appendVarint(s, static_cast<std::uint64_t>(number) << 3 | 2);
  appendVarint(s, payload.size());
  s += payload;
}
std::string times(std::size_t n, std::string const& bytes) {
  std::string s;
  s.reserve(n * bytes.size());
  for (std::size_t i = 0; i < n; ++i) s += bytes;
  return s;
}
std::string field(int number, std::string const& payload) {
  std::string s;
  appendField(s, number, payload);
  return s;
}
// A reply of one entry "cup" with one object made of objectBytes.
std::string replyWithObject(std::string const& objectBytes) {
  return std::string("\x08\x04", 2) + field(2, field(1, "cup") + field(3, objectBytes));
}
// 16 MiB of empty groups of field 15, which no message of a reply has, and the
// same of object names sent as varints: each a record of its own when parsed.
std::string const& unknownGroups16MiB() {
  static std::string const bytes = times(8u << 20, std::string("\x7b\x7c", 2));
  return bytes;
}
std::string const& namesAsVarints16MiB() {
  static std::string const bytes = times(8u << 20, std::string("\x10\x00", 2));
  return bytes;
}
constexpr char const* k_unknownRefusal = "AI reply refused: more than 65536 unknown fields";

class AIClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    PosixThread::setRealtimeEnabled(false);
    (void)Singleton<TaskPool>::instance()->start(3, 0, 20);
  }
  void SetUp() override {
    for (auto const& [type, name] : std::vector<std::pair<ParamType, std::string>>{
             {ParamType::INT, "timeIndex"}, {ParamType::STRING, "command"}, {ParamType::BOOL, "enableStream"},
             {ParamType::STRING, "cameraId"}, {ParamType::INT, "AICoordinate"}, {ParamType::INT, "objectNum"},
             {ParamType::STRING, "objectName"}, {ParamType::STRING, "custom"}, {ParamType::BOOL, "waitForReady"},
             {ParamType::INT, "waitTimeout"}}) {
      ASSERT_EQ(m_cmd.addParams(type, name), QZV_OK);
    }
    for (auto const& [type, name] : std::vector<std::pair<ParamType, std::string>>{
             {ParamType::STRING, "aiState"}, {ParamType::INT, "revSnapshotIndex"},
             {ParamType::ARRAY_STRING, "objectNameList"}, {ParamType::INT, "objectCategoryNumInMap"},
             {ParamType::INT, "objectNumInMap"}}) {
      ASSERT_EQ(m_state.addParams(type, name), QZV_OK);
    }
    set("timeIndex", 0);
    set("enableStream", false);
    set("cameraId", std::string("CAMID_1"));
    set("AICoordinate", 2);
    set("objectNum", 3);
    set("objectName", std::string("cup"));
    set("custom", std::string("free text"));
    set("waitTimeout", 5);
    for (int i = 0; i < 3; ++i) {
      QzvFrame f;
      f.m_pos = Eigen::Vector3d(0.1 * (i + 1), 0.2, 0.3);
      m_camPoses.push_back(f);
    }
    m_tcp.m_pos = Eigen::Vector3d(0.5, -0.1, 0.4);
    m_wrench = {1, 2, 3, 4, 5, 6};
    m_addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    ASSERT_EQ(m_server.addListeningPort(m_addr), QZV_OK);
    ASSERT_EQ(m_server.registerService(static_cast<proto_ai_cmds::Detect::Service*>(&m_ai)), QZV_OK);
    ASSERT_EQ(m_server.registerService(static_cast<proto_map_source::MapSrcService::Service*>(&m_ai)), QZV_OK);
    ASSERT_EQ(m_server.start(false), QZV_OK);
    m_client = makeClient(m_addr);
  }
  void TearDown() override {
    m_client.reset();
    (void)m_server.shutdown();
  }
  std::unique_ptr<CommAIRPCClient> makeClient(std::string const& addr) {
    auto c = std::make_unique<CommAIRPCClient>(addr);
    AIDatabaseView v;
    v.aiCmdSet = &m_cmd;
    v.aiStateSet = &m_state;
    v.objPool = &m_pool;
    v.cameraIntr = &m_intr;
    v.cameraIntrMutex = &m_intrMutex;
    v.rgbCameraPoses = &m_camPoses;
    v.tcpPose = &m_tcp;
    v.tcpWrench = &m_wrench;
    EXPECT_EQ(c->init(v), QZV_OK);
    return c;
  }
  template <class T>
  void set(char const* name, T const& v) {
    ASSERT_EQ(m_cmd.setData(name, &v), QZV_OK) << name;
  }
  template <class T>
  T state(char const* name) {
    T v{};
    EXPECT_EQ(m_state.getData(name, &v), QZV_OK) << name;
    return v;
  }
  // A new command, as a primitive issues it.
  QzvSt issue(std::string const& command) {
    set("command", command);
    set("timeIndex", ++m_timeIndex);
    return m_client->processAICmd();
  }

  ParamSet m_cmd, m_state;
  QzvObjPool m_pool;
  CameraIntrParams m_intr;
  std::mutex m_intrMutex;
  std::vector<QzvFrame> m_camPoses;
  QzvFrame m_tcp;
  std::array<double, 6> m_wrench{};
  int m_timeIndex = 0;
  FakeAI m_ai;
  QzvGrpcServer m_server;
  std::string m_addr;
  std::unique_ptr<CommAIRPCClient> m_client;
};

// The owner of a detection stream (a primitive that asks for one at entry and ends it at exit).
struct FakeStreamOwner {
  AIClientTest* test;
  CommAIRPCClient* client;
  QzvSt enter(std::function<QzvSt()> issue) { return issue(); }
  void exit() { client->endDetectStreams(); }
};

std::string dead() { return "127.0.0.1:" + std::to_string(test::freeLoopbackPort()); }

}  // namespace

TEST_F(AIClientTest, DetectionRequestAndPublishedReply) {
  m_ai.reply = makeReply(4, "cup", 2);
  ASSERT_EQ(issue("POSE6D"), QZV_OK);
  auto req = m_ai.lastRequest();
  EXPECT_EQ(req.cmd(), 2);
  ASSERT_EQ(req.obj_info_size(), 1);
  EXPECT_EQ(req.obj_info(0).obj_name(), "cup");
  EXPECT_EQ(req.obj_info(0).obj_num(), 3);
  EXPECT_EQ(req.camera_id(), "CAMID_1");
  EXPECT_EQ(req.coordinate_id(), 2);
  EXPECT_DOUBLE_EQ(req.cam_rgb_pose().pos().x(), 0.2);
  EXPECT_DOUBLE_EQ(req.tcp_pose().pos().x(), 0.5);
  EXPECT_EQ(std::vector<double>(req.tcp_force().data().begin(), req.tcp_force().data().end()),
            (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(req.custom(), "");
  EXPECT_TRUE(req.rgb().empty());
  EXPECT_TRUE(req.depth().empty());
  EXPECT_FALSE(req.has_camera_model());

  EXPECT_EQ(state<std::string>("aiState"), "POSE6D");
  EXPECT_EQ(state<std::vector<std::string>>("objectNameList"), (std::vector<std::string>{"cup[0]", "cup[1]"}));
  EXPECT_EQ(state<int>("objectCategoryNumInMap"), 1);
  EXPECT_EQ(state<int>("objectNumInMap"), 2);
  EXPECT_EQ(state<int>("revSnapshotIndex"), 0);
  EXPECT_EQ(m_intr.width, 640u);
  EXPECT_FLOAT_EQ(m_intr.fx, 615.5f);

  // Repeated detections keep one object entry and six force values.
  ASSERT_EQ(issue("POSE6D"), QZV_OK);
  ASSERT_EQ(issue("CUSTOM"), QZV_OK);
  req = m_ai.lastRequest();
  EXPECT_EQ(req.cmd(), 13);
  EXPECT_EQ(req.custom(), "free text");
  EXPECT_EQ(req.obj_info_size(), 1);
  EXPECT_EQ(req.tcp_force().data_size(), 6);

  // The same time index again: nothing, even with another command.
  std::size_t const calls = m_ai.requestCount();
  set("command", std::string("BBOX"));
  EXPECT_EQ(m_client->processAICmd(), QZV_OK);
  EXPECT_EQ(m_ai.requestCount(), calls);
}

TEST_F(AIClientTest, CommandTable) {
  ASSERT_EQ(issue("pose6d"), QZV_OK);  // not a command name: IDLE, i.e. stopDetect
  EXPECT_EQ(m_ai.stopCalls.load(), 1);
  EXPECT_EQ(m_ai.requestCount(), 0u);

  ASSERT_EQ(issue("SLAM_START"), QZV_OK);
  EXPECT_EQ(m_ai.startMode, "DenseFusion");
  ASSERT_EQ(issue("SLAM_SHUTDOWN"), QZV_OK);
  EXPECT_EQ(m_ai.shutdownCalls.load(), 1);

  set("cameraId", std::string("CAM_X"));
  ASSERT_EQ(issue("BBOX"), QZV_OK);
  EXPECT_EQ(m_ai.lastRequest().camera_id(), "UNKNOWN");
  EXPECT_DOUBLE_EQ(m_ai.lastRequest().cam_rgb_pose().quat().w(), 1.0);  // identity

  ASSERT_EQ(m_pool.updateObjInfo(QzvObjState{"box", 0, 0.0, {QzvObjMetaData{}}}), QZV_OK);
  std::size_t const calls = m_ai.requestCount();
  ASSERT_EQ(issue("CLEAR_POOL"), QZV_OK);
  EXPECT_EQ(m_pool.getObjectIDNum(), 0);
  EXPECT_TRUE(state<std::vector<std::string>>("objectNameList").empty());
  EXPECT_EQ(state<int>("objectNumInMap"), 0);
  EXPECT_EQ(m_ai.requestCount(), calls);

  // A command without a value: the time index is consumed, nothing runs.
  ParamSet fresh;
  ASSERT_EQ(fresh.addParams(ParamType::INT, "timeIndex"), QZV_OK);
  ASSERT_EQ(fresh.addParams(ParamType::STRING, "command"), QZV_OK);
  int idx = 7;
  ASSERT_EQ(fresh.setData("timeIndex", &idx), QZV_OK);
  AIDatabaseView v = m_client->m_db;
  v.aiCmdSet = &fresh;
  ASSERT_EQ(m_client->init(v), QZV_OK);
  EXPECT_EQ(m_client->processAICmd(), QZV_OK);
  EXPECT_EQ(m_client->m_lastTimeIndex, 7);
  EXPECT_EQ(m_ai.requestCount(), calls);
}

TEST_F(AIClientTest, ReplyStatesAndRefusedReplies) {
  ASSERT_EQ(m_pool.updateObjInfo(QzvObjState{"box", 0, 0.0, {QzvObjMetaData{}}}), QZV_OK);
  m_ai.reply = makeReply(7, "cup", 1);  // BBOX: pool untouched, the rest published
  ASSERT_EQ(issue("BBOX"), QZV_OK);
  EXPECT_EQ(state<std::string>("aiState"), "BBOX");
  EXPECT_EQ(state<std::vector<std::string>>("objectNameList"), std::vector<std::string>{"box[0]"});
  EXPECT_EQ(m_intr.width, 640u);

  m_ai.reply = makeReply(1, "cup", 0);
  test::clearLog();
  ASSERT_EQ(issue("POS3D"), QZV_OK);
  EXPECT_EQ(state<std::string>("aiState"), "ERROR");
  EXPECT_TRUE(test::logContains("received error from AIApp"));

  struct Bad {
    proto::ProtoAIStateData reply;
    std::string why;
  };
  std::vector<Bad> bad = {{makeReply(15, "cup", 1), "AI state 15 is not known"},
                          {makeReply(-1, "cup", 1), "AI state -1 is not known"},
                          {makeReply(4, "cup", CommAIRPCClient::k_maxReplyObjects + 1), "more than"}};
  bad.push_back({makeReply(4, "cup", 1), "points and poses"});
  for (int i = 0; i <= CommAIRPCClient::k_maxReplyPointsPerObject; ++i) {
    bad.back().reply.mutable_recv_meta_data(0)->mutable_obj_meta_data(0)->add_kpts();
  }
  for (auto const& b : bad) {
    m_ai.reply = b.reply;
    test::clearLog();
    EXPECT_EQ(issue("POSE6D"), QZV_FAULT) << b.why;
    EXPECT_TRUE(test::logContains("AI reply refused: ")) << b.why;
    EXPECT_TRUE(test::logContains(b.why)) << b.why;
    EXPECT_EQ(state<std::string>("aiState"), "ERROR");  // nothing published
    EXPECT_EQ(m_pool.getObjectIDNum(), 1);
  }
}

TEST_F(AIClientTest, CallSettingsAndTimeouts) {
  ASSERT_EQ(m_client->getCommSetting(), QZV_OK);
  EXPECT_FALSE(m_client->m_waitForReady);  // no value: false
  EXPECT_EQ(m_client->m_waitTimeout, 5);
  m_ai.reply = makeReply(4, "cup", 1);
  set("waitTimeout", 0);
  ASSERT_EQ(issue("POSE6D"), QZV_OK);
  EXPECT_EQ(m_client->m_aiDetect->timeout(), 0);
  EXPECT_FALSE(m_client->m_aiDetect->waitForReady());

  // An AI computer that never answers: the deadline ends the call, which fails,
  // the operator is warned and the poll goes on.
  m_ai.detectDelayMs = -1;
  set("waitTimeout", 1);
  set("waitForReady", true);
  test::clearLog();
  auto const t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(issue("POSE6D"), QZV_FAULT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(test::logContains("RPC by [AIDetect] failed with error code [4]"));
  EXPECT_TRUE(test::logContains("[UI]AI detect failed"));
  EXPECT_EQ(state<int>("objectNumInMap"), 1);  // the earlier reply stays
}

TEST(AIClientUnreachable, FailuresAreReportedAndPollingGoesOn) {
  PosixThread::setRealtimeEnabled(false);
  ParamSet cmd, st;
  for (auto n : {"timeIndex", "AICoordinate", "objectNum", "waitTimeout"}) ASSERT_EQ(cmd.addParams(ParamType::INT, n), QZV_OK);
  for (auto n : {"command", "cameraId", "objectName"}) ASSERT_EQ(cmd.addParams(ParamType::STRING, n), QZV_OK);
  for (auto n : {"enableStream", "waitForReady"}) ASSERT_EQ(cmd.addParams(ParamType::BOOL, n), QZV_OK);
  QzvObjPool pool;
  CameraIntrParams intr;
  std::mutex m;
  std::vector<QzvFrame> poses(1);
  QzvFrame tcp;
  std::array<double, 6> wrench{};
  CommAIRPCClient client(dead());
  EXPECT_EQ(client.init(AIDatabaseView{&cmd, &st, &pool, &intr, &m, &poses, &tcp, &wrench, {}}), QZV_OK);
  EXPECT_EQ(client.init(AIDatabaseView{}), QZV_FAULT);
  int idx = 0, zero = 0, one = 1;
  bool no = false;
  std::string cam = "CAMID_0", name = "cup";
  for (auto n : {"AICoordinate", "objectNum"}) ASSERT_EQ(cmd.setData(n, &zero), QZV_OK);
  ASSERT_EQ(cmd.setData("waitTimeout", &one), QZV_OK);
  ASSERT_EQ(cmd.setData("enableStream", &no), QZV_OK);
  ASSERT_EQ(cmd.setData("cameraId", &cam), QZV_OK);
  ASSERT_EQ(cmd.setData("objectName", &name), QZV_OK);
  auto issue = [&](std::string const& c) {
    EXPECT_EQ(cmd.setData("command", &c), QZV_OK);
    ++idx;
    EXPECT_EQ(cmd.setData("timeIndex", &idx), QZV_OK);
    return client.processAICmd();
  };
  test::clearLog();
  EXPECT_EQ(issue("POS3D"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("RPC by [AIDetect] failed with error code [14]"));
  EXPECT_TRUE(test::logContains("AI detect failed"));
  EXPECT_EQ(issue("SLAM_START"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("RPC by [SlamStart] failed"));
  EXPECT_EQ(issue("CLEAR_POOL"), QZV_OK);  // needs no AI computer
  EXPECT_EQ(issue("IDLE"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("RPC by [AIStopDetect] failed"));
}

TEST_F(AIClientTest, StreamEndsWithItsOwner) {
  m_ai.reply = makeReply(3, "ball", 1);
  set("enableStream", true);
  FakeStreamOwner owner{this, m_client.get()};
  auto const t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(owner.enter([&] { return issue("POS3D"); }), QZV_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));  // did not wait for messages
  EXPECT_EQ(m_ai.stopCalls.load(), 1);  // a stop before every stream
  ASSERT_TRUE(test::waitUntil([&] { return m_client->runningStreams() == 1 && m_ai.streamsOpen.load() == 1; }));
  ASSERT_TRUE(test::waitUntil([&] { return m_pool.getObjectIDNum() == 1; }));
  EXPECT_EQ(m_client->streamCount(), 1);
  EXPECT_EQ(Singleton<TaskPool>::instance()->runningJobs(), 0u) << "the open stream holds a worker of the pool";

  test::clearLog();
  owner.exit();
  ASSERT_TRUE(test::waitUntil([&] { return m_client->runningStreams() == 0; }));
  ASSERT_TRUE(test::waitUntil([&] { return m_ai.streamsCancelled.load() == 1; }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("[RPC: detectStream-1] ended on request"); }));

  // The AI computer ends a stream after stopDetect (command IDLE).
  ASSERT_EQ(issue("POS3D"), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_ai.streamsOpen.load() == 1; }));
  test::clearLog();
  ASSERT_EQ(issue("IDLE"), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_client->runningStreams() == 0; }));
  ASSERT_TRUE(test::waitUntil([&] { return test::logContains("[RPC: detectStream-2] finished successfully"); }));

  // A client destroyed with its stream running ends it and waits for the job.
  ASSERT_EQ(issue("POS3D"), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_ai.streamsOpen.load() == 1; }));
  m_client.reset();
  ASSERT_TRUE(test::waitUntil([&] { return m_ai.streamsOpen.load() == 0; }));
}

TEST(AISchemas, WireForms) {
  proto_map_source::WorkingMode mode;
  mode.set_name("DenseFusion");
  std::string const wire = mode.SerializeAsString();
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), (2u << 3) | 2u);  // field 2, length-delimited
  proto_ai_cmds::DetectRequest req;
  req.set_cmd(1);
  proto_ai_cmds::DetectRequest back;
  ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
  EXPECT_TRUE(back.rgb().empty());
  EXPECT_FALSE(back.has_camera_model());
  EXPECT_EQ(proto_ai_cmds::Detect::service_full_name(), std::string("proto_ai_cmds.Detect"));
  EXPECT_EQ(proto_map_source::MapSrcService::service_full_name(), std::string("proto_map_source.MapSrcService"));
}

TEST_F(AIClientTest, SetsAndPoolAreTouchedOnlyOnTheControlThread) {
  // A stand-in control thread: a function handed to it runs there, and the
  // client's own thread never reads or writes the sets meanwhile.
  std::mutex m;
  std::condition_variable cv;
  std::function<void()> const* job = nullptr;
  bool done = false, stop = false;
  std::atomic<int> runs{0};
  std::thread control([&] {
    std::unique_lock<std::mutex> lk(m);
    while (!stop) {
      cv.wait(lk, [&] { return stop || job != nullptr; });
      if (job != nullptr) {
        (*job)();
        ++runs;
        job = nullptr;
        done = true;
        cv.notify_all();
      }
    }
  });
  const std::thread::id controlId = control.get_id();
  std::atomic<bool> refuse{false};
  m_client->m_db.onControlThread = [&](std::function<void()> const& fn) {
    if (refuse.load()) return false;
    std::unique_lock<std::mutex> lk(m);
    done = false;
    auto checked = [&] {
      EXPECT_EQ(std::this_thread::get_id(), controlId);
      fn();
    };
    std::function<void()> f = checked;
    job = &f;
    cv.notify_all();
    cv.wait(lk, [&] { return done; });
    return true;
  };
  m_ai.reply = makeReply(4, "cup", 2);
  ASSERT_EQ(issue("POSE6D"), QZV_OK);
  EXPECT_GE(runs.load(), 4);  // command, settings, request inputs, the reply's publication
  EXPECT_EQ(state<std::string>("aiState"), "POSE6D");
  EXPECT_EQ(state<int>("objectNumInMap"), 2);

  // A control thread that does not take the work: the command is not read, nothing is sent.
  refuse.store(true);
  const std::size_t calls = m_ai.requestCount();
  EXPECT_EQ(issue("POSE6D"), QZV_OK);  // nothing read yet: the next poll asks again
  EXPECT_EQ(m_ai.requestCount(), calls);
  refuse.store(false);
  ASSERT_EQ(m_client->processAICmd(), QZV_OK);  // the same command, now taken
  EXPECT_EQ(m_ai.requestCount(), calls + 1);
  {
    std::lock_guard<std::mutex> lk(m);
    stop = true;
  }
  cv.notify_all();
  control.join();
  m_client->m_db.onControlThread = nullptr;
}

// A reply whose pool version the control thread cannot install (the pool got
// another version after the reply's was made) publishes nothing: the state set
// keeps the inventory of the pool as it is, and the detection fails.
TEST_F(AIClientTest, AReplyThePoolRefusesToInstallPublishesNothingAndFails) {
  m_ai.reply = makeReply(4, "cup", 2);
  ASSERT_EQ(issue("POSE6D"), QZV_OK);
  std::string const state0 = state<std::string>("aiState");
  m_ai.reply = makeReply(3, "bowl", 3);
  m_client->m_db.onControlThread = [&](std::function<void()> const& fn) {
    // Another writer's version goes in first, as a clear of the pool would.
    EXPECT_EQ(m_pool.clear(), QZV_OK);
    fn();
    return true;
  };
  test::clearLog();
  EXPECT_EQ(issue("POSE6D"), QZV_FAULT);
  m_client->m_db.onControlThread = nullptr;
  EXPECT_TRUE(test::logContains("the object pool changed while the AI reply was prepared"));
  EXPECT_EQ(m_pool.getObjectCategoryNum(), 0);
  EXPECT_EQ(state<std::string>("aiState"), state0);
  EXPECT_EQ(state<std::vector<std::string>>("objectNameList"), (std::vector<std::string>{"cup[0]", "cup[1]"}));
  EXPECT_EQ(state<int>("objectCategoryNumInMap"), 1);
  EXPECT_EQ(state<int>("objectNumInMap"), 2);
}

// Hostile values in a reply: each is refused with its reason, and through the
// client nothing of the reply reaches the pool.
TEST_F(AIClientTest, RepliesWithValuesBeyondTheirBoundsAreRefused) {
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  static constexpr double inf = std::numeric_limits<double>::infinity();
  using Edit = std::function<void(proto::ProtoAIStateData&)>;
  auto obj = [](proto::ProtoAIStateData& r) { return r.mutable_recv_meta_data(0)->mutable_obj_meta_data(0); };
  auto kpt = [obj](double u, double v) {
    return Edit([obj, u, v](proto::ProtoAIStateData& r) {
      auto* k = obj(r)->add_kpts();
      k->set_x(u);
      k->set_y(v);
    });
  };
  auto kptPos = [obj](double x, double y, double z) {
    return Edit([obj, x, y, z](proto::ProtoAIStateData& r) {
      auto* k = obj(r)->add_kpts_pos();
      k->set_x(x);
      k->set_y(y);
      k->set_z(z);
    });
  };
  auto pose = [obj](double x, double w) {
    return Edit([obj, x, w](proto::ProtoAIStateData& r) {
      obj(r)->mutable_obj_pose()->mutable_pos()->set_x(x);
      obj(r)->mutable_obj_pose()->mutable_quat()->set_w(w);
    });
  };
  struct Case {
    const char* name;
    Edit edit;
    const char* why;  // empty: accepted
  };
  const Case cases[] = {
      {"key points inside and just outside the image", [&](auto& r) { kpt(10, 20)(r); kpt(-300, 700)(r); }, ""},
      {"NaN key point", kpt(nan, 20), "key point"},
      {"infinite key point", kpt(10, inf), "key point"},
      {"absurd key point", kpt(1e34, 20), "beyond the 640x480 image"},
      {"key point beyond the margin", kpt(1281, 20), "beyond the 640x480 image"},
      {"NaN key point position", kptPos(0.1, nan, 0.5), "key point position"},
      {"key point position of 1e300 m", kptPos(1e300, -1e300, 0.3), "key point position"},
      {"NaN object pose", pose(nan, 1.0), "object pose"},
      {"object pose far away", pose(1e300, 1.0), "object pose"},
      {"object pose with a zero quaternion", pose(0.1, 0.0), "not a unit quaternion"},
      {"object pose with a NaN quaternion", pose(0.1, nan), "not a unit quaternion"},
      {"NaN grasp pose", [&](auto& r) { obj(r)->add_grasp_pose()->mutable_pos()->set_z(nan); }, "grasp pose"},
      {"NaN detection time", [](auto& r) { r.mutable_recv_meta_data(0)->set_detected_time(nan); }, "detection time"},
      {"NaN reply time", [](auto& r) { r.set_time(nan); }, "time stamp"},
      {"NaN uncertainty", [&](auto& r) { for (int i = 0; i < 6; ++i) obj(r)->add_uncertainty(i == 3 ? nan : 0.1); },
       "uncertainty"},
      {"infinite custom value", [&](auto& r) { obj(r)->set_double_value(-inf); }, "value of"},
      {"NaN focal length", [](auto& r) { r.mutable_camera_model()->set_fx(std::nanf("")); }, "camera model"},
      {"negative focal length", [](auto& r) { r.mutable_camera_model()->set_fy(-600.0f); }, "camera model"},
      {"infinite principal point", [](auto& r) { r.mutable_camera_model()->set_ppx(HUGE_VALF); }, "camera model"},
  };
  for (auto const& c : cases) {
    proto::ProtoAIStateData r = makeReply(4, "cup", 1);
    c.edit(r);
    std::string why;
    bool const ok = CommAIRPCClient::checkReply(r, &why);
    if (std::string(c.why).empty()) {
      EXPECT_TRUE(ok) << c.name << ": " << why;
      continue;
    }
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
  // Without a camera model the key points are held to the largest image size.
  proto::ProtoAIStateData r = makeReply(4, "cup", 1);
  r.clear_camera_model();
  kpt(5000, 3000)(r);
  std::string why;
  EXPECT_TRUE(CommAIRPCClient::checkReply(r, &why)) << why;
  kpt(1e34, 3000)(r);
  EXPECT_FALSE(CommAIRPCClient::checkReply(r, &why));

  // Through the client: refused, the pool keeps what it held.
  ASSERT_EQ(m_pool.updateObjInfo(QzvObjState{"box", 0, 0.0, {QzvObjMetaData{}}}), QZV_OK);
  m_ai.reply = makeReply(4, "cup", 1);
  kpt(nan, 1.0)(m_ai.reply);
  test::clearLog();
  EXPECT_EQ(issue("POSE6D"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("AI reply refused: "));
  EXPECT_EQ(m_pool.getObjectIDNum(), 1);
  bool found = true;
  QzvObjState st;
  ASSERT_EQ(m_pool.copyObjInfo("cup", &st, &found), QZV_OK);
  EXPECT_FALSE(found);
}

// The reasons of a refusal quote a bounded part of an object's name, however long.
TEST(AIClientReplies, RefusalsQuoteABoundedPartOfAnObjectsName) {
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string name = "cup" + std::string(2u << 20, 'p');
  const std::string size = fmt::format("({} bytes)]", name.size());
  using Edit = std::function<void(proto::ProtoAIStateData&)>;
  auto obj = [](proto::ProtoAIStateData& r) { return r.mutable_recv_meta_data(0)->mutable_obj_meta_data(0); };
  const std::pair<const char*, Edit> cases[] = {
      {"the detection time nan of [cup", [](auto& r) { r.mutable_recv_meta_data(0)->set_detected_time(nan); }},
      {"a key point (nan, 1) of [cup", [&](auto& r) { auto* k = obj(r)->add_kpts(); k->set_x(nan); k->set_y(1); }},
      {"the object pose of [cup", [&](auto& r) { obj(r)->mutable_obj_pose()->mutable_pos()->set_x(nan); }},
      {"a grasp pose of [cup", [&](auto& r) { obj(r)->add_grasp_pose()->mutable_pos()->set_z(nan); }},
      {"an uncertainty of [cup", [&](auto& r) { obj(r)->add_uncertainty(nan); }},
      {"the value of [cup", [&](auto& r) { obj(r)->set_double_value(nan); }},
      {"the object name [cup", [&](auto&) {}},  // the whole check refuses so long a name first
  };
  for (auto const& [start, edit] : cases) {
    proto::ProtoAIStateData r = makeReply(4, name, 1);
    edit(r);
    std::string why;
    EXPECT_FALSE(std::string(start) == "the object name [cup" ? CommAIRPCClient::checkReply(r, &why)
                                                               : CommAIRPCClient::checkReplyValues(r, &why))
        << start;
    EXPECT_NE(why.find(start), std::string::npos) << why.substr(0, 300);
    EXPECT_NE(why.find(size), std::string::npos) << why.substr(0, 300);
    EXPECT_LT(why.size(), 300u) << start;
  }
}

// Replies the client cannot take (a detection that does not parse, a mapping
// reply beyond its channel's limit) fail their call with the reason; nothing is
// published and the next good reply is.
TEST_F(AIClientTest, RepliesThatCannotBeTakenFailTheirCallAndPollingGoesOn) {
  test::RawGrpcPeer peer;
  ASSERT_TRUE(peer.ok());
  const std::string detect = "/proto_ai_cmds.Detect/detect", start = "/proto_map_source.MapSrcService/start";
  m_client = makeClient(peer.address());
  ASSERT_EQ(m_pool.updateObjInfo(QzvObjState{"box", 0, 0.0, {QzvObjMetaData{}}}), QZV_OK);
  for (const std::string& bytes : {std::string("\x12\x05\x0a", 3), std::string("\x08\xff\xff", 3)}) {
    ASSERT_FALSE(proto::ProtoAIStateData().ParseFromString(bytes));
    peer.setReply(detect, bytes);
    test::clearLog();
    EXPECT_EQ(issue("POSE6D"), QZV_FAULT);  // a failed detection fails, warns the operator, the poll goes on
    EXPECT_TRUE(test::logContains("the reply of AIDetect could not be read"));
    EXPECT_TRUE(test::logContains("[UI]AI detect failed"));
    EXPECT_EQ(m_pool.getObjectIDNum(), 1);
  }
  // An empty reply with 5 KB of fields it does not know: more than the mapping channel takes.
  std::string big = "\xfa\x01";  // field 31, length-delimited
  big += static_cast<char>(0x88);
  big += static_cast<char>(0x27);  // 5000
  big += std::string(5000, 'x');
  ASSERT_TRUE(google::protobuf::Empty().ParseFromString(big));
  peer.setReply(start, big);
  test::clearLog();
  EXPECT_EQ(issue("SLAM_START"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("RPC by [SlamStart] failed with error code [8]"));
  peer.setReply(start, google::protobuf::Empty().SerializeAsString());
  EXPECT_EQ(issue("SLAM_START"), QZV_OK);
  EXPECT_EQ(peer.calls(start), 2);
  peer.setReply(detect, makeReply(4, "cup", 1).SerializeAsString());
  EXPECT_EQ(issue("POSE6D"), QZV_OK);
  EXPECT_EQ(state<std::string>("aiState"), "POSE6D");
  EXPECT_EQ(m_pool.getObjectIDNum(), 2);
}

// The reply's quaternions are checked as they arrive: each hostile one, in an
// object pose or a grasp pose, refuses the reply with its reason; a unit or
// nearly unit one reaches the pool normalised, an orthonormal rotation.
TEST_F(AIClientTest, ReplyQuaternionsAreCheckedAndReachThePoolNormalised) {
  auto setQuat = [](proto::Pose* p, const test::QuatCase& c) {
    p->mutable_quat()->set_w(c.w);
    p->mutable_quat()->set_x(c.x);
    p->mutable_quat()->set_y(c.y);
    p->mutable_quat()->set_z(c.z);
  };
  for (const bool grasp : {false, true}) {
    for (const test::QuatCase& c : test::k_hostileQuaternions) {
      proto::ProtoAIStateData r = makeReply(4, "cup", 1);
      auto* o = r.mutable_recv_meta_data(0)->mutable_obj_meta_data(0);
      setQuat(grasp ? o->add_grasp_pose() : o->mutable_obj_pose(), c);
      std::string why;
      EXPECT_FALSE(CommAIRPCClient::checkReply(r, &why)) << c.name;
      EXPECT_NE(why.find(grasp ? "a grasp pose of [cup] quaternion" : "the object pose of [cup] quaternion"),
                std::string::npos)
          << c.name << ": " << why;
      EXPECT_NE(why.find("is not a unit quaternion"), std::string::npos) << c.name << ": " << why;
    }
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    m_ai.reply = makeReply(4, "cup", 1);
    auto* o = m_ai.reply.mutable_recv_meta_data(0)->mutable_obj_meta_data(0);
    setQuat(o->mutable_obj_pose(), c);
    setQuat(o->add_grasp_pose(), c);
    ASSERT_EQ(issue("POSE6D"), QZV_OK) << c.name;
    QzvObjState st;
    bool found = false;
    ASSERT_EQ(m_pool.copyObjInfo("cup", &st, &found), QZV_OK);
    ASSERT_TRUE(found) << c.name;
    ASSERT_EQ(st.m_objMetaData.size(), 1u);
    EXPECT_TRUE(test::storedRotationOf(st.m_objMetaData[0].m_objPose.m_rot, c));
    ASSERT_EQ(st.m_objMetaData[0].m_graspPoses.size(), 1u);
    EXPECT_TRUE(test::storedRotationOf(st.m_objMetaData[0].m_graspPoses[0].m_rot, c));
  }
}

namespace {

// The AI computer as a peer that streams raw bytes.
class AIStreamPeerTest : public AIClientTest {
protected:
  const std::string k_stream = "/proto_ai_cmds.Detect/detectStream";
  void SetUp() override {
    AIClientTest::SetUp();
    ASSERT_TRUE(m_peer->ok());
    m_peer->setReply("/proto_ai_cmds.Detect/stopDetect", google::protobuf::Empty().SerializeAsString());
    m_client = makeClient(m_peer->address());
    set("enableStream", true);
    set("waitTimeout", 60);  // no message the peer has ready comes near it
    Singleton<TaskPool>::instance()->resetStatus();
  }
  void TearDown() override {
    // The peer goes first: a gRPC server whose client has gone while it still had
    // a message too large for the client to send can take seconds to shut down.
    m_peer.reset();
    m_client.reset();
    Singleton<TaskPool>::instance()->resetStatus();
    AIClientTest::TearDown();
  }
  bool inPool(const std::string& name) {
    QzvObjState st;
    bool found = false;
    return m_pool.copyObjInfo(name, &st, &found) == QZV_OK && found;
  }
  // Starts a stream and waits for its job to end (the peer had the call, so the
  // job had begun); false when it did not end.
  // Live threads of this process named `name`.
  static int threadsNamed(const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
  }
  bool streamToItsEnd() {
    if (issue("POS3D") != QZV_OK) return false;
    ++m_streams;
    return test::waitUntil([&] { return m_peer->calls(k_stream) == m_streams && m_client->runningStreams() == 0; });
  }
  std::unique_ptr<test::RawGrpcPeer> m_peer = std::make_unique<test::RawGrpcPeer>();
  int m_streams = 0;
};

}  // namespace

// A stream message that cannot be read ends the stream at once, though the AI
// computer keeps it open: the call is cancelled, the reason is reported, the job
// fails (the task pool's status, which the control cycle reads, shows it) and
// nothing after the bad message is published. The next stream works. (A message
// larger than the channel takes is the slow test's: a server that wrote 64 MiB
// keeps gRPC's shutdown waiting for seconds.)
TEST_F(AIStreamPeerTest, AMessageThatCannotBeReadFailsTheStreamAtOnceAndTheNextStreamWorks) {
  struct Bad {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const std::string unread = "a message of AIDetectStream could not be read";
  const std::vector<Bad> bad = {
      {"object metadata cut short", std::string("\x12\x05\x0a", 3), unread.c_str()},
      {"AI state cut short", std::string("\x08\xff\xff", 3), unread.c_str()},
      {"a name cut short inside the metadata", std::string("\x12\x03\x0a\x05\x61", 5), unread.c_str()},
      {"the time cut short", std::string("\x39\x00\x00", 3), unread.c_str()},
      {"field number 0", std::string("\x00\x01", 2), unread.c_str()},
      {"an end-group tag outside a group", std::string("\x0c", 1), unread.c_str()},
      {"an object's length past its entry", std::string("\x12\x02\x1a\x04\x08\x01\x08\x01", 8), unread.c_str()},
      {"a 6-byte tag", std::string("\x88\x80\x80\x80\x80\x00\x03", 7), unread.c_str()},
      {"a message with an unknown AI state", makeReply(15, "ball", 1).SerializeAsString(),
       "AI reply refused: AI state 15 is not known"},
      {"a message of more unknown fields than a reply holds", times(65537, std::string("\x7b\x7c", 2)),
       k_unknownRefusal},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    if (b.reason == unread) {
      ASSERT_FALSE(proto::ProtoAIStateData().ParseFromString(b.bytes));
    }
    ASSERT_EQ(m_pool.clear(), QZV_OK);
    m_peer->setStream(k_stream, {{makeReply(3, "ball", 1).SerializeAsString(), b.bytes,
                                 makeReply(3, "late", 1).SerializeAsString()},
                                true, grpc::Status::OK});
    const int cancelled = m_peer->cancelled(k_stream);
    test::clearLog();
    ASSERT_TRUE(streamToItsEnd());
    EXPECT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->getStatus() == QZV_FAULT; }));
    const std::string abandoned = "[RPC: detectStream-" + std::to_string(m_client->streamCount()) + "] abandoned: ";
    EXPECT_TRUE(test::logContains(abandoned + b.reason));
    EXPECT_TRUE(test::logContains("failed due to error [" + std::string(b.reason)));
    EXPECT_TRUE(test::waitUntil([&] { return m_peer->open(k_stream) == 0; }));
    EXPECT_EQ(m_peer->cancelled(k_stream), cancelled + 1);
    EXPECT_TRUE(inPool("ball"));
    EXPECT_FALSE(inPool("late"));
    EXPECT_FALSE(test::logContains("finished successfully"));
    Singleton<TaskPool>::instance()->resetStatus();

    m_peer->setStream(k_stream, {{makeReply(3, "cup", 2).SerializeAsString()}, false, grpc::Status::OK});
    test::clearLog();
    ASSERT_TRUE(streamToItsEnd());
    EXPECT_TRUE(test::waitUntil([&] { return test::logContains("finished successfully"); }));
    EXPECT_EQ(Singleton<TaskPool>::instance()->getStatus(), QZV_OK);
    EXPECT_TRUE(inPool("cup"));
    EXPECT_EQ(state<int>("objectNumInMap"), 3);  // ball[0], cup[0], cup[1]
  }
  // The threads of the streams that are over are joined as the next stream starts,
  // not kept for the life of the client.
  ASSERT_TRUE(test::waitUntil([] { return threadsNamed("AIDetectStream") == 0; })) << "the streams' threads ended";
  ASSERT_TRUE(streamToItsEnd());
  EXPECT_EQ(m_client->keptStreamThreads(), 1u);
  // A one-reply detection on the same channel works too.
  set("enableStream", false);
  m_peer->setReply("/proto_ai_cmds.Detect/detect", makeReply(3, "box", 1).SerializeAsString());
  ASSERT_EQ(issue("POS3D"), QZV_OK);
  EXPECT_TRUE(inPool("box"));
  EXPECT_EQ(Singleton<TaskPool>::instance()->getStatus(), QZV_OK);
}

// An AI computer that stops sending without ending the stream is a fault of the
// stream, noticed at the stream's time-out (the calls' "waitTimeout"), never its success.
TEST_F(AIStreamPeerTest, AnAIComputerThatFallsSilentFailsTheStreamAtItsTimeout) {
  set("waitTimeout", 1);
  for (const std::vector<std::string>& messages :
       {std::vector<std::string>{}, std::vector<std::string>{makeReply(3, "ball", 1).SerializeAsString()}}) {
    SCOPED_TRACE(messages.size());
    m_peer->setStream(k_stream, {messages, true, grpc::Status::OK});
    const int cancelled = m_peer->cancelled(k_stream);
    test::clearLog();
    ASSERT_TRUE(streamToItsEnd());
    EXPECT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->getStatus() == QZV_FAULT; }));
    EXPECT_TRUE(test::logContains("abandoned: no message of AIDetectStream within 1 s"));
    EXPECT_FALSE(test::logContains("finished successfully"));
    EXPECT_TRUE(test::waitUntil([&] { return m_peer->open(k_stream) == 0; }));
    EXPECT_EQ(m_peer->cancelled(k_stream), cancelled + 1);
    Singleton<TaskPool>::instance()->resetStatus();
  }
}

// The AI computer ends a stream with an error status of its own: the operator is
// warned, as before; the stream's owner ending it is no failure either.
TEST_F(AIStreamPeerTest, ThePeersOwnErrorAndTheOwnersEndAreNoFailureOfTheClient) {
  m_peer->setStream(k_stream, {{makeReply(3, "ball", 1).SerializeAsString()}, false,
                              grpc::Status(grpc::StatusCode::UNAVAILABLE, "camera gone")});
  test::clearLog();
  ASSERT_TRUE(streamToItsEnd());
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("failed due to error [camera gone]"); }));
  EXPECT_TRUE(inPool("ball"));

  m_peer->setStream(k_stream, {{makeReply(3, "cup", 1).SerializeAsString()}, true, grpc::Status::OK});
  test::clearLog();
  ASSERT_EQ(issue("POS3D"), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return inPool("cup"); }));
  m_client->endDetectStreams();
  ASSERT_TRUE(test::waitUntil([&] { return m_client->runningStreams() == 0; }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("ended on request"); }));
  EXPECT_TRUE(test::waitUntil([&] { return m_peer->open(k_stream) == 0; }));
  EXPECT_EQ(Singleton<TaskPool>::instance()->getStatus(), QZV_OK);
  EXPECT_FALSE(test::logContains("abandoned"));
}

namespace {

// A stand-in control thread that runs what the client hands it under a cycle
// guard and keeps the counts of every run, by the row the test names.
class GuardedCycle {
public:
  GuardedCycle() : m_thread([this] { run(); }) {}
  ~GuardedCycle() {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  std::function<bool(std::function<void()> const&)> hook() {
    return [this](std::function<void()> const& fn) {
      std::unique_lock<std::mutex> lk(m_mutex);
      m_job = &fn;
      m_done = false;
      m_cv.notify_all();
      if (!m_cv.wait_for(lk, std::chrono::seconds(30), [&] { return m_done; })) {
        if (m_job != nullptr) {  // not taken: withdrawn, as the cycle's mailbox does
          m_job = nullptr;
          ADD_FAILURE() << "the stand-in control thread did not take a function in 30 s";
          return false;
        }
        m_cv.wait(lk, [&] { return m_done; });  // taken: a cycle function ends on its own
      }
      return true;
    };
  }
  void row(std::string const& name) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_row = name;
    m_rows[name];
  }
  // Every run of the rows so far, judged: each row ran and all its runs were clean.
  void expectClean() {
    std::lock_guard<std::mutex> lk(m_mutex);
    for (auto const& [name, runs] : m_rows) {
      EXPECT_FALSE(runs.empty()) << name << ": nothing ran on the cycle";
      for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i].clean()) << name << ", run " << i << ": " << runs[i].describe();
      }
    }
  }
  std::size_t runs(std::string const& name) {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_rows[name].size();
  }

private:
  void run() {
    std::unique_lock<std::mutex> lk(m_mutex);
    while (!m_stop) {
      m_cv.wait(lk, [&] { return m_stop || m_job != nullptr; });
      if (m_job == nullptr) continue;
      std::function<void()> const* job = m_job;
      m_job = nullptr;
      lk.unlock();
      test::CycleCounts counts;
      {
        test::CycleGuard guard;
        (*job)();
        counts = guard.counts();
      }
      lk.lock();
      m_rows[m_row].push_back(counts);
      m_done = true;
      m_cv.notify_all();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::function<void()> const* m_job = nullptr;
  bool m_done = false, m_stop = false;
  std::string m_row = "set-up";
  std::map<std::string, std::vector<test::CycleCounts>> m_rows;
  std::thread m_thread;
};

// A reply of objects objects under names of one object each, with points key points each.
proto::ProtoAIStateData manyObjects(int objects, int points) {
  proto::ProtoAIStateData r = makeReply(6, "object 0", 0);
  for (int i = 0; i < objects; ++i) {
    auto* meta = i == 0 ? r.mutable_recv_meta_data(0) : r.add_recv_meta_data();
    meta->set_recv_obj_name("object " + std::to_string(i));
    auto* o = meta->add_obj_meta_data();
    o->set_valid(true);
    for (int k = 0; k < points; ++k) {
      auto* p = o->add_kpts();
      p->set_x(1.0 + k % 600);
      p->set_y(2.0);
    }
  }
  return r;
}

// A reply of names names, none with objects.
proto::ProtoAIStateData manyNames(int names) {
  proto::ProtoAIStateData r = makeReply(3, "name 0", 0);
  for (int i = 1; i < names; ++i) r.add_recv_meta_data()->set_recv_obj_name("name " + std::to_string(i));
  return r;
}

class AIOnCycleTest : public AIStreamPeerTest {
protected:
  std::vector<std::string> poolIds() {
    std::vector<std::string> ids;
    EXPECT_EQ(m_pool.getObjectIDList(&ids), QZV_OK);
    return ids;
  }
  // What a refused reply must leave as it is.
  struct Published {
    std::vector<std::string> pool, names;
    std::string aiState;
    unsigned width = 0;
    bool operator==(Published const& o) const {
      return pool == o.pool && names == o.names && aiState == o.aiState && width == o.width;
    }
  };
  Published published() {
    std::lock_guard<std::mutex> lk(m_intrMutex);
    return {poolIds(), state<std::vector<std::string>>("objectNameList"), state<std::string>("aiState"), m_intr.width};
  }
  const std::string k_detect = "/proto_ai_cmds.Detect/detect";
};

}  // namespace

// Everything the AI client runs on the control thread, with its largest reply,
// neither allocates nor locks nor waits nor sleeps nor does io: the poll, a
// command's reads, the publication of a reply of 4096 objects and of the
// largest accepted one (a million key points, 20 MB), a stream message's, and
// the clearing of the pool. The reply is applied off the cycle.
TEST_F(AIOnCycleTest, EveryFunctionTheClientRunsOnTheCycleIsClean) {
  GuardedCycle cycle;
  m_client->m_db.onControlThread = cycle.hook();
  set("enableStream", false);
  // The command set's longest texts.
  set("objectName", std::string(CommAIRPCClient::k_maxCommandText, 'o'));
  set("custom", std::string(CommAIRPCClient::k_maxCommandText, 'c'));
  set("cameraId", std::string("CAMID_1") + std::string(CommAIRPCClient::k_maxCommandText - 7, ' '));
  cycle.row("a poll with no new command");
  ASSERT_EQ(m_client->processAICmd(), QZV_OK);
  ASSERT_EQ(m_client->processAICmd(), QZV_OK);

  proto::ProtoAIStateData const objects4096 = manyObjects(CommAIRPCClient::k_maxReplyObjects, 2);
  proto::ProtoAIStateData const largest = manyObjects(CommAIRPCClient::k_maxReplyObjects, 244);
  ASSERT_GT(largest.ByteSizeLong(), 20000000u);  // 20 MB
  std::string why;
  ASSERT_TRUE(CommAIRPCClient::checkReply(largest, &why)) << why;
  struct Row {
    char const* name;
    proto::ProtoAIStateData const* reply;
    int ids;
  } const rows[] = {
      {"a detection of 4096 objects", &objects4096, 4096},
      {"a detection of a million key points", &largest, 4096},
      {"a detection of 4096 objects again", &objects4096, 4096},
  };
  for (Row const& r : rows) {
    m_peer->setReply(k_detect, r.reply->SerializeAsString());
    cycle.row(r.name);
    ASSERT_EQ(issue("KEYPOINT"), QZV_OK) << r.name;
    EXPECT_EQ(state<int>("objectNumInMap"), r.ids) << r.name;
    EXPECT_EQ(state<std::vector<std::string>>("objectNameList").size(), static_cast<std::size_t>(r.ids));
    EXPECT_EQ(state<std::string>("aiState"), "KEYPOINT");
  }
  std::vector<Eigen::Vector2d> points;
  bool found = false;
  ASSERT_EQ(m_pool.getObjectKeyPoints("object 4095[0]", &points, &found), QZV_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(points.size(), 2u);

  cycle.row("a custom command");
  m_peer->setReply(k_detect, makeReply(11, "value", 1).SerializeAsString());
  ASSERT_EQ(issue("CUSTOM"), QZV_OK);
  EXPECT_EQ(m_peer->calls(k_detect), 4);

  cycle.row("the clearing of the pool");
  ASSERT_EQ(issue("CLEAR_POOL"), QZV_OK);
  EXPECT_EQ(m_pool.getObjectCategoryNum(), 0);
  EXPECT_EQ(state<int>("objectNumInMap"), 0);
  EXPECT_TRUE(state<std::vector<std::string>>("objectNameList").empty());

  cycle.row("the messages of a stream");
  set("enableStream", true);
  std::string const message = objects4096.SerializeAsString();
  m_peer->setStream(k_stream, {{message, message}, false, grpc::Status::OK});
  ASSERT_TRUE(streamToItsEnd());
  EXPECT_EQ(m_pool.getObjectIDNum(), 4096);
  EXPECT_GE(cycle.runs("the messages of a stream"), 3u);  // the command's reads and both messages
  m_client->m_db.onControlThread = nullptr;
  cycle.expectClean();

  // A longer text than the client reads fails its command, with the reason.
  set("enableStream", false);
  set("objectName", std::string(CommAIRPCClient::k_maxCommandText + 1, 'o'));
  test::clearLog();
  EXPECT_EQ(issue("POSE6D"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("the AI command's [objectName] text is longer than 4096 bytes"));
  EXPECT_EQ(m_peer->calls(k_detect), 4);
}

// A reply that is refused (an empty name after good ones, more names than a
// reply holds, more key points than a reply holds, a name too long) changes
// nothing: not the pool, not the state set, not the camera model; in a stream,
// the message before it stays published and the stream fails.
TEST_F(AIOnCycleTest, ARefusedReplyOrStreamMessageChangesNothing) {
  auto emptyName = [] {
    proto::ProtoAIStateData r = makeReply(4, "before", 1);
    r.add_recv_meta_data()->set_recv_obj_name("");
    r.add_recv_meta_data()->set_recv_obj_name("after");
    return r;
  };
  auto tooManyPoints = [] {
    proto::ProtoAIStateData r = makeReply(6, "dense", 0);
    for (int i = 0; i < 11; ++i) {
      auto* o = r.mutable_recv_meta_data(0)->add_obj_meta_data();
      for (int k = 0; k < 91000; ++k) o->add_kpts();  // 1001000 in all, each object within its own limit
    }
    return r;
  };
  struct Case {
    char const* what;
    proto::ProtoAIStateData reply;
    char const* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"an empty name after a good one", emptyName(), "an object name is empty"});
  cases.push_back({"5120 names without objects", manyNames(5120), "5120 object names exceed the limit of 4096"});
  cases.push_back({"more key points than a reply holds", tooManyPoints(),
                   "the objects have more than 1000000 points and poses in all"});
  cases.push_back({"a name too long", makeReply(4, std::string(300, 'n'), 1), "is longer than 256 bytes"});
  for (Case& c : cases) {
    auto* cam = c.reply.mutable_camera_model();
    cam->set_width(1280);
    cam->set_height(960);
  }
  set("enableStream", false);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    m_peer->setReply(k_detect, makeReply(4, "cup", 2).SerializeAsString());
    ASSERT_EQ(issue("POSE6D"), QZV_OK);
    Published const before = published();
    ASSERT_EQ(before.width, 640u);
    m_peer->setReply(k_detect, c.reply.SerializeAsString());
    test::clearLog();
    EXPECT_EQ(issue("POSE6D"), QZV_FAULT);
    EXPECT_TRUE(test::logContains(c.reason));
    EXPECT_TRUE(published() == before);
    EXPECT_EQ(m_client->getDetectReply(), QZV_OK);  // the reply kept is the last one published
    EXPECT_TRUE(published() == before);
  }
  set("enableStream", true);
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string("stream: ") + c.what);
    ASSERT_EQ(m_pool.clear(), QZV_OK);
    m_peer->setStream(k_stream, {{makeReply(4, "cup", 2).SerializeAsString(), c.reply.SerializeAsString(),
                                 makeReply(4, "late", 1).SerializeAsString()},
                                true, grpc::Status::OK});
    test::clearLog();
    ASSERT_TRUE(streamToItsEnd());
    EXPECT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->getStatus() == QZV_FAULT; }));
    EXPECT_TRUE(test::logContains(c.reason));
    Published const after = published();
    EXPECT_EQ(after.pool, (std::vector<std::string>{"cup[0]", "cup[1]"}));
    EXPECT_EQ(after.names, after.pool);
    EXPECT_EQ(after.width, 640u);
    Singleton<TaskPool>::instance()->resetStatus();
  }
}

// A detection that fails (a reply that cannot be read, an AI computer gone)
// publishes nothing, not the reply before it either, and fails the command;
// a stream's start publishes nothing but the stream's own messages.
TEST_F(AIOnCycleTest, AFailedDetectionPublishesNothing) {
  set("enableStream", false);
  m_peer->setReply(k_detect, makeReply(4, "cup", 2).SerializeAsString());
  ASSERT_EQ(issue("POSE6D"), QZV_OK);
  ASSERT_EQ(issue("CLEAR_POOL"), QZV_OK);
  std::string const state0 = state<std::string>("aiState");
  for (auto const& [bytes, status] :
       {std::pair<std::string, grpc::Status>{std::string("\x12\x05\x0a", 3), grpc::Status::OK},
        std::pair<std::string, grpc::Status>{"", grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone")}}) {
    m_peer->setReply(k_detect, bytes, status);
    test::clearLog();
    EXPECT_EQ(issue("POSE6D"), QZV_FAULT);
    EXPECT_TRUE(test::logContains("[UI]AI detect failed"));
    EXPECT_EQ(m_pool.getObjectCategoryNum(), 0);
    EXPECT_EQ(state<int>("objectNumInMap"), 0);
    EXPECT_EQ(state<std::string>("aiState"), state0);
  }
  set("enableStream", true);
  m_peer->setStream(k_stream, {{}, true, grpc::Status::OK});  // opens and sends nothing
  ASSERT_EQ(issue("POS3D"), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_peer->open(k_stream) == 1; }));
  EXPECT_EQ(m_pool.getObjectCategoryNum(), 0);
  m_client->endDetectStreams();
  EXPECT_TRUE(test::waitUntil([&] { return m_client->runningStreams() == 0; }));
}

namespace {

// The wire form of a reply of `objects` objects under one name, each with
// `points` empty key points, made as bytes (a test that made it as messages
// would take the memory whose use is measured).
std::string emptyPointsReply(int objects, int points) {
  std::string const object = times(static_cast<std::size_t>(points), std::string("\x12\x00", 2));
  std::string entry;
  appendField(entry, 1, "dense");
  for (int i = 0; i < objects; ++i) appendField(entry, 3, object);
  std::string reply("\x08\x06", 2);  // ai_state KEYPOINT
  appendField(reply, 2, entry);
  return reply;
}

// A line "<key> <n> kB" of /proc/self/status, bytes; -1 without it.
long long statusBytes(std::string const& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream value(line.substr(key.size()));
    long long kb = -1;
    value >> kb;
    return kb < 0 ? -1 : kb * 1024;
  }
  return -1;
}

// How far the process's resident memory rose above what it held before while fn
// ran, bytes (freed heap returned to the system first, the kernel's peak reset);
// -1 where the peak cannot be reset.
long long residentRiseDuring(std::function<void()> const& fn) {
  (void)malloc_trim(0);
  bool reset = false;
  {
    std::ofstream clear("/proc/self/clear_refs");
    reset = static_cast<bool>(clear << "5" << std::flush);
  }
  long long const before = statusBytes("VmRSS:");
  fn();
  long long const peak = statusBytes("VmHWM:");
  return reset && before >= 0 && peak >= 0 ? peak - before : -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_plainHeap = false;  // a sanitizer's heap and shadow are not the program's
#else
constexpr bool k_plainHeap = true;
#endif

}  // namespace

// Replies beyond the bounds are refused with their reason before they are
// parsed into messages: 20 MB of 100 objects with 100,000 empty key points each
// (ten million, ten times what a reply holds), and 16 MiB of nothing but fields
// the client does not know (empty groups of an unknown number; object names
// sent as varints), which the parser would keep as a record each. The client's
// memory rises by a small multiple of the reply's bytes (the channel's and the
// peer's copies), not by the half gigabyte their millions of records take.
// Nothing is published, and the next reply within the bounds is; as a stream
// message, each ends its stream the same way.
TEST_F(AIOnCycleTest, AReplyBeyondTheBoundsIsRefusedBeforeItIsParsed) {
  struct Row {
    char const* what;
    std::string const* bytes;
    char const* reason;
  };
  std::string const points = emptyPointsReply(100, 100000);
  ASSERT_GT(points.size(), 20000000u);
  Row const rows[] = {
      {"ten million empty key points", &points,
       "AI reply refused: the objects have more than 1000000 points and poses in all"},
      {"16 MiB of empty unknown groups", &unknownGroups16MiB(), k_unknownRefusal},
      {"16 MiB of object names as varints", &namesAsVarints16MiB(), k_unknownRefusal},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    set("enableStream", false);
    m_peer->setReply(k_detect, makeReply(4, "cup", 2).SerializeAsString());
    ASSERT_EQ(issue("POSE6D"), QZV_OK);
    Published const before = published();
    m_peer->setReply(k_detect, *row.bytes);
    test::clearLog();
    QzvSt st = QZV_OK;
    long long const rise = residentRiseDuring([&] { st = issue("POSE6D"); });
    EXPECT_EQ(st, QZV_FAULT);
    EXPECT_TRUE(test::logContains(row.reason));
    EXPECT_TRUE(published() == before);
    if (k_plainHeap && rise >= 0) {
      EXPECT_LT(rise, 100ll << 20) << "bytes more resident while the reply was taken";
    }
    m_peer->setReply(k_detect, makeReply(3, "ball", 1).SerializeAsString());
    ASSERT_EQ(issue("POSE6D"), QZV_OK);
    EXPECT_TRUE(inPool("ball"));

    set("enableStream", true);
    ASSERT_EQ(m_pool.clear(), QZV_OK);
    m_peer->setStream(k_stream, {{makeReply(4, "cup", 1).SerializeAsString(), *row.bytes,
                                 makeReply(4, "late", 1).SerializeAsString()},
                                true, grpc::Status::OK});
    test::clearLog();
    bool ended = false;
    long long const streamRise = residentRiseDuring([&] { ended = streamToItsEnd(); });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->getStatus() == QZV_FAULT; }));
    EXPECT_TRUE(test::logContains(row.reason));
    EXPECT_TRUE(inPool("cup"));
    EXPECT_FALSE(inPool("late"));
    if (k_plainHeap && streamRise >= 0) {
      EXPECT_LT(streamRise, 100ll << 20) << "bytes more resident while the stream's message was taken";
    }
    Singleton<TaskPool>::instance()->resetStatus();
  }
}

namespace {

// The fields of a parsed message, at every depth, that the parser kept as
// unknown: its own and those of the groups among them.
long long unknownFields(google::protobuf::UnknownFieldSet const& set) {
  long long n = set.field_count();
  for (int i = 0; i < set.field_count(); ++i) {
    if (set.field(i).type() == google::protobuf::UnknownField::TYPE_GROUP) n += unknownFields(set.field(i).group());
  }
  return n;
}
long long unknownFields(google::protobuf::Message const& m) {
  google::protobuf::Reflection const* r = m.GetReflection();
  long long n = unknownFields(r->GetUnknownFields(m));
  std::vector<google::protobuf::FieldDescriptor const*> fields;
  r->ListFields(m, &fields);
  for (auto const* f : fields) {
    if (f->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (!f->is_repeated()) {
      n += unknownFields(r->GetMessage(m, f));
      continue;
    }
    for (int i = 0; i < r->FieldSize(m, f); ++i) n += unknownFields(r->GetRepeatedMessage(m, f, i));
  }
  return n;
}

}  // namespace

// Counted on the wire, the entries of replies within and beyond each bound are
// judged as the parsed reply's check judges them, and bytes that are no message
// are unreadable.
TEST(AIClientReplies, TheCountOnTheWireJudgesAsTheParsedChecks) {
  auto count = [](std::string const& bytes, std::string* why) {
    google::protobuf::io::ArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    return CommAIRPCClient::countReplyOnTheWire(&in, bytes.size(), why);
  };
  auto points = [](int objects, int each) {
    proto::ProtoAIStateData r = makeReply(6, "dense", 0);
    for (int i = 0; i < objects; ++i) {
      auto* o = r.mutable_recv_meta_data(0)->add_obj_meta_data();
      for (int k = 0; k < each; ++k) {
        if (k % 3 == 0) {
          o->add_kpts();
        } else if (k % 3 == 1) {
          o->add_kpts_pos();
        } else {
          o->add_grasp_pose()->mutable_quat()->set_w(1.0);
        }
      }
    }
    return r;
  };
  auto names = [](int n) {
    proto::ProtoAIStateData r;
    for (int i = 0; i < n; ++i) r.add_recv_meta_data()->set_recv_obj_name(fmt::format("n{}", i));
    return r;
  };
  using W = CommAIRPCClient::WireCount;
  struct Case {
    char const* what;
    proto::ProtoAIStateData reply;
    W count;
    char const* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"the most points of one object", points(1, 100000), W::Within, ""});
  cases.push_back({"one point more", points(1, 100001), W::Beyond, "an object of [dense] has more than 100000"});
  cases.push_back({"the most points in all", points(10, 100000), W::Within, ""});
  cases.push_back({"one object more", points(11, 100000), W::Beyond, "more than 1000000 points and poses in all"});
  cases.push_back({"the most names", names(4096), W::Within, ""});
  cases.push_back({"one name more", names(4097), W::Beyond, "4097 object names exceed the limit of 4096"});
  cases.push_back({"the most objects", makeReply(4, "cup", 4096), W::Within, ""});
  cases.push_back({"one object more", makeReply(4, "cup", 4097), W::Beyond, "more than 4096 objects"});
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why, checked;
    EXPECT_EQ(count(c.reply.SerializeAsString(), &why), c.count);
    EXPECT_EQ(CommAIRPCClient::checkReply(c.reply, &checked), c.count == W::Within) << checked;
    if (c.count == W::Beyond) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      EXPECT_NE(checked.find(c.reason), std::string::npos) << checked;
    }
  }
  // Fields the client does not know, at every depth, against their bound, as
  // the parser keeps them: protobuf's own unknown field sets are the oracle.
  std::size_t const most = CommAIRPCClient::k_maxReplyUnknownFields;
  std::string const state("\x08\x04", 2);
  std::string const group("\x7b\x7c", 2);           // an empty group of field 15
  std::string const zeroVarint3("\x18\x00", 2);     // field 3 as a varint
  struct Bytes {
    char const* what;
    std::string bytes;
    W count;
  };
  std::vector<Bytes> const unknown = {
      {"as many unknown groups as a reply holds", state + times(most, group), W::Within},
      {"one unknown group more", state + times(most + 1, group), W::Beyond},
      {"object names sent as varints", times(most + 1, std::string("\x10\x00", 2)), W::Beyond},
      {"the fields inside an unknown group", state + "\x7b" + times(most, zeroVarint3) + "\x7c", W::Beyond},
      {"unknown groups nested as deep as the parser goes", state + times(100, "\x7b") + times(100, "\x7c"), W::Within},
      {"unknown groups in a key point nested as deep as the parser goes",
       replyWithObject(field(2, times(97, "\x7b") + times(97, "\x7c"))), W::Within},
      {"unknown fields inside a key point", replyWithObject(field(2, times(most + 1, zeroVarint3))), W::Beyond},
      {"a key point's coordinate sent as varints", replyWithObject(field(2, times(most + 1, std::string("\x08\x00", 2)))),
       W::Beyond},
      {"unknown fields of the camera model", state + field(5, times(most + 1, std::string("\x58\x00", 2))), W::Beyond},
      {"uncertainties, each packed", replyWithObject(times(most + 1, std::string("\x32\x00", 2))), W::Within},
      {"uncertainties, unpacked", replyWithObject(times(most + 1, "\x31" + std::string(8, '\0'))), W::Within},
  };
  for (Bytes const& c : unknown) {
    SCOPED_TRACE(c.what);
    std::string why;
    proto::ProtoAIStateData parsed;
    ASSERT_TRUE(parsed.ParsePartialFromString(c.bytes));  // the camera model lacks the fields it needs
    EXPECT_EQ(unknownFields(parsed) > static_cast<long long>(most), c.count == W::Beyond) << unknownFields(parsed);
    EXPECT_EQ(count(c.bytes, &why), c.count);
    if (c.count == W::Beyond) {
      EXPECT_EQ(why, "more than 65536 unknown fields (or fields of another wire type than their own)");
    }
  }
  // Bytes the parser cannot read are unreadable, wherever the count would
  // otherwise have gone on, or stopped at a bound.
  std::vector<Bytes> const unreadable = {
      {"object metadata cut short", std::string("\x12\x05\x0a", 3), W::Unreadable},
      {"AI state cut short", std::string("\x08\xff\xff", 3), W::Unreadable},
      {"a name cut short inside the metadata", std::string("\x12\x03\x0a\x05\x61", 5), W::Unreadable},
      {"the time cut short", std::string("\x39\x00\x00", 3), W::Unreadable},
      {"tag 0", std::string("\x00\x01", 2), W::Unreadable},
      {"an end-group tag outside a group", std::string("\x0c", 1), W::Unreadable},
      {"an object's length past its entry", std::string("\x12\x02\x1a\x04\x08\x01\x08\x01", 8), W::Unreadable},
      {"an entry's length past the bytes", std::string("\x12\x05\x1a\x00", 4), W::Unreadable},
      {"an entry past the bytes with more objects than a reply holds",
       "\x12\xff\xff\x01" + times(4097, std::string("\x1a\x00", 2)), W::Unreadable},
      {"a 6-byte tag", std::string("\x88\x80\x80\x80\x80\x00\x03", 7), W::Unreadable},
      {"a 10-byte length", "\x12" + times(9, "\x80") + std::string(1, '\0'), W::Unreadable},
      {"a 10-byte length of an unknown field", "\x7a" + times(9, "\x80") + std::string(1, '\0'), W::Unreadable},
      {"field number 0 with a wire type", std::string("\x01", 1) + std::string(8, '\0'), W::Unreadable},
      {"uncertainties packed in a part of a value", replyWithObject(field(6, std::string(7, '\0'))), W::Unreadable},
      {"camera coefficients packed in a part of a value",
       state + field(5, makeReply(4, "cup", 0).camera_model().SerializeAsString() + field(7, std::string(3, '\0'))),
       W::Unreadable},
      {"unknown groups nested deeper than the parser goes", state + times(101, "\x7b") + times(101, "\x7c"),
       W::Unreadable},
      {"unknown groups in a key point nested deeper than the parser goes",
       replyWithObject(field(2, times(98, "\x7b") + times(98, "\x7c"))), W::Unreadable},
      {"a group ended by another's end", state + "\x7b\x84\x01", W::Unreadable},
      {"a field of wire type 7", state + "\x7f", W::Unreadable},
  };
  for (Bytes const& c : unreadable) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(proto::ProtoAIStateData().ParseFromString(c.bytes));
    EXPECT_EQ(count(c.bytes, &why), W::Unreadable) << why;
  }
  // Bytes that end before the size of the reply they are said to be; a size
  // larger than any channel of the client takes.
  std::string const good = makeReply(4, "cup", 1).SerializeAsString();
  for (std::size_t const size : {good.size() + 1, CommAIRPCClient::k_maxReplyBytes + 1}) {
    google::protobuf::io::ArrayInputStream in(good.data(), static_cast<int>(good.size()));
    std::string why;
    EXPECT_EQ(CommAIRPCClient::countReplyOnTheWire(&in, size, &why),
              size > CommAIRPCClient::k_maxReplyBytes ? W::Beyond : W::Unreadable);
    if (size > CommAIRPCClient::k_maxReplyBytes) {
      EXPECT_EQ(why, "67108865 bytes exceed the limit of 67108864");
    }
  }
}

namespace {

// A serialised reply of `size` bytes made on the fly: an AI state, then one
// field the reply does not know (field 31, length-delimited) whose bytes, all
// zero, fill the reply to its size; no buffer of that size is ever held.
class PaddedReplyStream final : public google::protobuf::io::ZeroCopyInputStream {
public:
  explicit PaddedReplyStream(std::size_t size) : m_size(size) {
    std::string const head("\x08\x04\xfa\x01", 4);  // an AI state, then the tag of field 31
    std::size_t const length = size - head.size() - 4;  // a length of 2^21 .. 2^28 - 1 takes 4 bytes
    m_header = head;
    for (std::size_t n = length; n != 0; n >>= 7) m_header += static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
  }
  bool Next(void const** data, int* size) override {
    static std::array<char, 1 << 16> const zeros{};
    if (m_pos >= m_size) return false;
    if (m_pos < m_header.size()) {
      *data = m_header.data() + m_pos;
      *size = static_cast<int>(m_header.size() - m_pos);
    } else {
      *data = zeros.data();
      *size = static_cast<int>(std::min<std::size_t>(zeros.size(), m_size - m_pos));
    }
    m_pos += static_cast<std::size_t>(*size);
    return true;
  }
  void BackUp(int count) override { m_pos -= static_cast<std::size_t>(count); }
  bool Skip(int count) override {
    if (m_size - m_pos < static_cast<std::size_t>(count)) {
      m_pos = m_size;
      return false;
    }
    m_pos += static_cast<std::size_t>(count);
    return true;
  }
  std::int64_t ByteCount() const override { return static_cast<std::int64_t>(m_pos); }
  std::size_t headerSize() const { return m_header.size(); }

private:
  std::size_t m_size;
  std::string m_header;
  std::size_t m_pos = 0;
};

}  // namespace

// A reply of exactly the largest size the Detect channel takes is counted within
// the bounds (protobuf's parser reads it as a reply of that size, which the check
// of the parsed reply takes); one byte more is beyond them, with the reason.
TEST(AIClientReplies, AReplyOfTheLargestSizeIsCountedWithinAndOneByteMoreBeyond) {
  using W = CommAIRPCClient::WireCount;
  std::size_t const most = CommAIRPCClient::k_maxReplyBytes;
  struct Case {
    std::size_t size;
    W count;
    char const* reason;
  } const cases[] = {{most, W::Within, ""}, {most + 1, W::Beyond, "67108865 bytes exceed the limit of 67108864"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.size);
    PaddedReplyStream in(c.size);
    ASSERT_EQ(in.headerSize(), 8u);
    std::string why;
    EXPECT_EQ(CommAIRPCClient::countReplyOnTheWire(&in, c.size, &why), c.count) << why;
    EXPECT_EQ(why, c.reason);
  }
  // The parser as the oracle of the reply at the bound (the one reply of 64 MiB held).
  PaddedReplyStream in(most);
  proto::ProtoAIStateData parsed;
  ASSERT_TRUE(parsed.ParseFromZeroCopyStream(&in));
  EXPECT_EQ(parsed.ByteSizeLong(), most);
  std::string why;
  EXPECT_TRUE(CommAIRPCClient::checkReply(parsed, &why)) << why;
}

// Detection streams against a raw-bytes peer, the slow cases: the stream's own
// time-out when the calls have none (a wait of CommAIRPCClient::k_streamSilenceS
// seconds), and a message larger than the Detect channel takes (64 MiB through
// the loopback; the peer's gRPC shutdown after it can take seconds).
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommAIRPCClient.h"
#include "ParamSet.h"
#include "QzvPosixThread.h"
#include "QzvRawGrpcPeer.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

const std::string k_stream = "/proto_ai_cmds.Detect/detectStream";

proto::ProtoAIStateData reply(std::string const& name) {
  proto::ProtoAIStateData r;
  r.set_ai_state(3);  // POS3D: the objects go into the pool
  r.add_recv_meta_data()->set_recv_obj_name(name);
  r.mutable_recv_meta_data(0)->add_obj_meta_data()->set_valid(true);
  return r;
}

// A client of a raw-bytes peer with the database it publishes into; streams a
// POS3D detection with the time-out of the calls set to waitTimeout.
class AIStreamSlow : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    PosixThread::setRealtimeEnabled(false);
    (void)Singleton<TaskPool>::instance()->start(2, 0, 20);
  }
  void SetUp() override {
    Singleton<TaskPool>::instance()->resetStatus();
    ASSERT_TRUE(m_peer->ok());
    m_peer->setReply("/proto_ai_cmds.Detect/stopDetect", std::string());
    for (auto n : {"timeIndex", "AICoordinate", "objectNum", "waitTimeout"}) {
      ASSERT_EQ(m_cmd.addParams(ParamType::INT, n), QZV_OK);
    }
    for (auto n : {"command", "cameraId", "objectName"}) ASSERT_EQ(m_cmd.addParams(ParamType::STRING, n), QZV_OK);
    for (auto n : {"enableStream", "waitForReady"}) ASSERT_EQ(m_cmd.addParams(ParamType::BOOL, n), QZV_OK);
    for (auto n : {"revSnapshotIndex", "objectCategoryNumInMap", "objectNumInMap"}) {
      ASSERT_EQ(m_state.addParams(ParamType::INT, n), QZV_OK);
    }
    ASSERT_EQ(m_state.addParams(ParamType::STRING, "aiState"), QZV_OK);
    ASSERT_EQ(m_state.addParams(ParamType::ARRAY_STRING, "objectNameList"), QZV_OK);
    int zero = 0;
    bool yes = true;
    std::string command = "POS3D", cam = "CAMID_0", name = "cup";
    for (auto n : {"AICoordinate", "objectNum"}) ASSERT_EQ(m_cmd.setData(n, &zero), QZV_OK);
    ASSERT_EQ(m_cmd.setData("enableStream", &yes), QZV_OK);
    ASSERT_EQ(m_cmd.setData("command", &command), QZV_OK);
    ASSERT_EQ(m_cmd.setData("cameraId", &cam), QZV_OK);
    ASSERT_EQ(m_cmd.setData("objectName", &name), QZV_OK);
    m_client = std::make_unique<CommAIRPCClient>(m_peer->address());
    ASSERT_EQ(m_client->init(AIDatabaseView{&m_cmd, &m_state, &m_pool, &m_intr, &m_intrMutex, &m_poses, &m_tcp,
                                            &m_wrench, {}}),
              QZV_OK);
  }
  void TearDown() override {
    m_peer.reset();  // before the client: see test_ai_client.cpp
    m_client.reset();
    Singleton<TaskPool>::instance()->resetStatus();
  }
  // Starts a stream and waits (within bound) for its job to end.
  bool streamToItsEnd(int waitTimeout, std::chrono::seconds bound) {
    ++m_timeIndex;
    if (m_cmd.setData("waitTimeout", &waitTimeout) != QZV_OK || m_cmd.setData("timeIndex", &m_timeIndex) != QZV_OK ||
        m_client->processAICmd() != QZV_OK) {
      return false;
    }
    return test::waitUntil([&] { return m_peer->calls(k_stream) == m_timeIndex && m_client->runningStreams() == 0; },
                           bound);
  }
  bool inPool(std::string const& name) {
    QzvObjState st;
    bool found = false;
    return m_pool.copyObjInfo(name, &st, &found) == QZV_OK && found;
  }

  std::unique_ptr<test::RawGrpcPeer> m_peer = std::make_unique<test::RawGrpcPeer>();
  ParamSet m_cmd, m_state;
  QzvObjPool m_pool;
  CameraIntrParams m_intr;
  std::mutex m_intrMutex;
  std::vector<QzvFrame> m_poses = std::vector<QzvFrame>(1);
  QzvFrame m_tcp;
  std::array<double, 6> m_wrench{};
  std::unique_ptr<CommAIRPCClient> m_client;
  int m_timeIndex = 0;
};

}  // namespace

TEST_F(AIStreamSlow, WithoutACallTimeoutASilentStreamStillFailsAtTheStreamsOwn) {
  m_peer->setStream(k_stream, {{}, true, grpc::Status::OK});
  test::clearLog();
  // A generous bound: the stream's own time-out is k_streamSilenceS.
  ASSERT_TRUE(streamToItsEnd(0, std::chrono::seconds(CommAIRPCClient::k_streamSilenceS * 6)));
  EXPECT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->getStatus() == QZV_FAULT; }));
  EXPECT_TRUE(test::logContains("[RPC: detectStream-1] abandoned: no message of AIDetectStream within " +
                                std::to_string(CommAIRPCClient::k_streamSilenceS) + " s"));
  EXPECT_TRUE(test::waitUntil([&] { return m_peer->open(k_stream) == 0; }));
  EXPECT_EQ(m_peer->cancelled(k_stream), 1);
}

// One byte more than the channel takes: the stream fails at once with the
// reason, as a message that does not parse does, and the next stream works.
TEST_F(AIStreamSlow, AMessageLargerThanTheChannelTakesFailsTheStreamAtOnce) {
  std::string tooLarge = "\xfa\x01";  // field 31, length-delimited: a field the reply does not know
  for (std::size_t n = CommAIRPCClient::k_maxReplyBytes + 1; n != 0; n >>= 7) {
    tooLarge += static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
  }
  tooLarge += std::string(CommAIRPCClient::k_maxReplyBytes + 1, 'x');
  m_peer->setStream(k_stream,
                    {{reply("ball").SerializeAsString(), tooLarge, reply("late").SerializeAsString()}, true,
                     grpc::Status::OK});
  test::clearLog();
  ASSERT_TRUE(streamToItsEnd(60, std::chrono::seconds(60)));
  EXPECT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->getStatus() == QZV_FAULT; }));
  EXPECT_TRUE(test::logContains(
      "[RPC: detectStream-1] abandoned: a message of AIDetectStream is larger than its channel takes [Received "
      "message larger than max (" +
      std::to_string(tooLarge.size()) + " vs. " + std::to_string(CommAIRPCClient::k_maxReplyBytes) + ")]"));
  EXPECT_TRUE(test::waitUntil([&] { return m_peer->open(k_stream) == 0; }));
  EXPECT_TRUE(inPool("ball"));
  EXPECT_FALSE(inPool("late"));
  Singleton<TaskPool>::instance()->resetStatus();

  m_peer->setStream(k_stream, {{reply("cup").SerializeAsString()}, false, grpc::Status::OK});
  test::clearLog();
  ASSERT_TRUE(streamToItsEnd(60, std::chrono::seconds(60)));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("[RPC: detectStream-2] finished successfully"); }));
  EXPECT_EQ(Singleton<TaskPool>::instance()->getStatus(), QZV_OK);
  EXPECT_TRUE(inPool("cup"));
}

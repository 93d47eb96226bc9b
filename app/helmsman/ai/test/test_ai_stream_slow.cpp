// The detection stream's own time-out when the calls have none: an AI computer
// that holds a stream open and sends nothing fails it after
// CommAIRPCClient::k_streamSilenceS seconds (a wait of that length: slow label).
#include <gtest/gtest.h>

#include <array>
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

TEST(AIStreamTimeout, WithoutACallTimeoutASilentStreamStillFailsAtTheStreamsOwn) {
  PosixThread::setRealtimeEnabled(false);
  ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 0, 20), QZV_OK);
  Singleton<TaskPool>::instance()->resetStatus();
  const std::string stream = "/proto_ai_cmds.Detect/detectStream";
  auto peer = std::make_unique<test::RawGrpcPeer>();
  ASSERT_TRUE(peer->ok());
  peer->setReply("/proto_ai_cmds.Detect/stopDetect", std::string());
  peer->setStream(stream, {{}, true, grpc::Status::OK});

  ParamSet cmd, state;
  for (auto n : {"timeIndex", "AICoordinate", "objectNum", "waitTimeout"}) ASSERT_EQ(cmd.addParams(ParamType::INT, n), QZV_OK);
  for (auto n : {"command", "cameraId", "objectName"}) ASSERT_EQ(cmd.addParams(ParamType::STRING, n), QZV_OK);
  for (auto n : {"enableStream", "waitForReady"}) ASSERT_EQ(cmd.addParams(ParamType::BOOL, n), QZV_OK);
  int zero = 0, one = 1;
  bool yes = true;
  std::string command = "POS3D", cam = "CAMID_0", name = "cup";
  for (auto n : {"AICoordinate", "objectNum", "waitTimeout"}) ASSERT_EQ(cmd.setData(n, &zero), QZV_OK);
  ASSERT_EQ(cmd.setData("enableStream", &yes), QZV_OK);
  ASSERT_EQ(cmd.setData("command", &command), QZV_OK);
  ASSERT_EQ(cmd.setData("cameraId", &cam), QZV_OK);
  ASSERT_EQ(cmd.setData("objectName", &name), QZV_OK);
  ASSERT_EQ(cmd.setData("timeIndex", &one), QZV_OK);
  QzvObjPool pool;
  CameraIntrParams intr;
  std::mutex m;
  std::vector<QzvFrame> poses(1);
  QzvFrame tcp;
  std::array<double, 6> wrench{};
  auto client = std::make_unique<CommAIRPCClient>(peer->address());
  ASSERT_EQ(client->init(AIDatabaseView{&cmd, &state, &pool, &intr, &m, &poses, &tcp, &wrench, {}}), QZV_OK);

  test::clearLog();
  ASSERT_EQ(client->processAICmd(), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return peer->calls(stream) == 1; }));
  const std::chrono::seconds bound(CommAIRPCClient::k_streamSilenceS * 6);  // generous: the stream's own is 10 s
  ASSERT_TRUE(test::waitUntil([&] { return client->runningStreams() == 0; }, bound));
  EXPECT_TRUE(test::waitUntil([] { return Singleton<TaskPool>::instance()->getStatus() == QZV_FAULT; }));
  EXPECT_TRUE(test::logContains("[RPC: detectStream-1] abandoned: no message of AIDetectStream within " +
                                std::to_string(CommAIRPCClient::k_streamSilenceS) + " s"));
  EXPECT_TRUE(test::waitUntil([&] { return peer->open(stream) == 0; }));
  EXPECT_EQ(peer->cancelled(stream), 1);
  peer.reset();
  client.reset();
  Singleton<TaskPool>::instance()->resetStatus();
}

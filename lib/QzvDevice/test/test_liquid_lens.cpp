// The liquid lens against a fake ExtraAIDevices server on 127.0.0.1: the
// clamped voltage sent every 30 ms with the lens name, the answer published,
// the simulated lens, and a state that follows the calls.
#include <gtest/gtest.h>

#include <string>

#include "DeviceTestParams.h"
#include "FakeLensServer.h"
#include "LiquidLens.h"
#include "QzvAllocCounter.h"
#include "QzvRawGrpcPeer.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using qzv::test::config;
using qzv::test::plain;

namespace {

QzvDeviceParams lensTool(int minV, int maxV) {
  QzvDeviceParams t;
  t.m_toolName = "lens";
  t.m_toolType = "TOOL_LIQUIDLENS";
  t.m_configParams = {config("liquidLensName", ParamType::STRING, std::string("lens0")),
                      config("maxVoltage", ParamType::INT, maxV), config("minVoltage", ParamType::INT, minV)};
  return t;
}

struct LensSets {
  ParamSet cmd, state;
  LensSets() {
    (void)cmd.createParamsSet({plain("targetVoltage", ParamType::INT)});
    (void)state.createParamsSet({plain("state", ParamType::STRING), plain("errorCode", ParamType::INT),
                                 plain("response", ParamType::STRING)});
  }
  void target(int v) { (void)cmd.setData("targetVoltage", &v); }
  template <typename T>
  T get(const char* name) const {
    T v{};
    EXPECT_EQ(state.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

}  // namespace

TEST(LiquidLens, SendsTheClampedVoltageAndPublishesTheAnswer) {
  test::FakeLensServer server;
  server.errorCode = 5;
  LensSets s;
  {
    LiquidLens lens;
    lens.setServerAddress(server.address());
    const QzvDeviceParams tool = lensTool(10, 60);
    ASSERT_EQ(lens.init(tool, nullptr, false), QZV_OK);
    s.target(40);
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(lens.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return s.get<std::string>("response") == "lens at 40";
    }));
    EXPECT_EQ(s.get<int>("errorCode"), 5);
    EXPECT_EQ(s.get<std::string>("state"), "LIQUIDLENS_OK");
    EXPECT_EQ(server.names().front(), "lens0");
    // Above the maximum: sent as the maximum, and the stored target becomes it.
    lens.setServerAddress(server.address());
    s.target(100);
    ASSERT_EQ(lens.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return lens.targetVoltage() == 60; }));
    ASSERT_TRUE(qzv::test::waitUntil([&] { return server.voltages().back() == 60; }));
    // Sent again every 30 ms whether or not it changed.
    const std::size_t calls = server.voltages().size();
    ASSERT_TRUE(qzv::test::waitUntil([&] { return server.voltages().size() >= calls + 3; }));
    for (int v : server.voltages()) {
      EXPECT_GE(v, 10);
      EXPECT_LE(v, 60);
    }
    // The step allocates nothing once the answer text is in.
    ASSERT_TRUE(qzv::test::waitUntil([&] {
      EXPECT_EQ(lens.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return s.get<std::string>("response") == "lens at 60";
    }));
    EXPECT_EQ(qzv::test::stepAllocations(lens, s, 500, true), 0u);
  }  // stopped and joined before the server goes
}

TEST(LiquidLens, EqualLimitsSendThatValueWhateverTheTarget) {
  test::FakeLensServer server;
  LiquidLens lens;
  lens.setServerAddress(server.address());
  const QzvDeviceParams tool = lensTool(33, 33);
  ASSERT_EQ(lens.init(tool, nullptr, false), QZV_OK);
  LensSets s;
  s.target(-5);
  ASSERT_EQ(lens.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return server.voltages().size() >= 2; }));
  for (int v : server.voltages()) EXPECT_EQ(v, 33);
}

TEST(LiquidLens, SimulatedLensSendsNothingAndReportsOk) {
  LiquidLens lens;
  const QzvDeviceParams tool = lensTool(0, 10);
  test::clearLog();
  ASSERT_EQ(lens.init(tool, nullptr, true), QZV_OK);
  EXPECT_TRUE(test::logContains("Now it is in simulation"));
  LensSets s;
  s.target(7);
  ASSERT_EQ(lens.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
  EXPECT_EQ(s.get<std::string>("state"), "LIQUIDLENS_OK");
  EXPECT_EQ(s.get<int>("errorCode"), 0);
  EXPECT_EQ(s.get<std::string>("response"), "");
  EXPECT_EQ(lens.targetVoltage(), 7);
  LiquidLens bad;
  const QzvDeviceParams crossed = lensTool(20, 10);
  EXPECT_EQ(bad.init(crossed, nullptr, true), QZV_FAULT);
}

TEST(LiquidLens, AResponseOfAnyLengthIsKeptWithinItsBound) {
  test::FakeLensServer server;
  server.padding = LiquidLens::k_maxReplyBytes - 1000;  // far beyond the text kept, within the reply limit
  LensSets s;
  LiquidLens lens;
  lens.setServerAddress(server.address());
  const QzvDeviceParams tool = lensTool(10, 60);
  ASSERT_EQ(lens.init(tool, nullptr, false), QZV_OK);
  s.target(40);
  ASSERT_TRUE(qzv::test::waitUntil([&] {
    EXPECT_EQ(lens.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return s.get<std::string>("response").rfind("lens at 40", 0) == 0;
  }));
  EXPECT_EQ(s.get<std::string>("response").size(), LiquidLens::k_maxResponse);
  EXPECT_EQ(qzv::test::stepAllocations(lens, s, 500), 0u);  // taking over a long text allocates nothing
}

// A reply the lens cannot take (one that does not parse, or one beyond its reply
// limit) fails that call with its reason: the state turns to error, the worker
// goes on, and the next good reply is published.
TEST(LiquidLens, RepliesThatCannotBeTakenFailTheirCallAndTheWorkerGoesOn) {
  const std::string method = "/proto_liquid_lens.ExtraAIDevices/setLiquidLensVoltage";
  auto good = [](const std::string& text) {
    proto_liquid_lens::SetLiquidLensVoltageResponse r;
    r.set_error_code(3);
    r.set_response_string(text);
    return r.SerializeAsString();
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a text that is not UTF-8", std::string("\x12\x01\xff", 3),
       "the reply could not be read"},
      {"a text cut short", std::string("\x12\x09ok", 4),
       "the reply could not be read"},
      {"a reply beyond the limit", good(std::string(LiquidLens::k_maxReplyBytes, 'x')),
       "RPC by [] failed with error code [8]"},
  };
  qzv::test::RawGrpcPeer peer;
  ASSERT_TRUE(peer.ok());
  peer.setReply(method, good("ready"));
  LensSets s;
  LiquidLens lens;
  lens.setServerAddress(peer.address());
  const QzvDeviceParams tool = lensTool(10, 60);
  ASSERT_EQ(lens.init(tool, nullptr, false), QZV_OK);
  s.target(40);
  auto stateIs = [&](const std::string& state, const std::string& response) {
    return qzv::test::waitUntil([&] {
      EXPECT_EQ(lens.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
      return s.get<std::string>("state") == state && s.get<std::string>("response") == response;
    });
  };
  ASSERT_TRUE(stateIs(LiquidLens::k_textOk, "ready"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qzv::test::clearLog();
    const int failed = lens.failedCalls();
    peer.setReply(method, c.bytes);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return lens.failedCalls() > failed; }));
    EXPECT_TRUE(stateIs(LiquidLens::k_textError, "ready"));  // the last good answer stays
    EXPECT_TRUE(qzv::test::logContains(c.reason));
    EXPECT_TRUE(lens.workerRunning());
    peer.setReply(method, good("ready again"));
    EXPECT_TRUE(stateIs(LiquidLens::k_textOk, "ready again"));
    peer.setReply(method, good("ready"));
    EXPECT_TRUE(stateIs(LiquidLens::k_textOk, "ready"));
  }
}

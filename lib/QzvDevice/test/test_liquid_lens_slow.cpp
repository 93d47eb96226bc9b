// The liquid lens's 6 s call time-out against a fake ExtraAIDevices server
// that answers too late: the call fails with the caller's error block and
// the warning, the state says so, and the next answer in time restores it.
#include <gtest/gtest.h>

#include <string>

#include "FakeLensServer.h"
#include "LiquidLens.h"
#include "ParamConfig.h"
#include "ParamData.h"
#include "ParamFactory.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

TEST(LiquidLensSlow, ACallAnsweredLaterThanSixSecondsFailsAndIsRetried) {
  test::FakeLensServer server;
  server.delayMs = 7000;
  LiquidLens lens;
  lens.setServerAddress(server.address());
  QzvDeviceParams t;
  t.m_toolName = "lens";
  for (const auto& [name, v] : {std::pair<std::string, int>{"maxVoltage", 50}, {"minVoltage", 0}}) {
    ParamConfig c;
    c.m_name = name;
    c.m_type = ParamType::INT;
    c.m_data.reset(ParamFactory::getInstance().createParam(ParamType::INT));
    (void)c.m_data->setData(&v);
    t.m_configParams.push_back(c);
  }
  ParamConfig n;
  n.m_name = "liquidLensName";
  n.m_type = ParamType::STRING;
  n.m_data.reset(ParamFactory::getInstance().createParam(ParamType::STRING));
  const std::string lensName = "lens0";
  (void)n.m_data->setData(&lensName);
  t.m_configParams.push_back(n);
  test::clearLog();
  ASSERT_EQ(lens.init(t, nullptr, false), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return lens.failedCalls() >= 1; }, std::chrono::seconds(15)));
  EXPECT_LE(lens.calls(), 2);  // the first call waited its whole 6 s before the retry
  EXPECT_TRUE(test::logContains("setLiquidLensVoltage::call failed!"));
  EXPECT_TRUE(test::logContains("RPC by [] failed with error code [4]"));
  EXPECT_EQ(lens.stateText(), "LIQUIDLENS_ERROR");
  server.delayMs = 0;
  ASSERT_TRUE(qzv::test::waitUntil([&] { return lens.stateText() == "LIQUIDLENS_OK"; }, std::chrono::seconds(15)));
}

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "LogTorqueSensor.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {
TorqueSensorHistoryData sample() {
  TorqueSensorHistoryData d;
  d.desc = "boot-up überprüft";
  d.time = "2024-05-01 10:00:00";
  d.sensor = {0.1, -2.5, 3.0, 1e-300, -0.0, 123456.789, 0.30000000000000004};
  d.cmd = {1, 2, 3, 4, 5, 6, 7};
  d.gravityCmd = {-1.25, 0.5, 2.0 / 3.0, 0, 7.5, -8, 9.125};
  d.jntPos = {0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1};
  d.toolName = "gripper";
  d.toolMass = 1.5;
  d.toolIneria = {0.01, 0.02, 0.03, 0.0, 0.0, 0.001};
  d.toolCom = {0.0, 0.0, 0.08};
  return d;
}
}  // namespace

TEST(TorqueSensorRecord, CompactJsonWithSortedKeys) {
  std::string text;
  ASSERT_EQ(_HistoryDataToJsonStr(sample(), &text), QZV_OK);
  EXPECT_EQ(text.find_first_of(" \n"), text.find(" überprüft"));  // the only blank is inside desc
  std::vector<std::string> const keys = {"cmd",    "desc", "gravityCmd", "jntPos",   "sensor",
                                         "time", "toolCom", "toolIneria", "toolMass", "toolName"};
  std::size_t last = 0;
  for (auto const& k : keys) {
    std::size_t pos = text.find("\"" + k + "\":");
    ASSERT_NE(pos, std::string::npos) << k;
    EXPECT_GT(pos, last == 0 ? 0 : last) << k;
    last = pos;
  }
  EXPECT_NE(text.find("\"cmd\":[1.0,2.0,3.0,4.0,5.0,6.0,7.0]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"toolCom\":[0.0,0.0,0.08]"), std::string::npos) << text;
  EXPECT_NE(text.find("überprüft"), std::string::npos);  // UTF-8, not escaped
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j.size(), 10u);
}

TEST(TorqueSensorRecord, ReadBackKeepsSensorAndGravityOnly) {
  TorqueSensorHistoryData const d = sample();
  std::string text;
  ASSERT_EQ(_HistoryDataToJsonStr(d, &text), QZV_OK);
  TorqueSensorHistoryData back;
  back.desc = "old";
  ASSERT_EQ(_HistoryDataToQzv(text, &back), QZV_OK);
  EXPECT_EQ(back.sensor, d.sensor);  // exact doubles
  EXPECT_EQ(back.gravityCmd, d.gravityCmd);
  TorqueSensorHistoryData const def;
  EXPECT_EQ(back.desc, def.desc);
  EXPECT_EQ(back.time, def.time);
  EXPECT_TRUE(back.cmd.empty());
  EXPECT_TRUE(back.jntPos.empty());
  EXPECT_EQ(back.toolName, "");
  EXPECT_EQ(back.toolMass, 0.0);
  EXPECT_EQ(back.toolIneria, def.toolIneria);
  EXPECT_EQ(back.toolCom, def.toolCom);
}

TEST(TorqueSensorRecord, EmptyVectorsRoundTrip) {
  TorqueSensorHistoryData d;
  std::string text;
  ASSERT_EQ(_HistoryDataToJsonStr(d, &text), QZV_OK);
  EXPECT_NE(text.find("\"sensor\":null"), std::string::npos) << text;
  TorqueSensorHistoryData back;
  back.sensor = {1.0};
  back.gravityCmd = {2.0};
  ASSERT_EQ(_HistoryDataToQzv(text, &back), QZV_OK);
  EXPECT_TRUE(back.sensor.empty());
  EXPECT_TRUE(back.gravityCmd.empty());
}

TEST(TorqueSensorRecord, ParseCases) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<double> sensor;
  };
  std::vector<Case> const cases = {
      {R"({"sensor":[1,2,3],"gravityCmd":[0.5]})", true, {1.0, 2.0, 3.0}},  // integers as doubles
      {R"({"sensor":[1.5],"gravityCmd":[],"extra":{"a":1}})", true, {1.5}},  // extra keys ignored
      {R"({"sensor":[1.5]})", false, {}},                                    // no gravityCmd
      {R"({"sensor":[1.0,null],"gravityCmd":[1]})", false, {}},              // NaN written as null
      {R"({"sensor":"1,2","gravityCmd":[1]})", false, {}},
      {R"({"sensor":[true],"gravityCmd":[1]})", false, {}},
      {R"({"sensor":[1],"gravityCmd":[1])", false, {}},                      // truncated
      {"not json", false, {}},
  };
  for (auto const& c : cases) {
    TorqueSensorHistoryData out;
    out.sensor = {42.0};
    test::clearLog();
    QzvSt st = _HistoryDataToQzv(c.text, &out);
    EXPECT_EQ(st, c.ok ? QZV_OK : QZV_FAULT) << c.text;
    if (c.ok) {
      EXPECT_EQ(out.sensor, c.sensor) << c.text;
    } else {
      EXPECT_EQ(out.sensor, std::vector<double>{42.0}) << c.text;  // untouched
      EXPECT_TRUE(test::logContains("failed to parse torque sensor data from json string " + c.text)) << c.text;
    }
  }
}

TEST(TorqueSensorRecord, NotANumberAndBadInput) {
  TorqueSensorHistoryData d = sample();
  d.sensor[1] = std::numeric_limits<double>::quiet_NaN();
  std::string text;
  ASSERT_EQ(_HistoryDataToJsonStr(d, &text), QZV_OK);
  EXPECT_NE(text.find("\"sensor\":[0.1,null,"), std::string::npos) << text;
  TorqueSensorHistoryData back;
  EXPECT_EQ(_HistoryDataToQzv(text, &back), QZV_FAULT);

  d.desc = std::string("bad \xff utf8");
  std::string kept = "kept";
  test::clearLog();
  EXPECT_EQ(_HistoryDataToJsonStr(d, &kept), QZV_FAULT);
  EXPECT_EQ(kept, "kept");
  EXPECT_TRUE(test::logContains("failed to format torque sensor data into json format."));

  test::clearLog();
  EXPECT_EQ(_HistoryDataToJsonStr(d, nullptr), QZV_FAULT);
  EXPECT_EQ(_HistoryDataToQzv("{}", nullptr), QZV_FAULT);
  EXPECT_EQ(test::logCount("invalid input params"), 2);
}

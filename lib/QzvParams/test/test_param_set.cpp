// Parameter sets, references and device parameter sets.
#include <gtest/gtest.h>

#include "ParamConfig.h"
#include "ParamSet.h"
#include "ParamTestUtil.h"
#include "QzvDeviceParams.h"

namespace qzv {
namespace {

ParamConfig ref(const std::string& name, ParamType type, std::shared_ptr<ParamBase> data = nullptr) {
  ParamConfig c;
  c.m_name = name;
  c.m_type = type;
  c.m_data = std::move(data);
  return c;
}

std::vector<std::string> names(const ParamSet& s) {
  std::vector<std::string> out;
  for (const ParamBase* p : s.params()) out.push_back(p->m_name);
  return out;
}

TEST(ParamSetBuild, DuplicatesRemoveRename) {
  ParamSet s;
  ASSERT_EQ(s.addParams(ParamType::INT, "a", withValue(ParamType::INT, 1).get()), QZV_OK);
  ASSERT_EQ(s.addParams(ParamType::INT, "a", withValue(ParamType::INT, 2).get()), QZV_OK);
  ASSERT_EQ(s.addParams(ParamType::DOUBLE, "b", makeParam(ParamType::DOUBLE).get()), QZV_OK);
  EXPECT_FALSE(s.getParams("b")->m_hasData);  // a source without data gives a parameter without data
  EXPECT_EQ(valueOf<int>(*s.getParams("a")), 1);
  EXPECT_EQ(s.getParams("A"), nullptr);  // case-sensitive
  ASSERT_EQ(s.renameParams("c", "a"), QZV_OK);
  EXPECT_EQ(names(s), (std::vector<std::string>{"c", "a", "b"}));
  ASSERT_EQ(s.removeParams("c"), QZV_OK);
  EXPECT_EQ(valueOf<int>(*s.getParams("a")), 2);
  LogCapture log(k_logPattern);
  EXPECT_EQ(s.removeParams("zz"), QZV_FAULT);
  EXPECT_EQ(s.renameParams("x", "zz"), QZV_FAULT);
  EXPECT_TRUE(log.contains("did not find the parameter [zz]"));
  EXPECT_EQ(names(s), (std::vector<std::string>{"a", "b"}));
  // A source of another kind: refused, nothing added.
  EXPECT_EQ(s.addParams(ParamType::INT, "bad", withValue(ParamType::DOUBLE, 1.0).get()), QZV_FAULT);
  EXPECT_EQ(s.addParams(static_cast<ParamType>(99), "bad"), QZV_FAULT);
  EXPECT_EQ(s.size(), 2u);
}

TEST(ParamSetBuild, ReferencesAppendAndCreate) {
  auto emptyValue = std::shared_ptr<ParamBase>(makeParam(ParamType::DOUBLE));
  const std::vector<ParamConfig> configs = {
      ref("x", ParamType::DOUBLE, std::shared_ptr<ParamBase>(withValue(ParamType::DOUBLE, 2.5))),
      ref("y", ParamType::DOUBLE, emptyValue),  // a value object without data: no data
      ref("z", static_cast<ParamType>(-1)),     // unknown kind: stops here
      ref("w", ParamType::INT),
  };
  ParamSet s;
  LogCapture log(k_logPattern);
  EXPECT_EQ(s.appendParamsSet(configs), QZV_FAULT);
  EXPECT_EQ(names(s), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(valueOf<double>(*s.getParams("x")), 2.5);
  EXPECT_FALSE(s.getParams("y")->m_hasData);
  ASSERT_EQ(s.createParamsSet({ref("q", ParamType::STRING)}), QZV_OK);
  EXPECT_EQ(names(s), (std::vector<std::string>{"q"}));
  ASSERT_EQ(s.createParamsSet({}), QZV_OK);
  EXPECT_EQ(s.size(), 0u);
}

TEST(ParamSetAccess, RawDataByName) {
  ParamSet s;
  ASSERT_EQ(s.addParams(ParamType::DOUBLE, "d"), QZV_OK);
  double v = 0;
  LogCapture log(k_logPattern);
  EXPECT_EQ(s.getData("d", &v), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter [d] has no data"));
  EXPECT_TRUE(log.contains("failed to get data for parameter [d]"));
  log.clear();
  EXPECT_EQ(s.getData("nope", &v), QZV_FAULT);
  EXPECT_TRUE(log.contains("cannot find the parameter [nope]"));
  const double in = 4.5;
  ASSERT_EQ(s.setData("d", &in), QZV_OK);
  ASSERT_EQ(s.getData("d", &v), QZV_OK);
  EXPECT_EQ(v, 4.5);
}

TEST(ParamSetCopy, CloneCloneDataAndAssignment) {
  ParamSet a;
  ASSERT_EQ(a.addParams(ParamType::INT, "i", withValue(ParamType::INT, 3).get()), QZV_OK);
  ASSERT_EQ(a.addParams(ParamType::VEC_3d, "v", fromText(ParamType::VEC_3d, "1 2 3").get()), QZV_OK);
  ASSERT_EQ(a.addParams(ParamType::STRING, "s"), QZV_OK);
  ParamSet b;
  for (int k = 0; k < 5; ++k) ASSERT_EQ(b.addParams(ParamType::BOOL, "old" + std::to_string(k)), QZV_OK);
  ASSERT_EQ(b.clone(a), QZV_OK);
  EXPECT_EQ(names(b), names(a));
  EXPECT_EQ(toText(*b.getParams("v")), "1 2 3 ");
  EXPECT_FALSE(b.getParams("s")->m_hasData);
  ASSERT_EQ(b.clone(ParamSet()), QZV_OK);
  EXPECT_EQ(b.size(), 0u);

  // cloneData matches by name, whatever the order.
  ParamSet c;
  ASSERT_EQ(c.addParams(ParamType::STRING, "s", withValue(ParamType::STRING, std::string("x")).get()), QZV_OK);
  ASSERT_EQ(c.addParams(ParamType::VEC_3d, "v"), QZV_OK);
  ASSERT_EQ(c.addParams(ParamType::INT, "i"), QZV_OK);
  ASSERT_EQ(c.cloneData(a), QZV_OK);
  EXPECT_EQ(valueOf<int>(*c.getParams("i")), 3);
  EXPECT_FALSE(c.getParams("s")->m_hasData);  // the source had none
  LogCapture log(k_logPattern);
  ParamSet two;
  ASSERT_EQ(two.addParams(ParamType::INT, "i"), QZV_OK);
  ASSERT_EQ(two.addParams(ParamType::INT, "v"), QZV_OK);
  EXPECT_EQ(two.cloneData(a), QZV_FAULT);
  EXPECT_TRUE(log.contains("the number of parameters is not consistent"));
  // Same names, one of another kind: the ones before it are copied.
  ParamSet mixed;
  ASSERT_EQ(mixed.addParams(ParamType::INT, "i"), QZV_OK);
  ASSERT_EQ(mixed.addParams(ParamType::VEC_6d, "v"), QZV_OK);
  ASSERT_EQ(mixed.addParams(ParamType::STRING, "s"), QZV_OK);
  log.clear();
  EXPECT_EQ(mixed.cloneData(a), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter type is not consistent"));
  EXPECT_EQ(valueOf<int>(*mixed.getParams("i")), 3);
  ParamSet other;
  ASSERT_EQ(other.addParams(ParamType::INT, "x"), QZV_OK);
  ASSERT_EQ(other.addParams(ParamType::INT, "v"), QZV_OK);
  ASSERT_EQ(other.addParams(ParamType::INT, "s"), QZV_OK);
  log.clear();
  EXPECT_EQ(other.cloneData(a), QZV_FAULT);
  EXPECT_TRUE(log.contains("failed to find the parameters [i]"));

  // Copies are deep.
  ParamSet copy(a);
  const int seven = 7;
  ASSERT_EQ(copy.setData("i", &seven), QZV_OK);
  EXPECT_EQ(valueOf<int>(*a.getParams("i")), 3);
  ParamSet assigned;
  assigned = a;
  EXPECT_EQ(names(assigned), names(a));
}

TEST(ParamConfigRecords, DefaultsSharingAndRenames) {
  ParamConfig c;
  EXPECT_EQ(c.m_category, ParamCategory::UNKNOWN);
  EXPECT_EQ(static_cast<int>(c.m_type), -1);
  EXPECT_EQ(c.m_unit, QzvUnit::none);
  EXPECT_TRUE(c.m_required);
  EXPECT_FALSE(c.m_freeDrive);
  EXPECT_FALSE(c.m_data || c.m_max || c.m_min);
  EXPECT_TRUE(c.m_moduleName.empty());
  c.m_data = std::shared_ptr<ParamBase>(makeParam(ParamType::DOUBLE));
  ParamConfig copy = c;
  const double v = 1.5;
  ASSERT_EQ(copy.m_data->setData(&v), QZV_OK);
  EXPECT_TRUE(c.m_data->m_hasData);  // the data object is shared

  ParamConfigPair pair;
  pair.first.m_category = ParamCategory::PLAN_VAR;
  pair.first.m_moduleName = "A";
  pair.second.m_category = ParamCategory::PLAN_INPUT;
  pair.second.m_moduleName = "A";
  EXPECT_EQ(pair.refactorModuleName("A", "B", ParamCategory::PLAN_VAR), QZV_OK);
  EXPECT_EQ(pair.first.m_moduleName, "B");
  EXPECT_EQ(pair.second.m_moduleName, "A");
  pair.first.m_moduleName = "A1";
  ASSERT_EQ(pair.refactorModuleName("A", "B", ParamCategory::PLAN_VAR), QZV_OK);
  EXPECT_EQ(pair.first.m_moduleName, "A1");

  TCParamsConfig tree;
  tree.m_type = TCType::AND;
  tree.m_params.first = pair.second;
  TCParamsConfig leaf;
  leaf.m_type = TCType::LESS;
  leaf.m_params = pair;
  leaf.m_params.first.m_moduleName = "A";
  TCParamsConfig inner;
  inner.m_type = TCType::OR;
  inner.m_subConditions = {leaf};
  tree.m_subConditions = {leaf, inner};
  ASSERT_EQ(tree.refactorModuleName("A", "N", ParamCategory::PLAN_INPUT), QZV_OK);
  EXPECT_EQ(tree.m_params.first.m_moduleName, "A");  // the AND record's own pair is untouched
  EXPECT_EQ(tree.m_subConditions[0].m_params.second.m_moduleName, "N");
  EXPECT_EQ(tree.m_subConditions[1].m_subConditions[0].m_params.second.m_moduleName, "N");
  EXPECT_EQ(tree.m_subConditions[1].m_subConditions[0].m_params.first.m_moduleName, "A");
}

TEST(QzvDeviceParamSets, RegisterSetGet) {
  QzvMultiDeviceParamSet tools;
  const std::vector<ParamConfig> cfg = {ref("targetWidth", ParamType::DOUBLE), ref("ctrlMode", ParamType::INT)};
  ASSERT_EQ(tools.registerDevice("gripper", cfg), QZV_OK);
  EXPECT_EQ(tools.m_devices.at("gripper").m_deviceName, "gripper");
  LogCapture log(k_logPattern);
  EXPECT_EQ(tools.registerDevice("gripper", {ref("other", ParamType::INT)}), QZV_FAULT);
  EXPECT_TRUE(log.contains("device [gripper] already existed."));
  EXPECT_EQ(tools.m_devices.at("gripper").size(), 2u);
  EXPECT_EQ(tools.registerDevice("", cfg), QZV_FAULT);

  const double w = 0.04;
  ASSERT_EQ(tools.setData("gripper", "targetWidth", &w), QZV_OK);
  double got = 0;
  ASSERT_EQ(tools.getData("gripper", "targetWidth", &got), QZV_OK);
  EXPECT_EQ(got, 0.04);
  log.clear();
  EXPECT_EQ(tools.setData("gripper", "nope", &w), QZV_FAULT);
  EXPECT_TRUE(log.contains("cannot find the parameter [nope]"));

  // An unknown device is refused and not created; it can be registered afterwards.
  log.clear();
  EXPECT_EQ(tools.setData("camera", "exposure", &w), QZV_FAULT);
  EXPECT_TRUE(log.contains("cannot find the device [camera]"));
  EXPECT_EQ(tools.m_devices.count("camera"), 0u);
  EXPECT_EQ(tools.getData("camera", "exposure", &got), QZV_FAULT);
  EXPECT_EQ(tools.registerDevice("camera", cfg), QZV_OK);

  // A failing build keeps the device with the parameters built so far.
  EXPECT_EQ(tools.registerDevice("rail", {ref("a", ParamType::INT), ref("b", static_cast<ParamType>(-1))}),
            QZV_FAULT);
  EXPECT_EQ(tools.m_devices.at("rail").size(), 1u);

  // Copies of a device set are deep and keep the name.
  QzvDeviceParamSet copy;
  copy = tools.m_devices.at("gripper");
  EXPECT_EQ(copy.m_deviceName, "gripper");
  EXPECT_NE(copy.getParams("targetWidth"), tools.m_devices.at("gripper").getParams("targetWidth"));
}

TEST(QzvDeviceParamsRecord, ConfigurationValues) {
  QzvDeviceParams dev;
  dev.m_toolName = "gripper";
  dev.m_configParams = {ref("maxWidth", ParamType::DOUBLE, std::shared_ptr<ParamBase>(withValue(ParamType::DOUBLE, 0.08))),
                        ref("noValue", ParamType::DOUBLE)};
  double v = 0;
  ASSERT_EQ(dev.getConfigParams("maxWidth", &v), QZV_OK);
  EXPECT_EQ(v, 0.08);
  LogCapture log(k_logPattern);
  EXPECT_EQ(dev.getConfigParams("maxwidth", &v), QZV_FAULT);
  EXPECT_TRUE(log.contains("cannot find the parameters [maxwidth] in device [gripper]"));
  EXPECT_EQ(dev.getConfigParams("noValue", &v), QZV_FAULT);
}

}  // namespace
}  // namespace qzv

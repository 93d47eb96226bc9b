// The global-variable file: its text, round trips and refusals.
#include <gtest/gtest.h>

#include "GlobalVarFileIO.h"
#include "PlanTestUtil.h"
#include "QzvCoordinate.h"
#include "StartupLogCapture.h"

using namespace qzv;
using namespace qzv::test;

// Follows lists of ParamConfig through GlobalVarFileIO and back, checking the text written, the
// variables read and the files that are refused. The tests work in a TempDir of their own, where
// the variables are kept in globalVars.var; writeToFile and loadFromFile take the folder, not the
// file name. loadFromFile appends to the vector it is given and keeps what it read before a bad
// entry, so the tests use a fresh vector where a count matters. Refusals are judged by the return
// code, and in part by the message caught in LogCapture.
TEST(GlobalVarFile, TextAndRoundTrip) {
  TempDir dir("globalvars");
  GlobalVarFileIO io;
  std::vector<ParamConfig> vars;
  vars.push_back(makeParam("count", "", ParamCategory::GLOBAL_VAR, ParamType::INT, QzvUnit::none, "5"));
  // Written with its value here although the plan converter would leave it out.
  vars.push_back(makeParam("speed", "node1", ParamCategory::PT_INPUT, ParamType::DOUBLE, QzvUnit::kg, "0.5"));
  // No value text is given here, because the coordinate gets its value as an object through
  // setData below.
  ParamConfig coord = makeParam("frame", "", ParamCategory::GLOBAL_VAR, ParamType::COORD, QzvUnit::m);
  QzvCoordinate c;
  c.coordType = CoordinateType::USER;
  c.coordRef = "table";
  c.frame = QzvFrame(Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Matrix3d::Identity());
  ASSERT_EQ(coord.m_data->setData(&c), QZV_OK);
  // These two options do not survive the trip: after loading, the list holds the single entry
  // WORLD::WORLD_ORIGIN, checked below.
  coord.m_options = {"A", "B"};
  vars.push_back(coord);
  vars.push_back(makeParam("note", "", ParamCategory::GLOBAL_VAR, ParamType::STRING));  // no value: no data

  ASSERT_EQ(io.writeToFile(vars, dir.str()), QZV_OK);
  std::string text;
  ASSERT_EQ(filesystem::_ReadFile(dir + "globalVars.var", &text), QZV_OK);
  std::string buffer;
  ASSERT_EQ(io.writeToBuffer(vars, &buffer), QZV_OK);
  EXPECT_EQ(buffer, text);
  // Field order, indent and quoting are all part of this check; the INT value 5 travels as the
  // quoted token "5".
  EXPECT_NE(text.find("name: \"count\"\n  type: \"INT\"\n  category: \"GLOBAL_VAR\"\n  data: \"5\"\n  robotUnit: \"none\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("data: \"0.5\""), std::string::npos);

  std::vector<ParamConfig> back;
  LogCapture log;
  ASSERT_EQ(io.loadFromFile(dir.str(), &back), QZV_OK);
  EXPECT_TRUE(log.contains("loaded global variable file successfully."));
  // This has to be an ASSERT: the loop indexes back by the positions of vars and would run past
  // the end of a shorter result.
  ASSERT_EQ(back.size(), vars.size());
  for (std::size_t i = 0; i < vars.size(); ++i) {
    EXPECT_EQ(back[i].m_name, vars[i].m_name);
    EXPECT_EQ(back[i].m_moduleName, vars[i].m_moduleName);
    EXPECT_EQ(back[i].m_category, vars[i].m_category);
    EXPECT_EQ(back[i].m_type, vars[i].m_type);
    EXPECT_EQ(back[i].m_unit, vars[i].m_unit);  // kept whatever the category
    EXPECT_EQ(valueText(back[i]), valueText(vars[i]));
    EXPECT_EQ(back[i].m_desc, "this is global var value");
  }
  ASSERT_EQ(back[2].m_options.size(), 1u);
  EXPECT_EQ(back[2].m_options[0], "WORLD::WORLD_ORIGIN");
  QzvCoordinate cb;
  ASSERT_EQ(back[2].m_data->getData(&cb), QZV_OK);
  EXPECT_EQ(cb.coordType, CoordinateType::USER);
  EXPECT_EQ(cb.coordRef, "table");
  EXPECT_TRUE(back[1].m_options.empty());

  // Loading appends.
  ASSERT_EQ(io.loadFromFile(dir.str(), &back), QZV_OK);
  // The second load adds its 4 variables after the 4 already there, which gives 8.
  EXPECT_EQ(back.size(), 2 * vars.size());
}

TEST(GlobalVarFile, EmptyListAndFailures) {
  TempDir dir("globalvarsempty");
  GlobalVarFileIO io;
  ASSERT_EQ(io.writeToFile({}, dir.str()), QZV_OK);
  // The text starts non-empty, so finding it empty afterwards shows that the read replaced it.
  std::string text = "unchanged";
  ASSERT_EQ(filesystem::_ReadFile(dir + "globalVars.var", &text), QZV_OK);
  EXPECT_TRUE(text.empty());
  std::vector<ParamConfig> vars;
  EXPECT_EQ(io.loadFromFile(dir.str(), &vars), QZV_OK);
  EXPECT_TRUE(vars.empty());

  // This folder is not created, so loading from it and writing to it must both fail.
  const std::string missing = dir + "nowhere/";
  LogCapture log;
  EXPECT_NE(io.loadFromFile(missing, &vars), QZV_OK);
  EXPECT_TRUE(log.contains("cannot load the global variable file " + missing));
  EXPECT_NE(io.writeToFile({makeParam("a", "", ParamCategory::GLOBAL_VAR, ParamType::INT, QzvUnit::none, "1")}, missing),
            QZV_OK);

  // An unknown type is refused instead of giving a variable without a value object.
  ASSERT_EQ(filesystem::_WriteFileAtomic(dir + "globalVars.var",
                                         "var_list { name: \"ok\" type: \"INT\" category: \"GLOBAL_VAR\" data: \"2\" }\n"
                                         "var_list { name: \"bad\" type: \"INTEGER\" category: \"GLOBAL_VAR\" data: \"2\" }\n"),
            QZV_OK);
  std::vector<ParamConfig> partial;
  log.clear();
  EXPECT_NE(io.loadFromFile(dir.str(), &partial), QZV_OK);
  EXPECT_TRUE(log.contains("cannot find the parameter type INTEGER"));
  ASSERT_EQ(partial.size(), 1u);  // entries before the failure stay
  EXPECT_EQ(partial[0].m_name, "ok");

  // A file without a required field does not parse.
  ASSERT_EQ(filesystem::_WriteFileAtomic(dir + "globalVars.var", "var_list { name: \"x\" type: \"INT\" }"), QZV_OK);
  log.clear();
  EXPECT_NE(io.loadFromFile(dir.str(), &vars), QZV_OK);
  EXPECT_TRUE(log.contains("failed to parse file " + dir.str() + "globalVars.var"));
}

// A value that is not a finite number never becomes a variable: the file is refused
// whichever way the number is spelt and whatever the variable's shape.
TEST(GlobalVarFile, NonFiniteValuesAreRefused) {
  TempDir dir("globalvarsnonfinite");
  GlobalVarFileIO io;
  // 1e999 and -1e400 are written as ordinary numbers but lie beyond the range of a double, which
  // ends near 1.8e308.
  const struct {
    const char* type;
    const char* data;
  } cases[] = {{"DOUBLE", "nan"},        {"DOUBLE", "inf"},        {"DOUBLE", "-inf"},
               {"DOUBLE", "1e999"},      {"DOUBLE", "-1e400"},     {"VEC_3d", "0 nan 1"},
               {"VEC_7d", "0 0 0 inf 0 0 0"}, {"POSE", "0 0 0 1e999 0 0 1"}, {"ARRAY_DOUBLE", "1 nan"},
               {"ARRAY_INT", "1 2 inf"},  {"ARRAY_VEC_3d", "1 2 3 4 nan 6"}, {"ARRAY_POSE", "0 0 0 0 0 0 1 0 0 nan 0 0 0 1"},
               {"ARRAY_COORD", "0 0 0 0 0 0 1 WORLD -inf 0 0 0 0 0 1 WORLD"}};
  for (const auto& c : cases) {
    std::string text = std::string("var_list { name: \"ok\" type: \"DOUBLE\" category: \"GLOBAL_VAR\" data: \"2\" }\n") +
                       "var_list { name: \"bad\" type: \"" + c.type + "\" category: \"GLOBAL_VAR\"";
    // Each word becomes a data field of its own: "0 nan 1" gives data: "0" data: "nan" data: "1".
    std::stringstream words(c.data);
    for (std::string w; words >> w;) text += " data: \"" + w + "\"";
    text += " }\n";
    ASSERT_EQ(filesystem::_WriteFileAtomic(dir + "globalVars.var", text), QZV_OK);
    std::vector<ParamConfig> vars;
    EXPECT_NE(io.loadFromFile(dir.str(), &vars), QZV_OK) << c.type << " " << c.data;
    // The entry "ok" stands before the bad one and may stay in the vector, so the check looks for
    // the name "bad" and not for an empty list.
    for (const ParamConfig& v : vars) EXPECT_NE(v.m_name, "bad") << c.type << " " << c.data;
  }
}

// Parser of one-line primitive commands.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GeneralPtInputParamParser.h"
#include "ParamTestUtil.h"

using namespace qzv;
using qzv::test::LogCapture;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const GeneralPtInputParam& r) {
  Pairs out;
  for (const auto& v : r.vars) out.emplace_back(v.name, v.value);
  return out;
}

}  // namespace

TEST(PtCmdParser, AcceptedCommands) {
  struct Case {
    std::string cmd;
    std::string name;
    Pairs vars;
  };
  const Case cases[] = {
      {"Home()", "Home", {}},
      {"  \n MoveJ  (a=1)", "MoveJ", {{"a", "1"}}},
      {"Move( speed = 0.2 , target=0.1 0.2 0.3 )", "Move", {{"speed", "0.2 "}, {"target", "0.1 0.2 0.3 "}}},
      {"Move(a=1,,b=2)", "Move", {{"a", "1"}, {"b", "2"}}},
      {"Move(a=1,)", "Move", {{"a", "1"}}},
      {"Move(a=)", "Move", {{"a", ""}}},
      {"Move(f=g(1) h(2),e=x=y)", "Move", {{"f", "g(1) h(2)"}, {"e", "x=y"}}},
      {"Move(a=1)x)", "Move", {{"a", "1)x"}}},
      {"pt_2(v_1=1 2 3)", "pt_2", {{"v_1", "1 2 3"}}},
  };
  GeneralPtInputParamParser parser;
  for (const Case& c : cases) {
    GeneralPtInputParam r;
    ASSERT_EQ(parser.parse(c.cmd, &r), QZV_OK) << c.cmd;
    EXPECT_EQ(r.ptName, c.name) << c.cmd;
    EXPECT_EQ(pairsOf(r), c.vars) << c.cmd;
  }
}

TEST(PtCmdParser, RefusedCommandsNameTheFailingText) {
  struct Case {
    std::string cmd;
    std::string named;  // the text the message names
  };
  const Case cases[] = {
      {"Home() ", "Home() "},
      {"Ho-me()", "Ho-me()"},
      {"Home", "Home"},
      {"Home(a=1\nb=2)", "Home(a=1\nb=2)"},
      {"Move(,a=1)", ""},
      {"Move(a=1,b)", "b"},
      {"Move(a=1, =2)", " =2"},
  };
  GeneralPtInputParamParser parser;
  for (const Case& c : cases) {
    LogCapture log;
    GeneralPtInputParam r;
    EXPECT_EQ(parser.parse(c.cmd, &r), QZV_FAULT) << c.cmd;
    EXPECT_TRUE(log.has("[" + c.named + "] doesn't matched primitive patterns")) << c.cmd << "\n" << log.text();
  }
}

TEST(PtCmdParser, FailureKeepsWhatWasParsedBefore) {
  GeneralPtInputParamParser parser;
  GeneralPtInputParam r;
  EXPECT_EQ(parser.parse("Move(a=1,b=2,c,d=4)", &r), QZV_FAULT);
  EXPECT_EQ(r.ptName, "Move");
  EXPECT_EQ(pairsOf(r), (Pairs{{"a", "1"}, {"b", "2"}}));

  // An empty parameter text leaves the variables as handed over.
  GeneralPtInputParam keep;
  keep.vars.push_back({"x", "1"});
  ASSERT_EQ(parser.parse("Stop()", &keep), QZV_OK);
  EXPECT_EQ(keep.vars.size(), 1u);

  LogCapture log;
  EXPECT_EQ(parser.parse("Stop()", nullptr), QZV_FAULT);
  EXPECT_TRUE(log.has("invalid input params"));
  std::string s;
  EXPECT_EQ(parser.parseInputPtCmd("Stop()", &s, nullptr), QZV_FAULT);
  EXPECT_EQ(parser.parseInputPtParams("a=1", nullptr), QZV_FAULT);
  EXPECT_EQ(parser.parseInputVariable("a=1", nullptr, &s), QZV_FAULT);
}

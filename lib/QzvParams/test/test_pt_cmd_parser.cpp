// Parser of one-line primitive commands.
#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GeneralPtInputParamParser.h"
#include "ParamTestUtil.h"

using namespace qzv;
using qzv::test::LogCapture;
using qzv::test::k_logPattern;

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
    LogCapture log(k_logPattern);
    GeneralPtInputParam r;
    EXPECT_EQ(parser.parse(c.cmd, &r), QZV_FAULT) << c.cmd;
    EXPECT_TRUE(log.contains("[" + c.named + "] doesn't matched primitive patterns")) << c.cmd << "\n" << log.text();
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

  LogCapture log(k_logPattern);
  EXPECT_EQ(parser.parse("Stop()", nullptr), QZV_FAULT);
  EXPECT_TRUE(log.contains("invalid input params"));
  std::string s;
  EXPECT_EQ(parser.parseInputPtCmd("Stop()", &s, nullptr), QZV_FAULT);
  EXPECT_EQ(parser.parseInputPtParams("a=1", nullptr), QZV_FAULT);
  EXPECT_EQ(parser.parseInputVariable("a=1", nullptr, &s), QZV_FAULT);
}

namespace {

// Runs f on a thread with a small stack (64 KiB), as the task-pool jobs that parse commands may have.
template <class F>
void onSmallStack(F f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
  pthread_t th;
  auto body = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &f), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

TEST(PtCmdParser, LongCommandsNeitherRecurseNorPassTheLimit) {
  // Within the limit: a long value and many assignments parse on a small stack.
  const std::string value(k_maxPrimitiveCommandLength - 16, '1');
  std::string many = "Move(";
  for (int i = 0; i < 1500; ++i) many += "a=1,";
  many += ")";
  ASSERT_LE(many.size(), k_maxPrimitiveCommandLength);
  QzvSt longSt = QZV_FAULT, manySt = QZV_FAULT, overSt = QZV_OK;
  std::size_t longValue = 0, manyVars = 0;
  std::string overLog;
  onSmallStack([&] {
    GeneralPtInputParamParser parser;
    GeneralPtInputParam r;
    longSt = parser.parse("Move(a=" + value + ")", &r);
    longValue = r.vars.empty() ? 0 : r.vars.front().value.size();
    GeneralPtInputParam m;
    manySt = parser.parse(many, &m);
    manyVars = m.vars.size();
  });
  EXPECT_EQ(longSt, QZV_OK);
  EXPECT_EQ(longValue, value.size());
  EXPECT_EQ(manySt, QZV_OK);
  EXPECT_EQ(manyVars, 1500u);

  // Beyond it (the 40 KB command that used to overflow the stack, and far more): refused, the text not echoed.
  for (std::size_t size : {k_maxPrimitiveCommandLength + 1, std::size_t{40 * 1024}, std::size_t{4 << 20}}) {
    const std::string cmd = "Move(a=" + std::string(size - 8, 'x') + ")";
    LogCapture log(k_logPattern);
    onSmallStack([&] {
      GeneralPtInputParamParser parser;
      GeneralPtInputParam r;
      overSt = parser.parse(cmd, &r);
    });
    EXPECT_EQ(overSt, QZV_FAULT) << size;
    EXPECT_TRUE(log.contains("primitive command of " + std::to_string(size) + " characters is longer than the limit of " +
                        std::to_string(k_maxPrimitiveCommandLength)))
        << log.text().substr(0, 300);
    EXPECT_LT(log.text().size(), 4000u);
  }
}

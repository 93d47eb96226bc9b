// Comparisons: tolerances, component and element rules, and operands that do
// not fit (reported at critical level, answered false, the process goes on).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ParamArray.h"
#include "ParamArrayVec.h"
#include "ParamPose.h"
#include "ParamTestUtil.h"

namespace qzv {
namespace {

// The answers to equalTo, lessThan, greaterThan, lessEqual and greaterEqual, in this order. They
// are stored one by one because they do not exclude each other: eq and lt can both be true, and so
// can lt and gt.
struct Expect {
  bool eq, lt, gt, le, ge;
};

struct CompareCase {
  const char* what;
  std::shared_ptr<ParamBase> left, right;
  Expect expect;
};

// Moves ownership from the unique pointer of the test helpers into a shared one. A null pointer
// stays null, which is what the check at the start of the comparison loop looks for.
std::shared_ptr<ParamBase> sh(std::unique_ptr<ParamBase> p) { return std::shared_ptr<ParamBase>(std::move(p)); }
std::shared_ptr<ParamBase> dbl(double v) { return sh(withValue(ParamType::DOUBLE, v)); }
std::shared_ptr<ParamBase> txt(ParamType t, const char* s) { return sh(fromText(t, s)); }

// lessEqual is lessThan or equalTo, and greaterEqual is built the same way. For 1 against 1+5e-10
// the gap is below 1e-9, so they are equal, yet the left is also less. For the vectors 1 5 5 and 2
// 0 0 the first component is less and the second greater, so both orderings hold. A difference of
// exactly 1e-9 is still equal for vectors, double arrays and poses, but not for DOUBLE.
TEST(ParamCompare, ToleranceAndOrderingRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CompareCase cases[] = {
      // Equal within 1e-9 (strictly below for DOUBLE), ordering without tolerance.
      {"1 vs 1+5e-10", dbl(1.0), dbl(1.0 + 5e-10), {true, true, false, true, true}},
      {"0 vs 1e-9", dbl(0.0), dbl(1e-9), {false, true, false, true, false}},
      {"1 vs 1+2e-9", dbl(1.0), dbl(1.0 + 2e-9), {false, true, false, true, false}},
      {"NaN", dbl(nan), dbl(1.0), {false, false, false, false, false}},
      {"INT", txt(ParamType::INT, "3"), txt(ParamType::INT, "3"), {true, false, false, true, true}},
      {"INT less", txt(ParamType::INT, "-3"), txt(ParamType::INT, "3"), {false, true, false, true, false}},
      // Vectors: no component differs by more than 1e-9; ordering by any component.
      {"VEC_3d 1e-9", txt(ParamType::VEC_3d, "0 0 0"), txt(ParamType::VEC_3d, "1e-9 0 0"), {true, true, false, true, true}},
      {"VEC_3d both", txt(ParamType::VEC_3d, "1 5 5"), txt(ParamType::VEC_3d, "2 0 0"), {false, true, true, true, true}},
      {"VEC_3d NaN", sh(withValue(ParamType::VEC_3d, ParamVector3d(nan, 1, 2))), txt(ParamType::VEC_3d, "0 1 2"), {false, false, false, false, false}},
      {"VEC_2i", txt(ParamType::VEC_2i, "3 4"), txt(ParamType::VEC_2i, "3 5"), {false, true, false, true, false}},
      {"VEC_2i both", txt(ParamType::VEC_2i, "1 9"), txt(ParamType::VEC_2i, "2 0"), {false, true, true, true, true}},
      {"VEC_2i same", txt(ParamType::VEC_2i, "2 0"), txt(ParamType::VEC_2i, "2 0"), {true, false, false, true, true}},
      // Arrays against arrays (equality) and against one element (ordering). Where the
      // ordering is refused or does not fit, the compositions answer through equality.
      {"ARRAY_DOUBLE 1e-9", txt(ParamType::ARRAY_DOUBLE, "0"), txt(ParamType::ARRAY_DOUBLE, "1e-9"),
       {true, false, false, true, true}},
      // A NaN element equals nothing, as a NaN value or component does not.
      {"ARRAY_DOUBLE NaN", sh(withValue(ParamType::ARRAY_DOUBLE, std::vector<double>{nan, 1.0})),
       txt(ParamType::ARRAY_DOUBLE, "0 1"), {false, false, false, false, false}},
      {"ARRAY_DOUBLE NaN both", sh(withValue(ParamType::ARRAY_DOUBLE, std::vector<double>{nan})),
       sh(withValue(ParamType::ARRAY_DOUBLE, std::vector<double>{nan})), {false, false, false, false, false}},
      {"ARRAY_INT lengths", txt(ParamType::ARRAY_INT, "1 2"), txt(ParamType::ARRAY_INT, "1 2 3"),
       {false, false, false, false, false}},
      {"ARRAY_INT empty", txt(ParamType::ARRAY_INT, ""), txt(ParamType::ARRAY_INT, ""), {true, false, false, true, true}},
      {"ARRAY_INT vs INT", txt(ParamType::ARRAY_INT, "5 7 9"), txt(ParamType::INT, "6"), {false, true, true, true, true}},
      {"ARRAY_VEC_3d vs VEC_3d", txt(ParamType::ARRAY_VEC_3d, "0 0 0 5 5 5"), txt(ParamType::VEC_3d, "1 1 1"),
       {false, true, true, true, true}},
      {"ARRAY_DOUBLE vs DOUBLE", txt(ParamType::ARRAY_DOUBLE, "2 3"), dbl(1.0), {false, false, true, false, true}},
      {"STRING", txt(ParamType::STRING, "abc"), txt(ParamType::STRING, "abc"), {true, false, false, true, true}},
      {"BOOL", txt(ParamType::BOOL, "1"), txt(ParamType::BOOL, "0"), {false, false, false, false, false}},
      {"POSE 1e-9", txt(ParamType::POSE, "0 0 0 0 0 0"), txt(ParamType::POSE, "1e-9 0 0 0 0 0"),
       {true, false, false, true, true}},
      {"POSE 2e-9", txt(ParamType::POSE, "0 0 0 0 0 0"), txt(ParamType::POSE, "2e-9 0 0 0 0 0"),
       {false, false, false, false, false}},
      {"COORD names", txt(ParamType::COORD, "0 0 0 0 0 0 WORLD WORLD_ORIGIN"),
       txt(ParamType::COORD, "0 0 0 0 0 0 WORLD CAMERA0"), {false, false, false, false, false}},
      {"COORD types", txt(ParamType::COORD, "0 0 0 0 0 0 WORLD A"), txt(ParamType::COORD, "0 0 0 0 0 0 USER A"),
       {false, false, false, false, false}},
      {"ARRAY_POSE", txt(ParamType::ARRAY_POSE, "1 2 3 0 0 90"), txt(ParamType::ARRAY_POSE, "1 2 3 0 0 90"),
       {true, false, false, true, true}},
  };
  for (const CompareCase& c : cases) {
    // A text that fails to load would leave a null pointer here, and the calls below would go
    // through it, so the test has to stop first.
    ASSERT_TRUE(c.left && c.right) << c.what;
    // Some orderings in the table, such as those of BOOL and POSE, are refused and write a report.
    // This test looks at the answers alone; the reports are checked in the next one.
    LogCapture log(k_logPattern);
    EXPECT_EQ(c.left->equalTo(c.right.get()), c.expect.eq) << c.what;
    EXPECT_EQ(c.left->lessThan(c.right.get()), c.expect.lt) << c.what;
    EXPECT_EQ(c.left->greaterThan(c.right.get()), c.expect.gt) << c.what;
    EXPECT_EQ(c.left->lessEqual(c.right.get()), c.expect.le) << c.what;
    EXPECT_EQ(c.left->greaterEqual(c.right.get()), c.expect.ge) << c.what;
  }
}

// A comparison that must be refused, with the two parts of its report. Both texts are searched for
// as parts of the log, so message may be just a piece of the full line.
struct FaultCase {
  const char* what;
  std::shared_ptr<ParamBase> left, right;
  // Any other value runs lessEqual through the default branch; the table writes it as 3 + 1.
  int op;  // 0 equalTo, 1 lessThan, 2 greaterThan, 3 greaterEqual
  const char* condition;
  const char* message;
};

// A wrong kind, a missing value and a null argument must all end in an answer, not in a stop. The
// array case for lessEqual shows two steps: neither 7 nor 9 is below 6, so lessThan is false
// without a report. Then equalTo meets an array and an INT and reports the kinds.
TEST(ParamCompare, OperandsThatDoNotFitAreReportedAndAnsweredFalse) {
  auto noData = [](ParamType t, const char* name) {
    // The parameter gets a name but no value. That is enough, because the kinds used with it start
    // without data.
    auto p = makeParam(t, name);
    return std::shared_ptr<ParamBase>(std::move(p));
  };
  const FaultCase cases[] = {
      {"STRING vs OBJNAME", txt(ParamType::STRING, "a"), txt(ParamType::OBJNAME, "a"), 0, "sameType(param)",
       "not the same parameter type. local [STRING], input [OBJNAME]"},
      {"DOUBLE vs INT", dbl(1.0), txt(ParamType::INT, "1"), 0, "sameType(param)", "data type is not DOUBLE"},
      {"INT vs DOUBLE order", txt(ParamType::INT, "1"), dbl(1.0), 1, "sameType(param)",
       "not the same parameter type. local [INT], input [DOUBLE]"},
      {"argument without data", txt(ParamType::INT, "1"), noData(ParamType::INT, "arg"), 0,
       "param->getData(&data) == QZV_OK", "failed to get data in parameter [p]"},
      {"receiver without data", noData(ParamType::VEC_3d, "rx"), txt(ParamType::VEC_3d, "1 2 3"), 2, "m_hasData",
       "Parameter [rx] has no data"},
      {"DOUBLE receiver without data", noData(ParamType::DOUBLE, "rd"), dbl(1.0), 0, "m_hasData",
       "no data exist in parameter [rd]"},
      {"INT receiver without data", noData(ParamType::INT, "ri"), txt(ParamType::INT, "1"), 1, "m_hasData",
       "no data exist"},
      {"array vs array order", txt(ParamType::ARRAY_INT, "1"), txt(ParamType::ARRAY_INT, "1"), 1,
       "eltType == param->m_type", "not the same parameter type. local [INT], input [ARRAY_INT]"},
      {"array le: equality with an element", txt(ParamType::ARRAY_INT, "7 9"), txt(ParamType::INT, "6"), 3 + 1,
       "sameType(param)", "not the same parameter type. local [ARRAY_INT], input [INT]"},
      {"BOOL ordering", txt(ParamType::BOOL, "1"), txt(ParamType::BOOL, "1"), 1, "QZV_FAULT",
       "lessThan() cannot apply to the parameter type [BOOL]"},
      {"POSE greaterEqual", txt(ParamType::POSE, "0 0 0 0 0 0"), txt(ParamType::POSE, "0 0 0 0 0 0"), 3,
       "QZV_FAULT", "greaterThan() cannot apply to the parameter type [POSE]"},
      {"null argument", txt(ParamType::INT, "1"), nullptr, 2, "sameType(param)", "input [null]"},
  };
  for (const FaultCase& c : cases) {
    LogCapture log(k_logPattern);
    // Starts as true, so a false answer can only come from the call itself.
    bool answer = true;
    switch (c.op) {
      // In the null argument case get() returns a null pointer, which goes to the comparison as it
      // is.
      case 0: answer = c.left->equalTo(c.right.get()); break;
      case 1: answer = c.left->lessThan(c.right.get()); break;
      case 2: answer = c.left->greaterThan(c.right.get()); break;
      case 3: answer = c.left->greaterEqual(c.right.get()); break;
      default: answer = c.left->lessEqual(c.right.get()); break;
    }
    // The one case with a true answer: greaterThan is refused and reported, then equalTo finds the
    // two identical poses equal. A refused ordering therefore does not mean that greaterEqual
    // answers false.
    if (c.op == 3 && std::string(c.what) == "POSE greaterEqual") {
      EXPECT_TRUE(answer) << c.what;  // the ordering is refused, equality then answers
    } else {
      EXPECT_FALSE(answer) << c.what;
    }
    // The level, the frame line and the failed condition are matched as one piece, so a report at
    // another level or for another condition does not pass.
    EXPECT_TRUE(log.contains(std::string("[critical] ===========================================\nAssert Condition : ") +
                        c.condition))
        << c.what << "\n" << log.text();
    // The condition alone is not enough, since sameType(param) occurs in several cases; the
    // message tells which kinds or which parameter were meant.
    EXPECT_TRUE(log.contains(c.message)) << c.what << "\n" << log.text();
  }
}

}  // namespace
}  // namespace qzv

/*
 * Tests the helpers that convert text to number arrays and back, copy a standard vector into an
 * Eigen one, wrap joint differences and generate an id. Failing inputs are checked by the returned
 * status and also by what is left in the output, which is why outputs are often filled with marker
 * values first. The test that reads a report back from the log sets up the test logger before
 * provoking it.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QzvCommonFunc.h"
#include "QzvLogCapture.h"

using qzv::test::waitForEntry;

TEST(QzvCommonFunc, TextToNumbers) {
  double d[3] = {9, 9, 9};
  EXPECT_EQ(_StringToVector(" 1.5\t-2\n3e2 ", 3, d), QZV_OK);
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(d[1], -2.0);
  EXPECT_EQ(d[2], 300.0);

  std::int32_t i[2] = {0, 0};
  EXPECT_EQ(_StringToIntVector("-7 2147483647", 2, i), QZV_OK);
  EXPECT_EQ(i[0], -7);
  EXPECT_EQ(i[1], 2147483647);

  std::int64_t l[2] = {0, 0};
  EXPECT_EQ(_StringToLongLongIntVector("9000000000 -1", 2, l), QZV_OK);
  EXPECT_EQ(l[0], 9000000000LL);
  EXPECT_EQ(l[1], -1);
  // Asking for no numbers succeeds even with a null output, whereas a count of 1 with a null
  // output fails in the next test.
  EXPECT_EQ(_StringToVector("", 0, nullptr), QZV_OK);
}

// A text that does not hold the numbers asked for is a failure: the unreadable
// entry becomes 0 and the entries after it keep their values.
TEST(QzvCommonFunc, UnreadableNumbersAreReported) {
  qzv::test::initTestLogger();
  struct Case {
    std::string text;
    int count;
    // The whole array after the call, starting from 9, 9, 9. For "1 x 3" it is 1, 0, 9: the 1 is
    // stored, x becomes 0, and reading stops, so the 3 never arrives.
    std::vector<double> after;
  };
  const Case cases[] = {
      {"1 x 3", 3, {1, 0, 9}},
      {"1 2", 3, {1, 2, 0}},
      {"abc", 3, {0, 9, 9}},
      {"", 1, {0, 9, 9}},
  };
  for (const auto& c : cases) {
    double v[3] = {9, 9, 9};
    EXPECT_EQ(_StringToVector(c.text, c.count, v), QZV_FAULT) << c.text;
    EXPECT_EQ(std::vector<double>(v, v + 3), c.after) << c.text;
  }
  std::int32_t i[2] = {5, 5};
  EXPECT_EQ(_StringToIntVector("1 99999999999", 2, i), QZV_FAULT);  // out of range
  EXPECT_EQ(_StringToIntVector("1.5 2", 2, i), QZV_FAULT);
  std::int64_t l[1] = {5};
  EXPECT_EQ(_StringToLongLongIntVector("z", 1, l), QZV_FAULT);
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(_StringToVector("1", 1, nullptr), QZV_FAULT);
  // Waits for the report that quotes this case's text, since the other failing cases are reported
  // too.
  const auto e = waitForEntry("from the text \"1 x 3\"");
  EXPECT_EQ(e.level, "error");
  EXPECT_NE(e.text.find("Function         : _StringToVector\n"), std::string::npos) << e.text;
}

TEST(QzvCommonFunc, NumbersToText) {
  char buffer[64];
  const double d[] = {1.5, 2};
  EXPECT_EQ(_VectorToString(d, 2, buffer, sizeof(buffer)), QZV_OK);
  // Each number has six decimals and a trailing space, the last one included.
  EXPECT_STREQ(buffer, "1.500000 2.000000 ");
  const std::int32_t i[] = {-3, 0, 12};
  EXPECT_EQ(_IntVectorToString(i, 3, buffer, sizeof(buffer)), QZV_OK);
  EXPECT_STREQ(buffer, "-3 0 12 ");
  EXPECT_EQ(_VectorToString(d, 0, buffer, sizeof(buffer)), QZV_OK);
  EXPECT_STREQ(buffer, "");

  // Never past the end of the caller's buffer.
  char small[12];
  std::memset(small, 'Q', sizeof(small));
  // Ten bytes hold the nine characters of "1.500000 " and the terminator, so the second number is
  // left out. The Q at index 10 shows that the stated size is the limit, not the array's real size
  // of 12.
  EXPECT_EQ(_VectorToString(d, 2, small, 10), QZV_FAULT);
  EXPECT_EQ(std::string(small, 9), "1.500000 ");
  EXPECT_EQ(small[9], '\0');
  EXPECT_EQ(small[10], 'Q');
  EXPECT_EQ(_IntVectorToString(i, 3, small, 5), QZV_FAULT);
  // Five bytes leave room for four characters, so the space after the 0 is cut off.
  EXPECT_STREQ(small, "-3 0");
  EXPECT_EQ(_VectorToString(nullptr, 2, buffer, sizeof(buffer)), QZV_FAULT);
  EXPECT_EQ(_VectorToString(d, 2, nullptr, 10), QZV_FAULT);
}

TEST(QzvCommonFunc, StdVecToQzvVec) {
  Eigen::VectorXd v = Eigen::VectorXd::Constant(3, 7.0);
  EXPECT_EQ(_StdVecToQzvVec({1, 2, 3}, &v), QZV_OK);
  EXPECT_EQ(v, Eigen::Vector3d(1, 2, 3));
  // The target's existing size must match the input: two values for a vector of three are refused,
  // and the vector keeps its size and content.
  EXPECT_EQ(_StdVecToQzvVec({1, 2}, &v), QZV_FAULT);
  EXPECT_EQ(v.size(), 3);
  EXPECT_EQ(v, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(_StdVecToQzvVec({1}, nullptr), QZV_FAULT);
}

TEST(QzvCommonFunc, RevoluteJointDifference) {
  struct Case {
    double from, to, diff;
  };
  const double pi = M_PI;
  // Expected differences are wrapped to the shorter way round. From 3.1 to -3.1 the plain
  // difference is -6.2, and adding a full turn gives about 0.0832. A target of 4 pi + 0.5 loses
  // two turns and leaves 0.5. The last case stays just below pi, since at exactly half a turn both
  // directions are equally long.
  const Case cases[] = {
      {3.1, -3.1, 2 * pi - 6.2}, {-3.1, 3.1, 6.2 - 2 * pi}, {0.0, 1.0, 1.0},      {1.0, 0.0, -1.0},
      {0.0, 4 * pi + 0.5, 0.5},  {-7.0, -7.0, 0.0},         {0.1, 0.1 + pi - 1e-9, pi - 1e-9},
  };
  // All cases go through one call as separate joints; diff starts empty and must come back with
  // the size of the inputs.
  Eigen::VectorXd from(std::size(cases)), to(std::size(cases)), diff;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    from[static_cast<Eigen::Index>(k)] = cases[k].from;
    to[static_cast<Eigen::Index>(k)] = cases[k].to;
  }
  ASSERT_EQ(_ComputeRevJntPosDiff(from, to, &diff), QZV_OK);
  ASSERT_EQ(diff.size(), from.size());
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_NEAR(diff[static_cast<Eigen::Index>(k)], cases[k].diff, 1e-9) << cases[k].from << " -> " << cases[k].to;
    EXPECT_LE(std::abs(diff[static_cast<Eigen::Index>(k)]), pi);
  }
  EXPECT_NEAR(diff[0], 0.0832, 1e-4);
  EXPECT_EQ(_ComputeRevJntPosDiff(from, Eigen::VectorXd(2), &diff), QZV_FAULT);
  EXPECT_EQ(_ComputeRevJntPosDiff(from, to, nullptr), QZV_FAULT);
}

TEST(QzvCommonFunc, AppIdIsFirstDrawAfterSeedingWithTime) {
  const std::time_t before = std::time(nullptr);
  const std::int32_t id = _GenerateAppId();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(id, 0);
  // The seed is the current second, so it is known only if the second didn't change around the
  // call. Seeding again with it must then repeat the same first draw.
  if (before == after) {
    std::srand(static_cast<unsigned>(before));
    EXPECT_EQ(std::rand(), id);
  }
}

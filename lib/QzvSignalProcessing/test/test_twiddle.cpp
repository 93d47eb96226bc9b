/*
 * Checks a coordinate search that changes one parameter at a time and keeps a change when the cost
 * falls. With update the caller takes one cost evaluation per call and sees the parameter list
 * change at the end of a sweep; run performs the whole search in one call. Candidate, step sizes,
 * best cost and status persist between updates, so a search can wait for a measurement and carry
 * on later. init has to succeed before either is used.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "StartupLogCapture.h"
#include "Twiddle.h"

using namespace qzv;

TEST(Twiddle, FirstStepsOfUpdate) {
  std::vector<std::vector<double>> tried;
  Twiddle tw;
  ASSERT_EQ(tw.init({0.0}, {1.0},
                    [&](const std::vector<double>& p) {
                      tried.push_back(p);
                      return (p[0] - 3.0) * (p[0] - 3.0);
                    }),
            QZV_OK);
  std::vector<double> out{0.0};
  ASSERT_EQ(tw.update(out), QZV_OK);  // p0 = 1, cost 4 beats 1e9
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0][0], 1.0);
  EXPECT_EQ(tw.m_lastCost, 4.0);
  EXPECT_EQ(tw.m_bestCost, 4.0);
  // A success enlarges the step by 10 %, so the next candidate is 1.0 + 1.1 = 2.1.
  EXPECT_NEAR(tw.m_dp[0], 1.1, 1e-15);
  EXPECT_EQ(out[0], 1.0);  // end of the first sweep
  ASSERT_EQ(tw.update(out), QZV_OK);
  EXPECT_NEAR(tried[1][0], 2.1, 1e-15);
  EXPECT_EQ(tw.m_iterations, 2u);
}

TEST(Twiddle, FailureTriesBelowThenShrinks) {
  Twiddle tw;
  // Minimum at the start value: every try fails.
  ASSERT_EQ(tw.init({5.0, 1.0}, {1.0, 0.5}, [](const std::vector<double>& p) {
              return (p[0] - 5.0) * (p[0] - 5.0) + (p[1] - 1.0) * (p[1] - 1.0);
            }),
            QZV_OK);
  std::vector<double> out{0.0, 0.0};
  ASSERT_EQ(tw.update(out), QZV_OK);  // p0 = 6: cost 1 beats 1e9
  ASSERT_EQ(tw.update(out), QZV_OK);  // p1 = 1.5: cost 1.25, no better -> p1 = 0.5, state 3
  EXPECT_EQ(tw.m_status, Twiddle::k_tryDown);
  // After the failed step up, the candidate goes two steps down: 1.5 - 2 * 0.5 = 0.5, one step
  // below the start.
  EXPECT_NEAR(tw.m_p[1], 0.5, 1e-15);
  EXPECT_EQ(out, (std::vector<double>{0.0, 0.0}));  // the list changes only at the end of a sweep
  ASSERT_EQ(tw.update(out), QZV_OK);  // cost 1.25 again (equal is a failure) -> back to 1.0, dp * 0.9
  EXPECT_NEAR(tw.m_p[1], 1.0, 1e-15);
  EXPECT_NEAR(tw.m_dp[1], 0.45, 1e-15);
  EXPECT_EQ(out, (std::vector<double>{6.0, 1.0}));
}

TEST(Twiddle, NegativeCostWaitsAndConverges) {
  int calls = 0;
  bool measured = false;
  Twiddle tw;
  ASSERT_EQ(tw.init({0.0, 0.0}, {0.5, 0.5},
                    [&](const std::vector<double>& p) {
                      ++calls;
                      // A negative cost means there is no result yet: the candidate, status and
                      // steps stay as they are, and the next update asks again.
                      if (!measured) return -1.0;
                      return (p[0] - 1.0) * (p[0] - 1.0) + (p[1] + 2.0) * (p[1] + 2.0);
                    }),
            QZV_OK);
  std::vector<double> out{0.0, 0.0};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tw.update(out), QZV_OK);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(tw.m_status, Twiddle::k_tryUp);
  EXPECT_EQ(tw.m_p[0], 0.5);  // the same candidate each time
  EXPECT_EQ(tw.m_lastCost, -1.0);
  measured = true;
  // The bound keeps the test from hanging if the search does not converge.
  for (int i = 0; i < 100000 && tw.m_status != Twiddle::k_converged; ++i) ASSERT_EQ(tw.update(out), QZV_OK);
  ASSERT_EQ(tw.m_status, Twiddle::k_converged);
  EXPECT_NEAR(out[0], 1.0, 1e-2);
  EXPECT_NEAR(out[1], -2.0, 1e-2);
  const std::vector<double> final = out;
  const int before = calls;
  EXPECT_EQ(tw.update(out), QZV_OK);
  // Once converged, update neither evaluates the cost nor touches the list.
  EXPECT_EQ(calls, before);
  EXPECT_EQ(out, final);
}

TEST(Twiddle, ZeroCostIsANormalValue) {
  Twiddle tw;
  ASSERT_EQ(tw.init({0.0}, {1.0}, [](const std::vector<double>&) { return 0.0; }), QZV_OK);
  std::vector<double> out{0.0};
  ASSERT_EQ(tw.update(out), QZV_OK);
  // Zero is accepted as the best cost; it is not taken for the waiting signal, which is a negative
  // value.
  EXPECT_EQ(tw.m_bestCost, 0.0);
}

TEST(Twiddle, RunMinimisesAndConstantCostShrinksSteps) {
  Twiddle tw;
  ASSERT_EQ(tw.init({0.0, 0.0}, {1.0, 1.0},
                    [](const std::vector<double>& p) {
                      return (p[0] - 3.0) * (p[0] - 3.0) + 2.0 * (p[1] + 1.0) * (p[1] + 1.0);
                    }),
            QZV_OK);
  // run accepts an empty list and sizes it itself, whereas update requires one of the right
  // length.
  std::vector<double> out;
  ASSERT_EQ(tw.run(out), QZV_OK);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0], 3.0, 1e-2);
  EXPECT_NEAR(out[1], -1.0, 1e-2);

  int calls = 0;
  Twiddle flat;
  ASSERT_EQ(flat.init({2.0}, {1.0},
                      [&](const std::vector<double>&) {
                        ++calls;
                        // Equal to the initial best cost, so neither direction counts as an
                        // improvement. Each sweep makes two evaluations and shrinks the step to
                        // 0.9 of its size.
                        return 1e9;
                      }),
            QZV_OK);
  ASSERT_EQ(flat.run(out), QZV_OK);
  EXPECT_EQ(calls, 2 * 66);  // 0.9^66 <= 0.001 < 0.9^65
  EXPECT_NEAR(out[0], 2.0, 1e-12);
  // After run the status is back at the start, not at k_converged as after repeated updates.
  EXPECT_EQ(flat.m_status, Twiddle::k_start);
}

TEST(Twiddle, RefusesMismatchedLists) {
  LogCapture log;
  Twiddle tw;
  EXPECT_EQ(tw.init({}, {}, [](const std::vector<double>&) { return 0.0; }), QZV_FAULT);
  EXPECT_EQ(tw.init({1.0, 2.0}, {0.1}, [](const std::vector<double>&) { return 0.0; }), QZV_FAULT);
  ASSERT_EQ(tw.init({1.0, 2.0}, {0.1, 0.1}, [](const std::vector<double>&) { return 0.0; }), QZV_OK);
  // One value where init was given two parameters.
  std::vector<double> wrong{0.0};
  EXPECT_EQ(tw.update(wrong), QZV_FAULT);
}

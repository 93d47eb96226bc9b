// The plan velocity scale and its two sources: the operator's setting and the
// external speed input, the last one set wins, each with its own bounds.
#include <gtest/gtest.h>

#include <cstdint>

#include "PtVelocityScale.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using Source = PtVelocityScale::Source;

namespace {

enum class By { Operator, External };

struct Write {
  By by;
  std::int32_t percent;
  bool accepted;    // the operator's result (the external input has none)
  double value;     // the scale after the write
  Source source;    // who set it
  const char* why;
};

}  // namespace

TEST(PlanVelocityScale, BeforeAnySourceSetsItTheScaleIsOne) {
  const PtVelocityScale scale;
  EXPECT_DOUBLE_EQ(scale.value(), 1.0);
  EXPECT_EQ(scale.setting().source, Source::None);
}

// One sequence of writes from both sources: each row is checked after its write.
TEST(PlanVelocityScale, TheLastSourceSetWinsAndEachKeepsItsBounds) {
  const Write writes[] = {
      {By::Operator, 50, true, 0.5, Source::Operator, "the operator sets 50 %"},
      {By::External, -1, true, 0.5, Source::Operator, "no external speed given: the operator's value stays"},
      {By::External, 80, true, 0.8, Source::ExternalInput, "the external input replaces it"},
      {By::Operator, 30, true, 0.3, Source::Operator, "the operator after the external input wins"},
      {By::External, 80, true, 0.8, Source::ExternalInput, "the same external value set again wins again"},
      {By::External, -20, true, 0.8, Source::ExternalInput, "a negative input sets nothing"},
      {By::External, 250, true, 1.0, Source::ExternalInput, "an external input above 100 % counts as 100 %"},
      {By::Operator, 101, false, 1.0, Source::ExternalInput, "the operator above 100 %: refused, nothing changes"},
      {By::Operator, -5, false, 1.0, Source::ExternalInput, "a negative operator value: refused"},
      {By::Operator, 0, true, 0.0, Source::Operator, "0 % stops the path"},
      {By::External, 0, true, 0.0, Source::ExternalInput, "0 % from the external input is a speed, not 'none'"},
      {By::Operator, 100, true, 1.0, Source::Operator, "100 % is the top"},
      {By::External, 100, true, 1.0, Source::ExternalInput, "the upper bound of the external input"},
      {By::Operator, 1, true, 0.01, Source::Operator, "the smallest step"},
  };
  PtVelocityScale scale;
  for (const Write& w : writes) {
    if (w.by == By::Operator) {
      EXPECT_EQ(scale.setByOperator(w.percent) == QZV_OK, w.accepted) << w.why;
    } else {
      scale.setByExternalInput(w.percent);
    }
    const PtVelocityScale::Setting now = scale.setting();
    EXPECT_DOUBLE_EQ(now.value, w.value) << w.why;
    EXPECT_DOUBLE_EQ(scale.value(), w.value) << w.why;
    EXPECT_EQ(now.source, w.source) << w.why;
  }
}

// Every percentage either source can set is held exactly as the fraction it names.
TEST(PlanVelocityScale, EveryPercentIsItsFraction) {
  PtVelocityScale scale;
  for (std::int32_t pct = 0; pct <= 100; ++pct) {
    ASSERT_EQ(scale.setByOperator(pct), QZV_OK) << pct;
    EXPECT_DOUBLE_EQ(scale.value(), pct / 100.0) << pct;
    scale.setByExternalInput(100 - pct);
    EXPECT_DOUBLE_EQ(scale.value(), (100 - pct) / 100.0) << pct;
  }
  for (const std::int32_t big : {101, 1000, 65535, 2147483647}) {
    scale.setByExternalInput(big);
    EXPECT_DOUBLE_EQ(scale.value(), 1.0) << big;
    EXPECT_NE(scale.setByOperator(big), QZV_OK) << big;
    EXPECT_EQ(scale.setting().source, Source::ExternalInput) << big;
  }
  for (const std::int32_t low : {-1, -100, -2147483647 - 1}) {
    ASSERT_EQ(scale.setByOperator(40), QZV_OK);
    scale.setByExternalInput(low);
    EXPECT_EQ(scale.setting().source, Source::Operator) << low;
    EXPECT_NE(scale.setByOperator(low), QZV_OK) << low;
    EXPECT_DOUBLE_EQ(scale.value(), 0.4) << low;
  }
}

// The control cycle sets the external input and reads the scale every cycle.
TEST(PlanVelocityScale, TheCyclesSetterAndReaderAllocateNothing) {
  PtVelocityScale scale;
  ASSERT_EQ(scale.setByOperator(60), QZV_OK);
  double sum = 0.0;
  std::size_t allocations = 0;
  {
    test::AllocCounter counter;
    for (std::int32_t pct = -5; pct <= 120; ++pct) {
      scale.setByExternalInput(pct);
      sum += scale.value() + static_cast<double>(scale.setting().source);
    }
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(sum, 0.0);
}

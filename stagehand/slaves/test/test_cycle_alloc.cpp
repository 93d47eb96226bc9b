// The per-cycle copies of every slave allocate nothing after a warm-up cycle.
#include <gtest/gtest.h>

#include "CycleSlaveSet.h"
#include "QzvAllocCounter.h"

TEST(SlaveCycle, WholeSlaveSetCopiesWithoutAllocating) {
  slavecycle::SlaveSet set;
  set.in[100] = 5;
  set.Cycle();  // warm-up
  qzv::test::AllocCounter count;
  for (int i = 0; i < 100; ++i) {
    set.in[100] = static_cast<std::uint8_t>(i);
    set.jointWrite[2].set_gain_kp(static_cast<float>(i));
    set.Cycle();
  }
  EXPECT_EQ(count.count(), 0u);
  EXPECT_EQ(set.safety->tool_mass(), 1.0f);
}

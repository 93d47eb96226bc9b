// Two processes exchanging arm command and arm state at 1 kHz for five seconds.
#include "TwoProcessExchange.h"

TEST(TwoProcessExchange, FiveSecondsAtOneKilohertz) {
  QZV_REQUIRE_NETNS();
  const auto r = zarnik::middleware::test::RunTwoProcessExchange(5000);
  EXPECT_EQ(r.sent, 5000u);
  EXPECT_EQ(r.peerMalformed, 0u);
  EXPECT_GE(r.statesBack, 4750u);
  EXPECT_LT(r.p50us, 5000.0);
}

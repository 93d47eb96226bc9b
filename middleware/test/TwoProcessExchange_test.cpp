// A short run of the two-process exchange (one second at 1 kHz); the long run is
// in TwoProcessExchange_slow.cpp.
#include "TwoProcessExchange.h"

TEST(TwoProcessExchange, OneSecondAtOneKilohertz) {
  QZV_REQUIRE_NETNS();
  const auto r = zarnik::middleware::test::RunTwoProcessExchange(1000);
  EXPECT_EQ(r.sent, 1000u);
  EXPECT_EQ(r.peerMalformed, 0u);
  // Best effort over loopback: a loaded machine may drop a few; most must arrive.
  EXPECT_GE(r.statesBack, 900u);
  EXPECT_LT(r.p50us, 5000.0);
}

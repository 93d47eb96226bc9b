// End-to-end clock sync beyond the first 20 replies, where the slave's offset
// is blended; takes about 15 s because of the slave's request pacing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "QzvTestTmp.h"
#include "QzvTimeSyncP2P.h"
#include "RuntimeTestEnv.h"

TEST(TimeSyncP2PSlow, BlendedOffsetStaysConverged) {
  int port = qzv::test::freeLoopbackPort();
  qzv::QzvTimeSyncP2P master, slave;
  ASSERT_EQ(master.startSync(true, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  ASSERT_EQ(slave.startSync(false, "127.0.0.1", static_cast<std::uint16_t>(port)), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return slave.validReplies() >= 22; }, std::chrono::seconds(60)));
  EXPECT_TRUE(slave.isSynchronized());
  EXPECT_LT(std::llabs(slave.offsetNs()), 5000000) << slave.offsetNs();
  slave.stopSync();
  master.stopSync();
}

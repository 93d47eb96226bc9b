// Room reserved up front for the recordings of the sine and square-wave
// signals: a whole run at 1 ms allocates nothing, and a run longer than the
// limit is refused at set-up with a clear message.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "ExcitationSignal.h"
#include "StartupLogCapture.h"
#include "QzvAllocCounter.h"
#include "SquareWaveResponse.h"

using namespace qzv;

TEST(RecordingReserve, SineRunsItsDurationWithoutAllocating) {
  SineSignal s;
  ASSERT_EQ(s.setParams(1.0, 2.0, 0.0, 3.0), QZV_OK);
  ASSERT_EQ(s.reserveRecording(0.001), QZV_OK);
  std::size_t allocs = 0;
  {
    // The counter lives in its own block and is read before the block ends, so what is counted is
    // the loop and not the set-up or the checks after it.
    test::AllocCounter count;
    // 3001 samples, 0 to 3.0 s inclusive. The last one lands on the end of the run, where a
    // reserve short by one would show.
    for (int k = 0; k <= 3000; ++k) {
      const double t = k * 0.001;
      ASSERT_EQ(s.update(s.getSignal(t), 0.9 * s.getSignal(t), t), QZV_OK);
    }
    allocs = count.count();
  }
  EXPECT_EQ(allocs, 0u);
  EXPECT_GT(s.getAbsTrackingErrors().size(), 2700u);  // (3 - 0.25) s recorded
  EXPECT_EQ(s.getTracking().getTimes().size(), s.getAbsTrackingErrors().size());
}

TEST(RecordingReserve, SquareRunsAllItsEdgesWithoutAllocating) {
  struct Case {
    double duty;
  };
  for (const Case c : {Case{0.5}, Case{0.2}, Case{0.9}}) {
    SquareWaveResponse sq;
    ASSERT_EQ(sq.setParams(1.0, 2.0, c.duty, 0.0, 3.0), QZV_OK);  // 11 edges
    const double w = sq.getMaxEdgeWindow();
    // The window is 95 % of the longer part of the 0.5 s period. Duty 0.2 gives 0.95 * 0.8 * 0.5 =
    // 0.38 s.
    EXPECT_NEAR(w, 0.95 * std::max(c.duty, 1.0 - c.duty) * 0.5, 1e-12);
    // The two extra samples cover both ends of the window: for duty 0.5, 237.5 ms rounds up to 238
    // and 240 are reserved.
    ASSERT_EQ(sq.reserveRecording(static_cast<std::size_t>(std::ceil(w / 0.001)) + 2), QZV_OK);
    std::size_t allocs = 0;
    {
      test::AllocCounter count;
      for (int k = 0; k <= 3000; ++k) ASSERT_EQ(sq.updateData(sq.getSignal(), k * 0.001), QZV_OK);
      allocs = count.count();
    }
    EXPECT_EQ(allocs, 0u) << c.duty;
    EXPECT_EQ(sq.getRecordedEdges(), 11) << c.duty;
    // Edge 1 is the first rising one, so its window covers the high part. The shortest is at duty
    // 0.2: 95 % of 100 ms, about 95 samples.
    EXPECT_GT(sq.getEdgeAnalyses()[1].m_data.size(), 90u) << c.duty;
  }
}

TEST(RecordingReserve, RecordingsAboveTheLimitAreRefused) {
  LogCapture log;
  SineSignal s;
  ASSERT_EQ(s.setParams(1.0, 2.0, 0.0, 601.0), QZV_OK);
  EXPECT_EQ(s.reserveRecording(0.001), QZV_FAULT);
  EXPECT_TRUE(log.contains("more than the 600000 allowed")) << log.text();
  EXPECT_EQ(s.reserveRecording(0.0), QZV_FAULT);
  EXPECT_TRUE(log.contains("sample period should be greater than 0.0")) << log.text();
  ASSERT_EQ(s.setParams(1.0, 2.0, 0.0, 599.0), QZV_OK);
  EXPECT_EQ(s.reserveRecording(0.001), QZV_OK);

  SquareWaveResponse sq;
  ASSERT_EQ(sq.setParams(1.0, 1.0, 0.5, 0.0, 700.0), QZV_OK);  // 1399 edges of 475 ms
  // The limit covers all edges together: 1399 * 477 = 667323 samples are refused, while the same
  // 477 per edge pass below with 19 edges.
  EXPECT_EQ(sq.reserveRecording(477), QZV_FAULT);
  EXPECT_TRUE(log.contains("samples allowed")) << log.text();
  ASSERT_EQ(sq.setParams(1.0, 1.0, 0.5, 0.0, 10.0), QZV_OK);
  EXPECT_EQ(sq.reserveRecording(477), QZV_OK);
}

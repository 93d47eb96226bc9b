// The byte ring: sizing, all-or-nothing pushes, wrapping, peek without
// consuming, and a producer and a consumer thread exchanging records of
// varying length without loss, duplication or corruption.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "QzvLockFreeQueue.h"

namespace qzv {
namespace {

TEST(LockFreeQueue, InitRoundsUpToAPowerOfTwo) {
  struct Case {
    std::size_t size;
    bool ok;
    std::uint32_t capacity;
  };
  const Case cases[] = {{0, false, 0},   {1, false, 0}, {2, true, 2},    {3, true, 4},
                        {64, true, 64},  {65, true, 128}, {52428800, true, 67108864}};
  for (const Case& c : cases) {
    QzvLockFreeQueue q;
    EXPECT_EQ(q.init(c.size), c.ok) << c.size;
    EXPECT_EQ(q.valid(), c.ok) << c.size;
    EXPECT_EQ(q.capacity(), c.capacity) << c.size;
    if (c.ok) {
      EXPECT_EQ(q.mask(), c.capacity - 1);
    }
  }
  QzvLockFreeQueue tooBig;
  EXPECT_FALSE(tooBig.init((std::size_t{1} << 31) + 1));
}

TEST(LockFreeQueue, FailedInitLeavesNoBufferAndRefusesData) {
  QzvLockFreeQueue q;
  ASSERT_TRUE(q.init(16));
  const std::uint8_t b[4] = {1, 2, 3, 4};
  ASSERT_EQ(q.push(b, 4), 4u);
  EXPECT_FALSE(q.init(1));
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.push(b, 4), 0u);
  std::uint8_t out[4] = {};
  EXPECT_EQ(q.peek(out, 4), 0u);
}

TEST(LockFreeQueue, PushIsAllOrNothingAndWraps) {
  QzvLockFreeQueue q;
  ASSERT_TRUE(q.init(8));
  std::array<std::uint8_t, 6> a{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(q.push(a.data(), 6), 6u);
  EXPECT_EQ(q.push(a.data(), 3), 0u);  // only 2 free: nothing is written
  EXPECT_EQ(q.size(), 6u);
  std::array<std::uint8_t, 8> out{};
  EXPECT_EQ(q.peek(out.data(), 4), 4u);  // peek leaves the bytes in place
  EXPECT_EQ(q.size(), 6u);
  q.advanceRead(5);
  EXPECT_EQ(q.size(), 1u);
  std::array<std::uint8_t, 5> b{7, 8, 9, 10, 11};  // wraps at the end of the buffer
  ASSERT_EQ(q.push(b.data(), 5), 5u);
  EXPECT_EQ(q.peek(out.data(), 8), 6u);  // at most the bytes held
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 6)),
            (std::vector<std::uint8_t>{6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(q.pop(out.data(), 7));
  EXPECT_TRUE(q.pop(out.data(), 6));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.push(a.data(), 0), 0u);
}

// Records: [length byte][sequence (4 bytes)][payload ...][checksum byte].
TEST(LockFreeQueue, TwoThreadStress) {
  QzvLockFreeQueue q;
  ASSERT_TRUE(q.init(256));  // small ring: both sides wrap and meet the full ring often
  // Enough for thousands of wraps; each full or empty ring can cost a time slice
  // of the other thread on a loaded machine.
  constexpr std::uint32_t k_records = 30000;
  std::atomic<bool> failed{false};

  std::thread producer([&] {
    std::array<std::uint8_t, 64> rec{};
    for (std::uint32_t seq = 0; seq < k_records; ++seq) {
      const std::uint8_t len = static_cast<std::uint8_t>(6 + seq % 50);
      rec[0] = len;
      std::memcpy(&rec[1], &seq, 4);
      std::uint8_t sum = 0;
      for (std::uint8_t i = 5; i + 1 < len; ++i) {
        rec[i] = static_cast<std::uint8_t>(seq * 31 + i);
        sum = static_cast<std::uint8_t>(sum + rec[i]);
      }
      rec[len - 1] = sum;
      while (q.push(rec.data(), len) == 0) std::this_thread::yield();
    }
  });

  std::uint32_t expected = 0;
  std::array<std::uint8_t, 64> rec{};
  while (expected < k_records && !failed) {
    std::uint8_t len = 0;
    if (q.peek(&len, 1) != 1) {
      std::this_thread::yield();
      continue;
    }
    if (q.size() < len) continue;  // the rest of the record is still coming
    ASSERT_TRUE(q.pop(rec.data(), len));
    std::uint32_t seq = 0;
    std::memcpy(&seq, &rec[1], 4);
    std::uint8_t sum = 0;
    for (std::uint8_t i = 5; i + 1 < len; ++i) sum = static_cast<std::uint8_t>(sum + rec[i]);
    if (seq != expected || len != 6 + seq % 50 || sum != rec[len - 1]) failed = true;
    ++expected;
  }
  producer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(expected, k_records);
  EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace qzv

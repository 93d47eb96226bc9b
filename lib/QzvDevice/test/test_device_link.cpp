// The link between a device's worker and the control cycle: a record read
// while another thread writes it is always one whole write, and the staleness
// rule that turns a silent, late or wrong peer into a fault. This file uses
// nothing but the link header, so it also builds alone under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "QzvDeviceLink.h"

using namespace qzv;

namespace {

// Every field follows from one number, so a record that mixes two writes is
// seen at once; larger than a few words, with a flag and a double inside.
struct Record {
  std::uint64_t n = 0;
  std::uint64_t twice = 0;
  bool odd = false;
  double half = 0.0;
  std::uint32_t low = 0;
  std::uint64_t inverted = ~0ull;
  std::int16_t small = 0;
  static Record of(std::uint64_t n) {
    return {n, 2 * n, (n & 1u) != 0, static_cast<double>(n) * 0.5, static_cast<std::uint32_t>(n), ~n,
            static_cast<std::int16_t>(n & 0x7FFF)};
  }
  bool whole() const { return !(*this != of(n)); }
  bool operator!=(const Record& o) const {
    return n != o.n || twice != o.twice || odd != o.odd || half != o.half || low != o.low || inverted != o.inverted ||
           small != o.small;
  }
};

}  // namespace

TEST(DeviceLink, AReaderNeverSeesTwoWritesMixed) {
  LinkRecord<Record> rec;
  constexpr std::uint64_t k_writes = 200000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint64_t n = 1; n <= k_writes; ++n) rec.publish(Record::of(n));
    done = true;
  });
  std::uint64_t reads = 0, last = 0, torn = 0, backwards = 0, missed = 0;
  Record r;
  while (!done.load() || reads == 0) {
    if (!rec.read(&r)) {
      ++missed;  // kept the copy it had: still whole
    } else {
      ++reads;
    }
    if (!r.whole()) ++torn;
    if (r.n < last) ++backwards;
    last = r.n;
  }
  writer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(backwards, 0u);
  EXPECT_GT(reads, 0u);
  ASSERT_TRUE(rec.read(&r));
  EXPECT_EQ(r.n, k_writes);
  EXPECT_EQ(rec.writes(), k_writes);
  (void)missed;
}

TEST(DeviceLink, TheStalenessRuleNamesWhyAPeerIsNotTrusted) {
  using Report = LinkReport<int>;
  const std::int64_t now = 10'000'000'000;  // 10 s
  const LinkLimits limits;                  // 3 replies, 100 ms
  EXPECT_EQ(limits.missedReplies, 3);
  EXPECT_EQ(limits.staleMs, 100);
  const auto report = [](bool connected, std::uint32_t missed, std::int64_t lastGood, bool ended) {
    Report r;
    r.connected = connected;
    r.missed = missed;
    r.lastGoodNs = lastGood;
    r.ended = ended;
    return r;
  };
  const struct {
    Report r;
    bool fault;
  } cases[] = {
      {report(true, 0, now - 1'000'000, false), false},      // answered 1 ms ago
      {report(true, 2, now - 99'000'000, false), false},     // two misses, 99 ms: still trusted
      {report(true, 3, now - 1'000'000, false), true},       // the third miss in a row
      {report(true, 0, now - 101'000'000, false), true},     // last good reply too old
      {report(true, 0, 0, false), true},                     // never answered
      {report(false, 0, now, false), true},                  // not connected
      {report(true, 0, now, true), true},                    // worker ended
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linkFault(c.r, limits, now) != nullptr, c.fault)
        << c.r.connected << " " << c.r.missed << " " << (now - c.r.lastGoodNs) << " " << c.r.ended;
  }
}

TEST(DeviceLink, TheWorkersBookkeepingCountsMissesInARow) {
  LinkRecord<LinkReport<int>> rec;
  LinkWriter<int> w(&rec);
  w.good(7);
  w.missed();
  w.missed();
  LinkReport<int> r;
  ASSERT_TRUE(rec.read(&r));
  EXPECT_EQ(r.sequence, 3u);
  EXPECT_EQ(r.missed, 2u);
  EXPECT_EQ(r.state, 7);  // the last good state stays
  EXPECT_TRUE(r.connected);
  w.good(8);
  ASSERT_TRUE(rec.read(&r));
  EXPECT_EQ(r.missed, 0u);
  EXPECT_EQ(r.state, 8);
  EXPECT_EQ(linkFault(r, LinkLimits{}, linkNowNs()), nullptr);
  w.ended();
  ASSERT_TRUE(rec.read(&r));
  EXPECT_NE(linkFault(r, LinkLimits{}, linkNowNs()), nullptr);
}

// The arm link's figures from timelines built by hand: stagehand sends state k
// at k ms; helmsman answers state k after a latency of its own, or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "arm_link_timeline.h"

namespace {

using stagehand::probe::AnalyseLink;
using stagehand::probe::LinkEvent;
using stagehand::probe::LinkFigures;

constexpr std::int64_t kMs = 1000000;

// States 1..n at k ms; the answer to state k `answerUs(k)` µs later (none when empty);
// events ordered by time (a state before a command at the same time).
std::vector<LinkEvent> Timeline(std::uint64_t n, const std::function<std::optional<double>(std::uint64_t)>& answerUs) {
  std::vector<LinkEvent> events;
  for (std::uint64_t k = 1; k <= n; ++k) {
    events.push_back({LinkEvent::kState, k, static_cast<std::int64_t>(k) * kMs});
    if (auto us = answerUs(k))
      events.push_back({LinkEvent::kCommand, k, static_cast<std::int64_t>(k) * kMs + static_cast<std::int64_t>(*us * 1e3)});
  }
  std::stable_sort(events.begin(), events.end(), [](const LinkEvent& a, const LinkEvent& b) { return a.ns < b.ns; });
  return events;
}

// One timeline and its figures, worked out by hand.
struct TimelineCase {
  const char* name;
  std::uint64_t states;
  std::function<std::optional<double>(std::uint64_t)> answerUs;
  LinkFigures expected;  // every figure but the skipped states (none here) and the p99
};
void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

LinkFigures Figures(double windowS, std::uint64_t states, std::uint64_t commands, std::uint64_t missing,
                    std::uint64_t late, std::uint64_t watchMisses, std::uint32_t inARow, std::uint32_t in100,
                    double commandGapMs, double stateGapMs, double latencyP50Us, double latencyMaxUs,
                    double owedMs) {
  LinkFigures f;
  f.windowS = windowS;
  f.states = states;
  f.commands = commands;
  f.missing = missing;
  f.late = late;
  f.watchMisses = watchMisses;
  f.longestMissRun = inARow;
  f.mostMissesIn100 = in100;
  f.longestCommandGapMs = commandGapMs;
  f.longestStateGapMs = stateGapMs;
  f.latencyP50Us = latencyP50Us;
  f.latencyMaxUs = latencyMaxUs;
  f.longestOwedMs = owedMs;
  return f;
}

class ArmLinkTimelines : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(ArmLinkTimelines, GiveTheFiguresWorkedOutByHand) {
  const TimelineCase& c = GetParam();
  const LinkFigures f = AnalyseLink(Timeline(c.states, c.answerUs));
  const LinkFigures& e = c.expected;
  EXPECT_NEAR(f.windowS, e.windowS, 1e-9);
  EXPECT_EQ(f.states, e.states);
  EXPECT_EQ(f.commands, e.commands);
  EXPECT_EQ(f.missing, e.missing);
  EXPECT_EQ(f.late, e.late);
  EXPECT_EQ(f.watchMisses, e.watchMisses);
  EXPECT_EQ(f.longestMissRun, e.longestMissRun);
  EXPECT_EQ(f.mostMissesIn100, e.mostMissesIn100);
  EXPECT_NEAR(f.longestCommandGapMs, e.longestCommandGapMs, 1e-9);
  EXPECT_NEAR(f.longestStateGapMs, e.longestStateGapMs, 1e-9);
  EXPECT_NEAR(f.latencyP50Us, e.latencyP50Us, 1e-6);
  EXPECT_NEAR(f.latencyMaxUs, e.latencyMaxUs, 1e-6);
  EXPECT_NEAR(f.longestOwedMs, e.longestOwedMs, 1e-9);
  EXPECT_EQ(f.statesSkipped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmLinkTimelines,
    ::testing::Values(
        // Every state answered 200 us later: no miss, nothing late, one-cycle gaps. The
        // first state came before the window opened.
        TimelineCase{"AnsweredInTime", 1000, [](std::uint64_t) -> std::optional<double> { return 200.0; },
                     Figures(0.9988, 999, 1000, 0, 0, 0, 0, 0, 1.0, 1.0, 200.0, 200.0, 0.2)},
        // No answers to states 500..505: helmsman stalls for six cycles; states 501..506
        // go out with command 499 the newest, six cycles in a row.
        TimelineCase{"SilentForSixCycles", 1000,
                     [](std::uint64_t k) -> std::optional<double> {
                       if (k >= 500 && k <= 505) return std::nullopt;
                       return 200.0;
                     },
                     Figures(0.9988, 999, 994, 6, 0, 6, 6, 6, 7.0, 1.0, 200.0, 200.0, 6.2)},
        // States 100..199 answered 1.3 ms later, after the next state was out: late but
        // still new to the watch, but for state 101, which goes out before the answer to
        // 100 came.
        TimelineCase{"LateForAHundredCycles", 400,
                     [](std::uint64_t k) -> std::optional<double> { return k >= 100 && k < 200 ? 1300.0 : 200.0; },
                     Figures(0.3988, 399, 400, 0, 100, 1, 1, 1, 2.1, 1.0, 200.0, 1300.0, 1.3)},
        // Every tenth state unanswered: isolated misses, ten in any hundred checks; state
        // 2000 lies after the newest answer and is not judged.
        TimelineCase{"EveryTenthUnanswered", 2000,
                     [](std::uint64_t k) -> std::optional<double> {
                       if (k % 10 == 0) return std::nullopt;
                       return 200.0;
                     },
                     Figures(1.9988, 1999, 1800, 199, 0, 199, 1, 10, 2.0, 1.0, 200.0, 200.0, 1.2)}),
    [](const ::testing::TestParamInfo<TimelineCase>& info) { return std::string(info.param.name); });

TEST(ArmLinkTimeline, StatesThatNeverReachedTheObserverAreCountedApartAndStretchTheStateGap) {
  std::vector<LinkEvent> events = Timeline(300, [](std::uint64_t) { return 200.0; });
  events.erase(std::remove_if(events.begin(), events.end(),
                              [](const LinkEvent& e) { return e.kind == LinkEvent::kState && (e.cycle == 150 || e.cycle == 151); }),
               events.end());
  const LinkFigures f = AnalyseLink(events);
  EXPECT_EQ(f.statesSkipped, 2u);
  EXPECT_NEAR(f.longestStateGapMs, 3.0, 1e-9);
  EXPECT_EQ(f.missing, 0u);  // their answers came, so helmsman had them
}

// Stagehand silent for five cycles (states 500 on come 4 ms late), helmsman answering
// each state 200 us after it: the commands stop as long as the states, but helmsman
// never holds a state longer than its answer takes.
TEST(ArmLinkTimeline, AStallOfStagehandIsNotHelmsmansOwn) {
  std::vector<LinkEvent> events = Timeline(1000, [](std::uint64_t) { return 200.0; });
  for (LinkEvent& e : events)
    if (e.cycle >= 500) e.ns += 4 * kMs;
  const LinkFigures f = AnalyseLink(events);
  EXPECT_NEAR(f.longestStateGapMs, 5.0, 1e-9);
  EXPECT_NEAR(f.longestCommandGapMs, 5.0, 1e-9);
  EXPECT_NEAR(f.longestOwedMs, 0.2, 1e-9);
  EXPECT_EQ(f.missing, 0u);
}

// State 150 reaches the observer only after its answer (the two topics take their own
// ways here): helmsman never held it, so it owes nothing for it.
TEST(ArmLinkTimeline, AStateSeenAfterItsAnswerIsNotOwed) {
  std::vector<LinkEvent> events = Timeline(300, [](std::uint64_t) { return 200.0; });
  for (LinkEvent& e : events)
    if (e.kind == LinkEvent::kState && e.cycle == 150) e.ns += kMs / 2;
  std::stable_sort(events.begin(), events.end(), [](const LinkEvent& a, const LinkEvent& b) { return a.ns < b.ns; });
  const LinkFigures f = AnalyseLink(events);
  EXPECT_NEAR(f.longestOwedMs, 0.2, 1e-9);
  EXPECT_EQ(f.missing, 0u);
}

TEST(ArmLinkTimeline, NoCommandAtAllGivesEmptyFigures) {
  const LinkFigures f = AnalyseLink(Timeline(50, [](std::uint64_t) { return std::nullopt; }));
  EXPECT_EQ(f.states, 0u);
  EXPECT_EQ(f.commands, 0u);
  EXPECT_EQ(f.windowS, 0.0);
}

}  // namespace

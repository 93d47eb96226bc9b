// The arm link's figures from arrival timelines built by hand: stagehand sends state k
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
// events ordered by arrival (a state before a command arriving at the same time).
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

TEST(ArmLinkTimeline, AnsweredEveryCycleInTimeHasNoMissNoLatenessAndOneCycleGaps) {
  const LinkFigures f = AnalyseLink(Timeline(1000, [](std::uint64_t) { return 200.0; }));
  EXPECT_EQ(f.missing, 0u);
  EXPECT_EQ(f.late, 0u);
  EXPECT_EQ(f.watchMisses, 0u);
  EXPECT_EQ(f.longestMissRun, 0u);
  EXPECT_NEAR(f.longestCommandGapMs, 1.0, 1e-9);
  EXPECT_NEAR(f.longestStateGapMs, 1.0, 1e-9);
  EXPECT_NEAR(f.latencyP50Us, 200.0, 1e-6);
  EXPECT_NEAR(f.latencyMaxUs, 200.0, 1e-6);
  EXPECT_EQ(f.commands, 1000u);
  EXPECT_EQ(f.states, 999u);  // the first state came before the window opened
  EXPECT_NEAR(f.windowS, 0.9988, 1e-9);
  EXPECT_EQ(f.statesSkipped, 0u);
}

TEST(ArmLinkTimeline, ASilentControllerLeavesStatesUnansweredAndTheWatchCountsTheCyclesInARow) {
  // No answers to states 500..505: helmsman stalls for six cycles.
  const LinkFigures f = AnalyseLink(Timeline(1000, [](std::uint64_t k) -> std::optional<double> {
    if (k >= 500 && k <= 505) return std::nullopt;
    return 200.0;
  }));
  EXPECT_EQ(f.missing, 6u);
  EXPECT_EQ(f.late, 0u);
  // States 501..506 are sent with command 499 the newest: six cycles in a row.
  EXPECT_EQ(f.watchMisses, 6u);
  EXPECT_EQ(f.longestMissRun, 6u);
  EXPECT_EQ(f.mostMissesIn100, 6u);
  EXPECT_NEAR(f.longestCommandGapMs, 7.0, 1e-9);
  EXPECT_NEAR(f.longestStateGapMs, 1.0, 1e-9);
}

TEST(ArmLinkTimeline, AnswersAfterTheNextStateAreLateButStillNewToTheWatch) {
  // States 100..199 answered 1.3 ms later: after the next state was out.
  const LinkFigures f = AnalyseLink(Timeline(400, [](std::uint64_t k) {
    return k >= 100 && k < 200 ? 1300.0 : 200.0;
  }));
  EXPECT_EQ(f.late, 100u);
  EXPECT_EQ(f.missing, 0u);
  // Entering the late stretch, state 101 goes out before the answer to 100 came:
  // one cycle without a new command; after that every cycle has a newer one.
  EXPECT_EQ(f.watchMisses, 1u);
  EXPECT_EQ(f.longestMissRun, 1u);
  EXPECT_NEAR(f.latencyMaxUs, 1300.0, 1e-6);
  EXPECT_NEAR(f.latencyP50Us, 200.0, 1e-6);
}

TEST(ArmLinkTimeline, TheWindowCountIsTheMostMissesAmongAHundredChecks) {
  // Every tenth state unanswered: isolated misses, ten in any hundred checks.
  const LinkFigures f = AnalyseLink(Timeline(2000, [](std::uint64_t k) -> std::optional<double> {
    if (k % 10 == 0) return std::nullopt;
    return 200.0;
  }));
  EXPECT_EQ(f.longestMissRun, 1u);
  EXPECT_EQ(f.mostMissesIn100, 10u);
  EXPECT_EQ(f.missing, 199u);  // 10, 20, ... 1990: state 2000 lies after the newest answer
  EXPECT_EQ(f.watchMisses, 199u);
}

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

TEST(ArmLinkTimeline, NoCommandAtAllGivesEmptyFigures) {
  const LinkFigures f = AnalyseLink(Timeline(50, [](std::uint64_t) { return std::nullopt; }));
  EXPECT_EQ(f.states, 0u);
  EXPECT_EQ(f.commands, 0u);
  EXPECT_EQ(f.windowS, 0.0);
}

}  // namespace

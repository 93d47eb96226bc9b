#pragma once
// Figures of the arm link between stagehand and helmsman, from the times of both
// arm topics' samples seen by a third participant: each arm state carries
// stagehand's servo cycle, each arm command echoes the servo cycle of the state it
// answers. The times are the writers' own (each sample's source time), so the
// observer's own delays in receiving them do not count as either program's stall.
//
// Stagehand reads the newest command at the start of its cycle, checks it and then
// publishes the arm state of that cycle, so at state k it has checked whichever
// command was written last before it. The watch of missed commands
// counts a cycle whose command echoes no newer cycle than the one checked before.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace stagehand::probe {

struct LinkEvent {
  enum Kind : std::uint8_t { kState, kCommand };
  Kind kind = kState;
  std::uint64_t cycle = 0;  // servo cycle of the state, or the one the command echoes
  std::int64_t ns = 0;      // when its writer wrote it (source time), ns since the epoch of the system clock
};

struct LinkFigures {
  double windowS = 0.0;             // first command to last state
  std::uint64_t states = 0;         // arm states in the window
  std::uint64_t commands = 0;       // arm commands in the window
  std::uint64_t missing = 0;        // states no command answered
  std::uint64_t late = 0;           // answers that came after a newer state was out
  std::uint64_t watchMisses = 0;    // cycles without a newer command than the cycle before
  std::uint32_t longestMissRun = 0; // the most such cycles in a row
  std::uint32_t mostMissesIn100 = 0;// the most such cycles among 100 in a row
  double longestCommandGapMs = 0.0; // longest time without a new command (helmsman silent)
  double longestStateGapMs = 0.0;   // longest time without a new state (stagehand silent)
  double longestOwedMs = 0.0;       // longest time helmsman held a state it had not answered:
                                    // its own stall, apart from stagehand's
  double latencyP50Us = 0.0;        // state out to its answer in
  double latencyP99Us = 0.0;
  double latencyMaxUs = 0.0;
  std::uint64_t statesSkipped = 0;  // servo cycles never seen here (lost on the way to this observer)
};

namespace detail {
inline double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0.0;
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}
}  // namespace detail

// `events` in the order of their writers' times: sort them stably by `ns` first (they
// reach an observer in bursts, each topic on its own way, out of that order). The
// window opens at the first command; states after the newest cycle any command echoes
// are not judged (their answers may still have been on the way).
inline LinkFigures AnalyseLink(const std::vector<LinkEvent>& events, std::uint32_t watchWindow = 100) {
  LinkFigures f;
  const auto first = std::find_if(events.begin(), events.end(),
                                  [](const LinkEvent& e) { return e.kind == LinkEvent::kCommand; });
  if (first == events.end()) return f;
  std::uint64_t newestEcho = 0;
  for (auto it = first; it != events.end(); ++it)
    if (it->kind == LinkEvent::kCommand) newestEcho = std::max(newestEcho, it->cycle);

  // States of the window (by cycle, time) and whether some command answered them.
  struct StateSeen {
    std::uint64_t cycle;
    std::int64_t ns;
    bool answered;
  };
  std::vector<StateSeen> states;
  for (auto it = first; it != events.end(); ++it)
    if (it->kind == LinkEvent::kState) states.push_back({it->cycle, it->ns, false});
  std::vector<StateSeen> byCycle = states;
  std::sort(byCycle.begin(), byCycle.end(), [](const StateSeen& a, const StateSeen& b) { return a.cycle < b.cycle; });
  auto findState = [&](std::uint64_t cycle) -> StateSeen* {
    auto it = std::lower_bound(byCycle.begin(), byCycle.end(), cycle,
                               [](const StateSeen& s, std::uint64_t c) { return s.cycle < c; });
    return it != byCycle.end() && it->cycle == cycle ? &*it : nullptr;
  };

  std::vector<double> latencies;
  std::vector<bool> window(watchWindow, false);
  std::uint32_t windowPos = 0, inWindow = 0, run = 0;
  std::uint64_t lastCommand = 0, checkedCommand = first->cycle, newestState = 0;
  bool haveCommand = false, haveState = false;
  std::int64_t lastCommandNs = first->ns, lastStateNs = 0;
  // States newer than the newest answer, in time order: helmsman owes an answer since the first.
  std::vector<StateSeen> owed;
  std::uint64_t newestAnswer = first->cycle;
  for (auto it = first; it != events.end(); ++it) {
    const LinkEvent& e = *it;
    if (e.kind == LinkEvent::kCommand) {
      ++f.commands;
      if (haveCommand) f.longestCommandGapMs = std::max(f.longestCommandGapMs, (e.ns - lastCommandNs) / 1e6);
      haveCommand = true;
      lastCommandNs = e.ns;
      lastCommand = e.cycle;
      if (haveState && newestState > e.cycle) ++f.late;
      if (e.cycle > newestAnswer || (!owed.empty() && e.cycle >= owed.front().cycle)) {
        if (!owed.empty()) f.longestOwedMs = std::max(f.longestOwedMs, (e.ns - owed.front().ns) / 1e6);
        newestAnswer = std::max(newestAnswer, e.cycle);
        owed.erase(std::remove_if(owed.begin(), owed.end(), [&](const StateSeen& s) { return s.cycle <= newestAnswer; }),
                   owed.end());
      }
      if (StateSeen* s = findState(e.cycle)) {
        if (!s->answered) latencies.push_back((e.ns - s->ns) / 1e3);
        s->answered = true;
      }
      continue;
    }
    ++f.states;
    if (haveState) {
      f.longestStateGapMs = std::max(f.longestStateGapMs, (e.ns - lastStateNs) / 1e6);
      if (e.cycle > newestState + 1) f.statesSkipped += e.cycle - newestState - 1;
    }
    lastStateNs = e.ns;
    if (e.cycle > newestAnswer) owed.push_back({e.cycle, e.ns, false});
    // The watch's check in the cycle of this state (none before a state answered at all).
    if (haveState) {
      const bool miss = lastCommand <= checkedCommand;
      checkedCommand = lastCommand;
      if (!window.empty()) {
        windowPos = (windowPos + 1) % watchWindow;
        inWindow -= window[windowPos] ? 1u : 0u;
        window[windowPos] = miss;
        inWindow += miss ? 1u : 0u;
      }
      run = miss ? run + 1 : 0;
      if (miss) ++f.watchMisses;
      f.longestMissRun = std::max(f.longestMissRun, run);
      f.mostMissesIn100 = std::max(f.mostMissesIn100, inWindow);
    }
    haveState = true;
    newestState = std::max(newestState, e.cycle);
  }
  for (const StateSeen& s : byCycle)
    if (!s.answered && s.cycle <= newestEcho && s.cycle >= first->cycle) ++f.missing;
  if (!states.empty()) f.windowS = (states.back().ns - first->ns) / 1e9;
  f.latencyP50Us = detail::Percentile(latencies, 0.50);
  f.latencyP99Us = detail::Percentile(latencies, 0.99);
  f.latencyMaxUs = latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
  return f;
}

}  // namespace stagehand::probe

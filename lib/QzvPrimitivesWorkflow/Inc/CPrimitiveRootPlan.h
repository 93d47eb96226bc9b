#pragma once
// The top-level plan, which the operator assigns and runs ("rootNode"). On top
// of a plan it keeps the start path (the node at which the next run begins),
// pausing (the next enter resumes the recorded leaf), the plan's logging
// settings and the preparation made when the plan is assigned.
//
// Preparing (preprocessInfo: the nodes preload their trajectories, which may
// read and parse files) is slow work and runs off the control cycle, on the
// thread that owns the plans at that time (loading, or a lender of the plans).
// The cycle only re-arms a prepared plan (rearm: start path and pause reset,
// no allocation) and refuses to start one that is not prepared.
#include <atomic>
#include <string>
#include <string_view>

#include "CPrimitivePlan.h"

namespace qzv {

class CPrimitiveRootPlan : public CPrimitivePlan {
public:
  /// Longest start or paused path kept without growing its storage.
  static constexpr std::size_t k_pathReserve = 256;

  CPrimitiveRootPlan();
  ~CPrimitiveRootPlan() override = default;

  /// The start-path operations work only on a plan whose node name is "rootNode".
  /// A path up to k_pathReserve - 1 characters is stored without allocating.
  QzvSt setStartPtPath(std::string_view path);
  QzvSt getStartPtPath(std::string& path) const;
  QzvSt resetStartPtPath();
  QzvSt getPausedPtPath(std::string& path) const;
  bool isPaused() const { return m_paused; }

  /// Logging settings of the plan description (valid after initPlan).
  bool getEnableLog() const { return m_planParams->m_logConfig.m_enableLog; }
  std::int32_t getLogTimeInterval() const { return m_planParams->m_logConfig.m_logTimeInterval; }
  std::int32_t getMaxLogDuration() const { return m_planParams->m_logConfig.m_maxLogDuration; }

  /// Records the active path; the next enter resumes there.
  QzvSt pause();
  /// Off the cycle: preloads the trajectories of every node and resets the start
  /// path (rearm). Marks the plan prepared on success, not prepared on failure.
  QzvSt preprocessInfo();
  /// Whether the last preparation succeeded (a plan never prepared is not).
  bool isPrepared() const { return m_prepared.load(std::memory_order_acquire); }
  /// On the cycle, for a prepared plan being assigned: the start path back to
  /// the default and no pause pending. Allocates nothing.
  QzvSt rearm();
  /// Resumes after a pause, or starts afresh at the start path.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;

private:
  std::string m_startPtPath = k_defaultStartNodePtPath;
  std::string m_pausedPtPath;
  // Scratch texts of pause (the active path's times and counters), kept with their storage.
  std::string m_pauseTime, m_pauseCounter;
  bool m_paused = false;
  std::atomic<bool> m_prepared{false};
};

}  // namespace qzv

#pragma once
// The top-level plan, which the operator assigns and runs ("rootNode"). On top
// of a plan it keeps the start path (the node at which the next run begins),
// pausing (the next enter resumes the recorded leaf), the plan's logging
// settings and the preparation made when the plan is assigned.
#include <string>

#include "CPrimitivePlan.h"

namespace qzv {

class CPrimitiveRootPlan : public CPrimitivePlan {
public:
  CPrimitiveRootPlan();
  ~CPrimitiveRootPlan() override = default;

  /// The start-path operations work only on a plan whose node name is "rootNode".
  QzvSt setStartPtPath(const std::string& path);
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
  /// On assignment: preloads the trajectories of every node and resets the start path.
  QzvSt preprocessInfo();
  /// Resumes after a pause, or starts afresh at the start path.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;

private:
  std::string m_startPtPath = k_defaultStartNodePtPath;
  std::string m_pausedPtPath;
  bool m_paused = false;
};

}  // namespace qzv

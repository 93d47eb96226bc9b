#pragma once
// PihCheckTran: checks whether a peg already sits in its hole. Under motion
// control it moves the TCP from the entry pose along the search plane: up
// (+search axis), down, left (-companion axis), right, at "searchVelocity".
// A resistance above "searchForce" ends a move (a hole wall) and starts the
// next; travelling "searchRange" from the entry pose ends the check with the
// verdict "not in the hole"; a wall in all four directions gives "in the hole".
// The verdict is the state "pegIsInHole"; the primitive ends itself.
#include <cstdint>

#include "CPrimitivePihBase.h"

namespace qzv {

class CPrimitivePihCheckTran : public CPrimitivePihBase {
public:
  enum JobType : std::int32_t { JT_CENTER_UP = 0, JT_UP_DOWN = 1, JT_DOWN_LEFT = 2, JT_LEFT_RIGHT = 3, JT_OVER = 4 };

  CPrimitivePihCheckTran();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// One tick of the current move.
  QzvSt handleJob(const JobType& job, const QzvStateSet& states, QzvCmdSet* cmds);

  static const char* jobName(JobType job);
  /// Direction of a move in TCP axes (zero for JT_OVER).
  Eigen::Vector3d jobDirection(JobType job) const;
  static JobType nextJob(JobType job);

  double m_searchRange = 0.0;     // m
  double m_searchVelocity = 0.0;  // m/s
  double m_searchForce = 0.0;     // N
  JobType m_job = JT_CENTER_UP;
  QzvFrame m_jobStartOffset;      // relative to the start frame
  std::uint32_t m_stepCount = 0;
  double m_stepLength = 0.0;      // m per tick
  bool m_pegIsInHole = false;
};

}  // namespace qzv

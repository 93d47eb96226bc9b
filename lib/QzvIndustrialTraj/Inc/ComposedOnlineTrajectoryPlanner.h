#pragma once
// Composed planner for paths that are not given in advance: moves are added
// one at a time while the robot already moves. Every move is divided into
// pieces of about 2 cm and turned into blocks at once; a corner with a zone is
// blended unless the look-ahead has already planned too close to it. A job
// started with the first move runs the look-ahead over the blocks that exist
// and picks up appended blocks as they come.
#include <atomic>

#include "ComposedTrajectoryPlanner.h"

namespace qzv {

// Period of the job's watch loop and its wait before planning new blocks, microseconds.
inline constexpr std::uint32_t k_loopTime = 2000;
inline constexpr std::uint32_t k_waitTime = 8000;

class ComposedOnlineTrajectoryPlanner : public ComposedTrajectoryPlanner {
public:
  ComposedOnlineTrajectoryPlanner();
  ~ComposedOnlineTrajectoryPlanner() override;

  QzvSt reset() override;
  QzvSt addSegmentInfo(SegmentInfo* segInfo) override;
  // Body of the job "ComposedOnlineTrajectoryPlanner-runLookAhead".
  QzvSt runLookAhead();
  SegmentInfo* findSegInfoWithParam(double u) const;
  void deleteRemainingSegInfo(SegmentInfo* piece);
  void deleteRemainingBlocks(TrajectoryBlock* block);

  // -1 idle (no move yet), 1 run the look-ahead loop, 0 watch for appended blocks.
  std::atomic<std::int32_t> lookAheadState{-1};

private:
  QzvSt addWithoutBlending(SegmentInfo* segInfo);
  // True when releasing `block` and the blocks after it would take a block the
  // look-ahead or the sampling already uses.
  bool blocksInUseFrom(const TrajectoryBlock* block) const;
  // Opens the window at the head (first) or behind the planned part.
  void openWindow(bool atHead);
};

}  // namespace qzv

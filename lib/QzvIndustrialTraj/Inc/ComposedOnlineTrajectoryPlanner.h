#pragma once
// Composed planner for paths that are not given in advance: moves are added
// one at a time while the robot already moves. Every move is divided into
// pieces of about 2 cm and turned into blocks at once; a corner with a zone is
// blended unless the look-ahead has already planned too close to it. A job
// started with the first move runs the look-ahead over the blocks that exist
// and picks up appended blocks as they come.
//
// Hand-over: the owner's thread (the control cycle) never waits for the job. The
// first move of a motion is taken at once (no job runs yet); every later move is
// put into a fixed single-producer single-consumer queue and the job divides,
// blends and turns it into blocks between two look-ahead passes, so the cycle
// neither takes `mutex` nor creates or deletes blocks.
//
// The thread that adds the moves may be another than the one that samples (a
// move's job adds them while the cycle runs): the end of the moves added so far
// is published as one record (a sequence count around it) that getEndPose reads
// whole, never the members the adding thread writes.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ComposedTrajectoryPlanner.h"

namespace qzv {

// Period of the job's watch loop and its wait before planning new blocks, microseconds.
inline constexpr std::uint32_t k_loopTime = 2000;
inline constexpr std::uint32_t k_waitTime = 8000;

class ComposedOnlineTrajectoryPlanner : public ComposedTrajectoryPlanner {
public:
  ComposedOnlineTrajectoryPlanner();
  ~ComposedOnlineTrajectoryPlanner() override;

  // Most moves waiting for the job at once; a move beyond them is refused.
  static constexpr std::size_t k_maxPendingMoves = 64;

  // Ends the motion and releases everything: waits for the job, so it is for the
  // owner's thread outside the control cycle (the cycle calls cancel()).
  QzvSt reset() override;
  // The cycle's side of a reset: asks the job to end and returns at once, without
  // waiting for it or releasing anything; further moves are refused until reset().
  void cancel();
  bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
  // Takes the move (and its ownership). The first move is processed at once, later
  // ones are handed over to the job; a failure the job meets there is reported and
  // fails the look-ahead (hasLookAheadFailed).
  QzvSt addSegmentInfo(SegmentInfo* segInfo) override;
  // Moves handed over and not yet processed by the job.
  std::size_t pendingMoves() const {
    return m_pendingPush.load(std::memory_order_acquire) - m_pendingPop.load(std::memory_order_acquire);
  }
  // A move handed over and not yet taken, or taken into blocks the look-ahead has not
  // reached yet (it plans them after a short wait, in case more follow).
  bool hasUnplannedMoves() const override {
    if (pendingMoves() > 0) return true;
    if (m_cancelled.load(std::memory_order_acquire)) return false;
    const TrajectoryBlock* tail = getTailBlock();
    return tail != nullptr && tail != getPlannedEndBlock();
  }
  // Body of the job "ComposedOnlineTrajectoryPlanner-runLookAhead".
  QzvSt runLookAhead();
  SegmentInfo* findSegInfoWithParam(double u) const;
  void deleteRemainingSegInfo(SegmentInfo* piece);
  void deleteRemainingBlocks(TrajectoryBlock* block);

  // -1 idle (no move yet), 1 run the look-ahead loop, 0 watch for appended blocks.
  std::int32_t getLookAheadState() const { return m_lookAheadState.load(); }
  // The end of the moves added so far, as last published by the adding thread, for one
  // reading thread at a time (the cycle); never waits: a reader that meets a publication
  // under way on a few tries keeps the last pose it read whole.
  QzvSt getEndPose(Eigen::Vector3d* position, Eigen::Quaterniond* orientation) const override;

protected:
  void takeHandedOverWork() override { takePendingMoves(); }

private:
  // Adds the move; the caller holds `mutex`.
  QzvSt addSegmentInfoLocked(SegmentInfo* segInfo);
  // The job's side of the hand-over.
  void takePendingMoves();
  void releasePendingMoves();
  QzvSt addWithoutBlending(SegmentInfo* segInfo);
  // True when releasing `block` and the blocks after it would take a block the
  // look-ahead or the sampling already uses.
  bool blocksInUseFrom(const TrajectoryBlock* block) const;
  // Opens the window at the head (first) or behind the planned part.
  void openWindow(bool atHead);
  // By the adding thread: endPosition and endOrientation become the published end.
  void publishEndPose();

  std::array<SegmentInfo*, k_maxPendingMoves> m_pending{};
  std::atomic<std::size_t> m_pendingPush{0};  // written by the owner's thread only
  std::atomic<std::size_t> m_pendingPop{0};   // written under `mutex` only
  std::atomic<bool> m_cancelled{false};
  std::atomic<std::int32_t> m_lookAheadState{-1};  // see getLookAheadState
  std::atomic<bool> m_lookAheadRunning{false};     // set once the job has opened its first window
  // The published end: position, then the quaternion's w, x, y, z; odd count while written.
  std::atomic<std::uint32_t> m_endCount{0};
  std::array<std::atomic<double>, 7> m_end{};
  // The reading thread's last whole copy (only that thread touches it).
  mutable std::array<double, 7> m_endRead{0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
};

}  // namespace qzv

/*
 * Accepts moves while the motion is already being planned. The first move is processed on the
 * adding thread and starts the look-ahead job; later ones go through a ring of pending moves that
 * the job empties under the mutex. Each new move is blended with its predecessor if the planning
 * has not yet reached the cut point, and is otherwise appended unblended. The end pose travels
 * separately to the sampling thread through a counter-guarded set of atomics.
 */
#include "ComposedOnlineTrajectoryPlanner.h"

#include "QzvTimeUtilities.h"

namespace qzv {

ComposedOnlineTrajectoryPlanner::ComposedOnlineTrajectoryPlanner() {
  m_lookAheadRunning.store(false);
  firstSegment = true;
  m_lookAheadState.store(-1);
  plannerType = TrajectoryPlannerType::composedOnline;
  publishEndPose();
}

void ComposedOnlineTrajectoryPlanner::publishEndPose() {
  const std::array<double, 7> v{endPosition.x(), endPosition.y(), endPosition.z(), endOrientation.w(),
                                endOrientation.x(), endOrientation.y(), endOrientation.z()};
  // The count is odd while the values are being written and even once they are complete, for
  // example 4, 5, 6. A relaxed load is enough because there must be one publishing thread at a
  // time.
  const std::uint32_t count = m_endCount.load(std::memory_order_relaxed);
  m_endCount.store(count + 1, std::memory_order_relaxed);
  // Keeps the odd count ahead of the values: a reader that picks up a new value then also sees
  // that the count has changed.
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < v.size(); ++i) m_end[i].store(v[i], std::memory_order_relaxed);
  m_endCount.store(count + 2, std::memory_order_release);
}

QzvSt ComposedOnlineTrajectoryPlanner::getEndPose(Eigen::Vector3d* position, Eigen::Quaterniond* orientation) const {
  if (!position || !orientation) return _QZV_ERROR(QZV_FAULT, "pose pointer did not initialize!");
  // The reader does not block. If four attempts all meet a publication, the pose from the last
  // successful read is returned, still with QZV_OK. As m_endRead is written here without
  // protection, a single thread may call this.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint32_t before = m_endCount.load(std::memory_order_acquire);
    if (before & 1u) continue;  // a publication under way
    std::array<double, 7> v;
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = m_end[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An unchanged count proves that the seven values belong to one publication.
    if (m_endCount.load(std::memory_order_relaxed) == before) {
      m_endRead = v;
      break;
    }
  }
  const std::array<double, 7>& e = m_endRead;
  *position = Eigen::Vector3d(e[0], e[1], e[2]);
  *orientation = Eigen::Quaterniond(e[3], e[4], e[5], e[6]);
  return QZV_OK;
}

ComposedOnlineTrajectoryPlanner::~ComposedOnlineTrajectoryPlanner() {
  // The job runs methods of this class, so it has to end before the members are released.
  stopJob();
  releasePendingMoves();
}

void ComposedOnlineTrajectoryPlanner::releasePendingMoves() {
  // Only once the job has ended: the moves it never took are still owned here.
  const std::size_t push = m_pendingPush.load(std::memory_order_acquire);
  // Both counters keep rising and only the modulo selects the slot, so equal counters mean an
  // empty ring.
  for (std::size_t i = m_pendingPop.load(std::memory_order_acquire); i != push; ++i) {
    delete m_pending[i % k_maxPendingMoves];
    m_pending[i % k_maxPendingMoves] = nullptr;
  }
  m_pendingPop.store(push, std::memory_order_release);
}

void ComposedOnlineTrajectoryPlanner::takePendingMoves() {
  // Checked before locking, so an idle pass of the loop does not take the mutex.
  if (pendingMoves() == 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  const std::size_t push = m_pendingPush.load(std::memory_order_acquire);
  for (std::size_t i = m_pendingPop.load(std::memory_order_relaxed); i != push; ++i) {
    SegmentInfo* segInfo = m_pending[i % k_maxPendingMoves];
    m_pending[i % k_maxPendingMoves] = nullptr;
    // The move is not deleted on failure: addSegmentInfoLocked appends it to the move list first,
    // and that list owns it from then on.
    if (addSegmentInfoLocked(segInfo) != QZV_OK) {
      _QZV_ERROR(QZV_FAULT, "a move handed over to the look-ahead cannot be added; the look-ahead stops");
      markLookAheadFailed();
    }
    // Popped only once processed, so an empty queue means the moves are in the lists.
    m_pendingPop.store(i + 1, std::memory_order_release);
  }
}

void ComposedOnlineTrajectoryPlanner::cancel() {
  // Set before the stop request, so that addSegmentInfo already refuses moves while the job winds
  // down. The flag stays set until reset.
  m_cancelled.store(true, std::memory_order_release);
  requestStop();
}

QzvSt ComposedOnlineTrajectoryPlanner::reset() {
  // The base reset ends the job and waits for it before anything is released.
  if (ComposedTrajectoryPlanner::reset() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  releasePendingMoves();
  m_cancelled.store(false, std::memory_order_release);
  m_lookAheadRunning.store(false);
  firstSegment = true;
  m_lookAheadState.store(-1);
  nextSegmentId = 0;
  publishEndPose();
  return QZV_OK;
}

SegmentInfo* ComposedOnlineTrajectoryPlanner::findSegInfoWithParam(double u) const {
  // Each move has its own parameter range, so the same u can fit pieces of several moves;
  // searching from the tail finds the latest one. At a shared border the later piece wins: with
  // pieces 0 to 0.25 and 0.25 to 0.5, u = 0.25 gives the second.
  for (SegmentInfo* s = dividedTail; s; s = s->m_prev) {
    if (u >= s->m_posSeg->uStart && u <= s->m_posSeg->uEnd) return s;
  }
  return nullptr;
}

void ComposedOnlineTrajectoryPlanner::deleteRemainingSegInfo(SegmentInfo* piece) {
  truncateList(&dividedHead, &dividedTail, piece);
}

void ComposedOnlineTrajectoryPlanner::deleteRemainingBlocks(TrajectoryBlock* block) {
  if (!block) return;
  TrajectoryBlock* prev = block->prev;
  for (TrajectoryBlock* b = block; b;) {
    TrajectoryBlock* n = b->next;
    // The sampling pointers never stay on a released block (same thread as the caller).
    if (b == currentBlock) currentBlock = prev;
    if (b == lastEvaluatedBlock) lastEvaluatedBlock = nullptr;
    delete b;
    b = n;
  }
  if (prev) {
    prev->next = nullptr;
  } else {
    headBlock = nullptr;
  }
  setTailBlock(prev);
}

bool ComposedOnlineTrajectoryPlanner::blocksInUseFrom(const TrajectoryBlock* block) const {
  // True as soon as one block from here to the tail has been generated or bounds the look-ahead
  // window or the planned part. Such blocks must not be deleted.
  for (const TrajectoryBlock* b = block; b; b = b->next) {
    if (b->isGenerated() || b == windowStartBlock || b == windowEndBlock || b == getPlannedEndBlock())
      return true;
  }
  return false;
}

QzvSt ComposedOnlineTrajectoryPlanner::addWithoutBlending(SegmentInfo* segInfo) {
  _QZV_INFO("no blending");
  // Splits the move, appends its pieces to the divided list and makes blocks for them alone; the
  // blocks already in the chain stay as they are.
  if (divideSegmentInfo(segInfo, 0.0, 1.0, 0.0, 1.0) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  SegmentInfo* first = nullptr;
  for (SegmentInfo* piece : dividedScratch) {
    piece->m_id = segInfo->m_id;
    piece->m_posSeg->computeTruncatedLength();
    piece->m_oriSeg->computeTruncatedLength();
    addDividedSegInfo(piece);
    if (!first) first = piece;
  }
  dividedScratch.clear();
  // Remembered before createBlocks moves the tail, so that the first new block can be found as its
  // successor, or as the head if the chain was empty.
  TrajectoryBlock* oldTail = getTailBlock();
  if (createBlocks(first) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (initializeCornerVel(oldTail ? oldTail->next : headBlock) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

QzvSt ComposedOnlineTrajectoryPlanner::addSegmentInfo(SegmentInfo* segInfo) {
  // Takes ownership of the move in every case: a refused move is deleted here, so the caller must
  // not touch it after an error.
  if (segInfo == nullptr) return _QZV_ERROR(QZV_FAULT, "no move to add");
  if (m_cancelled.load(std::memory_order_acquire)) {
    delete segInfo;
    return _QZV_ERROR(QZV_FAULT, "the planner was cancelled: reset it before adding moves");
  }
  segInfo->m_id = nextSegmentId;  // counted on the owner's thread (the add operations advance it)
  QzvSt st = QZV_OK;
  if (firstSegment) {
    // No job runs yet, so nothing holds the mutex: take the move at once.
    std::lock_guard<std::mutex> lock(mutex);
    st = addSegmentInfoLocked(segInfo);
  } else {
    const std::size_t push = m_pendingPush.load(std::memory_order_relaxed);
    // The unsigned difference of the counters is the number of waiting moves.
    if (push - m_pendingPop.load(std::memory_order_acquire) >= k_maxPendingMoves) {
      delete segInfo;
      return _QZV_ERROR(QZV_FAULT, "{} moves already wait for the look-ahead, move refused", k_maxPendingMoves);
    }
    m_pending[push % k_maxPendingMoves] = segInfo;
    // The release store comes after the slot is filled, so the job sees the complete move once it
    // sees the new count.
    m_pendingPush.store(push + 1, std::memory_order_release);
  }
  // The end of the motion as the adding thread sees it, published for the sampling one.
  segInfo->m_posSeg->getPosByU(1.0, &endPosition, false);
  segInfo->m_oriSeg->getOriByU(1.0, &endOrientation, false);
  publishEndPose();
  return st;
}

QzvSt ComposedOnlineTrajectoryPlanner::addSegmentInfoLocked(SegmentInfo* segInfo) {
  // The caller must hold the mutex. The move enters the list before anything can fail. Then the
  // corner with the previous tail is blended, or the move is added as it stands, and the first
  // move finally starts the job.
  SegmentInfo* a = segInfoTail;
  appendToList(&segInfoHead, &segInfoTail, segInfo);

  bool blend = a != nullptr && blendsCorner(a, segInfo);

  QzvSt result = QZV_OK;
  if (blend) {
    // The cuts the transition makes, to be undone when the corner cannot be blended.
    const double aPosEnd = a->m_posSeg->uEnd, aOriEnd = a->m_oriSeg->uEnd;
    const double bPosStart = segInfo->m_posSeg->uStart, bOriStart = segInfo->m_oriSeg->uStart;
    SegmentInfo *A = nullptr, *B = nullptr;
    if (createBlendingSegInfo(a, segInfo, &A, &B) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    A->m_id = a->m_id;
    B->m_id = segInfo->m_id;
    // The transition has shortened the previous move, so its uEnd is now the point where the blend
    // begins.
    const double c = a->m_posSeg->uEnd;
    const std::int32_t k = segInfo->m_id;
    const TrajectoryBlock* p = getPlannedEndBlock();
    const TrajectoryBlock* n = p ? p->next : nullptr;
    bool tooLate = false;
    // Decides whether the planning has passed the cut point. With c = 0.9, a next unplanned block
    // ending at 0.8 leaves room to blend, while one ending at 0.95 is too late. If the next block
    // is a transition of the previous move, the straight part behind it is still unplanned and
    // blending is possible.
    if (isLookAheadFinished() && p && p->segmentId == k - 1) {
      tooLate = true;
    } else if (m_lookAheadRunning.load()) {
      if (n && n->segmentId == k - 1) {
        const SegmentBase* s = n->posSegments.empty() ? nullptr : n->posSegments.front();
        tooLate = !(s && (s->type == static_cast<std::int32_t>(SegmentType::positionTransition) ||
                          s->uEnd + 0.001 < c));
      } else {
        tooLate = p && p->segmentId == k - 1;
      }
    }

    SegmentInfo* piece = nullptr;
    if (!tooLate) {
      piece = findSegInfoWithParam(c);
      // Goes one piece further back where possible, so that the rebuilt piece is not a sliver.
      // With pieces 0.6 to 0.7 and 0.7 to 0.8 and c = 0.71, it then runs from 0.6 to 0.71 instead
      // of 0.7 to 0.71.
      if (piece && piece->m_prev && piece->m_prev->m_id == piece->m_id &&
          piece->m_prev->m_moveType == piece->m_moveType && !blocksInUseFrom(piece->m_prev->m_block))
        piece = piece->m_prev;
      if (!piece) {
        result = _QZV_ERROR(QZV_FAULT, "no piece of the previous move holds the blend start {}, added without blending",
                            c);
      } else if (piece->m_block && blocksInUseFrom(piece->m_block)) {
        tooLate = true;  // the look-ahead reached the cut point meanwhile
        piece = nullptr;
      }
    }

    // Without a usable piece the cuts are undone and the move is still added. If no piece held the
    // cut point, the error in result is returned although the move is in the lists.
    if (!piece) {
      delete A;
      delete B;
      a->m_posSeg->uEnd = aPosEnd;
      a->m_oriSeg->uEnd = aOriEnd;
      segInfo->m_posSeg->uStart = bPosStart;
      segInfo->m_oriSeg->uStart = bOriStart;
      blend = false;
    } else {
      _QZV_INFO("create blending blocks");
      // Read now, because the piece is deleted a few lines below. Its blocks go first, as they are
      // reached through the piece.
      const double u0 = piece->m_posSeg->uStart, w0 = piece->m_oriSeg->uStart;
      if (piece->m_block) deleteRemainingBlocks(piece->m_block);
      deleteRemainingSegInfo(piece);
      SegmentInfo* C = a->createDividedSegInfo(u0, c, w0, a->m_oriSeg->uEnd);
      if (!C) return _QZV_ERROR(QZV_FAULT);
      C->m_posSeg->computeTruncatedLength();
      C->m_oriSeg->computeTruncatedLength();
      addDividedSegInfo(C);
      if (insertSegmentInfo(a, A) != QZV_OK || insertSegmentInfo(A, B) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      // Walks the move list from A to its end, so it divides both blend halves and then the new
      // move, in path order behind C.
      if (divideGeometry(A) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      if (createBlocks(C) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      if (initializeCornerVel(C->m_block) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
  }
  if (!blend) {
    if (addWithoutBlending(segInfo) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }

  if (firstSegment) {
    // The loop flag and the state are set before the job is queued; otherwise the job could find
    // the loop inactive and end at once. The blocks exist by now, so it also has a window to open.
    firstSegment = false;
    setOnlineLoopActive(true);
    m_lookAheadState.store(1);
    segInfo->m_posSeg->getPosByU(0.0, &startPosition, false);
    segInfo->m_oriSeg->getOriByU(0.0, &startOrientation, false);
    startPoseSet = true;
    if (enqueueJob([this]() { return runLookAhead(); }, "ComposedOnlineTrajectoryPlanner-runLookAhead") != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
  }
  return result;
}

void ComposedOnlineTrajectoryPlanner::openWindow(bool atHead) {
  // Under the mutex: the owner's thread may be rebuilding the blocks behind the planned part.
  std::lock_guard<std::mutex> lock(mutex);
  const TrajectoryBlock* p = getPlannedEndBlock();
  // Never fails: a missing start block is only warned about (nothing to open yet).
  (void)openWindowLocked(atHead ? headBlock : (p ? p->next : headBlock));
}

QzvSt ComposedOnlineTrajectoryPlanner::runLookAhead() {
  // Waits first, so that moves added in quick succession are planned together. In the loop, state
  // 1 means plan the open window and state 0 means wait for blocks behind the planned end.
  LoopTimer::usleep(k_waitTime);
  takePendingMoves();
  openWindow(true);
  m_lookAheadRunning.store(true);
  while (isOnlineLoopActive()) {
    takePendingMoves();
    const std::int32_t state = m_lookAheadState.load();
    if (state == 1) {
      if (start() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      m_lookAheadState.store(0);
    } else if (state == 0 && getTailBlock() != getPlannedEndBlock()) {
      _QZV_INFO("new blocks coming, wait for 8ms in case this is a short segment");
      LoopTimer::usleep(k_waitTime);
      // New blocks get a new window only after the current look-ahead has finished. Until then the
      // loop goes round again and keeps taking pending moves.
      if (!isLookAheadFinished()) continue;
      openWindow(false);
      lookAheadRuns = 0;
      setLookAheadFinished(false);
      m_lookAheadState.store(1);
    }
    LoopTimer::usleep(k_loopTime);
  }
  return QZV_OK;
}

}  // namespace qzv

/*
 * Turns lines, arcs and splines into a chain of trajectory blocks. Adding a move appends it to the
 * move list; processGeometry then inserts blends at the corners and cuts everything into short
 * pieces in a second, divided list. initializeBlocks makes one block per piece and sets the corner
 * speeds, so it must run after processGeometry. Both lists own their elements, while
 * dividedScratch holds new pieces just until they are handed to the divided list.
 */
#include "ComposedTrajectoryPlanner.h"
#include "QzvFileSystem.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "ArcPosSegment.h"
#include "LinearOriSegment.h"
#include "LinearPosSegment.h"
#include "CubicPosSegment.h"
#include "QzvTimeUtilities.h"
#include "SplineTrajectoryPlanner.h"
#include "SquadOriSegment.h"

namespace qzv {

namespace {
constexpr std::size_t k_splineCapacity = 500;
constexpr double k_cuspAngle = 5.0;       // deg
constexpr double k_divideLength = 0.02;  // m
}  // namespace

ComposedTrajectoryPlanner::ComposedTrajectoryPlanner() {
  splinePosCtrlPoints.reserve(k_splineCapacity);
  splineRotCtrlPoints.reserve(k_splineCapacity);
  plannerType = TrajectoryPlannerType::composed;
}

ComposedTrajectoryPlanner::~ComposedTrajectoryPlanner() {
  // The job is stopped first, since it may still be working on the blocks and pieces released
  // next.
  stopJob();
  deleteBlocks();
  removeGeometry();
}

QzvSt ComposedTrajectoryPlanner::reset() {
  if (TrajectoryPlannerBase::reset() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  removeGeometry();
  for (SecondOrderTrajectoryFilter& f : wrenchFilters) f.clear();
  nextSegmentId = 0;
  divideEnabled = true;
  return QZV_OK;
}

// ---- lists -----------------------------------------------------------------

void ComposedTrajectoryPlanner::appendToList(SegmentInfo** head, SegmentInfo** tail, SegmentInfo* s) {
  // The list takes ownership of s. On an empty list the tail is null, so s becomes head and tail
  // at once.
  s->m_prev = *tail;
  s->m_next = nullptr;
  if (*tail) {
    (*tail)->m_next = s;
  } else {
    *head = s;
  }
  *tail = s;
}

void ComposedTrajectoryPlanner::releaseList(SegmentInfo** head, SegmentInfo** tail) {
  SegmentInfo* s = *head;
  while (s) {
    SegmentInfo* n = s->m_next;
    delete s;
    s = n;
  }
  *head = *tail = nullptr;
}

void ComposedTrajectoryPlanner::removeGeometry() {
  releaseList(&segInfoHead, &segInfoTail);
  releaseList(&dividedHead, &dividedTail);
  dividedScratch.clear();
}

void ComposedTrajectoryPlanner::truncateList(SegmentInfo** head, SegmentInfo** tail, SegmentInfo* from) {
  if (!from) return;
  // Deletes from the given element to the end of the list. The element must belong to the list
  // passed in, as its predecessor becomes the new tail, or the list becomes empty if there is
  // none.
  SegmentInfo* prev = from->m_prev;
  for (SegmentInfo* s = from; s;) {
    SegmentInfo* n = s->m_next;
    delete s;
    s = n;
  }
  if (prev) {
    prev->m_next = nullptr;
  } else {
    *head = nullptr;
  }
  *tail = prev;
}

void ComposedTrajectoryPlanner::deleteGeometryFromHead(SegmentInfo* segInfo) {
  if (!segInfo) return;
  // The element is looked up in the move list; if it is not there, it is taken to be in the
  // divided list. Despite the name, everything from this element to the tail is deleted.
  bool inMoves = false;
  for (SegmentInfo* s = segInfoHead; s; s = s->m_next) inMoves = inMoves || s == segInfo;
  if (inMoves) {
    truncateList(&segInfoHead, &segInfoTail, segInfo);
  } else {
    truncateList(&dividedHead, &dividedTail, segInfo);
  }
}

void ComposedTrajectoryPlanner::addDividedSegInfo(SegmentInfo* segInfo) {
  appendToList(&dividedHead, &dividedTail, segInfo);
}

QzvSt ComposedTrajectoryPlanner::insertSegmentInfo(SegmentInfo* after, SegmentInfo* segInfo) {
  if (!after || !segInfo) return _QZV_ERROR(QZV_FAULT, "segment pointer did not initialize!");
  segInfo->m_prev = after;
  segInfo->m_next = after->m_next;
  if (after->m_next) after->m_next->m_prev = segInfo;
  after->m_next = segInfo;
  // Only the tail of the move list is maintained, so this must not be used to insert behind the
  // last element of the divided list.
  if (segInfoTail == after) segInfoTail = segInfo;
  return QZV_OK;
}

void ComposedTrajectoryPlanner::computeTruncatedSegLength(SegmentInfo* first) {
  for (SegmentInfo* s = first; s; s = s->m_next) {
    s->m_posSeg->computeTruncatedLength();
    s->m_oriSeg->computeTruncatedLength();
  }
}

// ---- adding moves ----------------------------------------------------------

QzvSt ComposedTrajectoryPlanner::checkConstraints(double vel, double acc) const {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(vel >= 1e-9)) return _QZV_ERROR(QZV_FAULT, "velocity should be positive!");
  if (!(acc >= 1e-9)) return _QZV_ERROR(QZV_FAULT, "acceleration should be positive!");
  return QZV_OK;
}

QzvSt ComposedTrajectoryPlanner::addSegmentInfo(SegmentInfo* segInfo) {
  if (!segInfo) return _QZV_ERROR(QZV_FAULT, "segment pointer did not initialize!");
  // All pieces added before nextSegmentId advances share one id; addSpline relies on this.
  segInfo->m_id = nextSegmentId;
  appendToList(&segInfoHead, &segInfoTail, segInfo);
  return QZV_OK;
}

QzvSt ComposedTrajectoryPlanner::addMove(SegmentInfo* segInfo) {
  // addSegmentInfo takes over the move whatever it returns, so there is nothing to delete here on
  // failure.
  const QzvSt st = addSegmentInfo(segInfo);
  ++nextSegmentId;
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

bool ComposedTrajectoryPlanner::blendsCorner(const SegmentInfo* a, const SegmentInfo* b) {
  // Pieces inside one spline already join smoothly and are left alone. m_continued is false on the
  // last piece of a spline, so the corner between two separate splines can still be blended. The
  // zone level of the first move governs the corner.
  const bool sameSpline =
      a->m_moveType == SegmentMoveType::moveSpline && b->m_moveType == SegmentMoveType::moveSpline && a->m_continued;
  return !sameSpline && a->m_zoneLevel != ZoneLevel::ZFine && !isCusp(a->m_posSeg, b->m_posSeg, k_cuspAngle);
}

QzvSt ComposedTrajectoryPlanner::addLine(const Eigen::Vector3d& startPos, const Eigen::Vector3d& endPos,
                                         const Eigen::Quaterniond& startOri, const Eigen::Quaterniond& endOri,
                                         double vel, double acc, ZoneLevel zone, const Vector6d& wrench) {
  if (checkConstraints(vel, acc) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return addMove(new SegmentInfo(new LinearPosSegment(startPos, endPos), new LinearOriSegment(startOri, endOri), vel,
                                 acc, zone, wrench, SegmentMoveType::moveLine));
}

QzvSt ComposedTrajectoryPlanner::addArc(const Eigen::Vector3d& startPos, const Eigen::Vector3d& midPos,
                                        const Eigen::Vector3d& endPos, const Eigen::Quaterniond& startOri,
                                        const Eigen::Quaterniond&, const Eigen::Quaterniond& endOri, double vel,
                                        double acc, ZoneLevel zone, const Vector6d& wrench) {
  // The orientation at the mid point is not used: the orientation runs directly from start to end,
  // whatever the arc passes on its way.
  if (checkConstraints(vel, acc) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  auto* arc = new ArcPosSegment(startPos, midPos, endPos);
  // The constructor cannot report failure, so the arc is checked here, before a SegmentInfo takes
  // it over.
  if (!arc->isValid()) {
    delete arc;
    return _QZV_ERROR(QZV_FAULT, "arc points are collinear or coincide!");
  }
  return addMove(new SegmentInfo(arc, new LinearOriSegment(startOri, endOri), vel, acc, zone, wrench,
                                 SegmentMoveType::moveCircle));
}

QzvSt ComposedTrajectoryPlanner::addSpline(const std::vector<Eigen::Vector3d>& positions,
                                           const std::vector<Eigen::Quaterniond>& orientations,
                                           const std::vector<double>& vels, const std::vector<double>& accs,
                                           ZoneLevel zone, const std::vector<Vector6d>& wrenches) {
  // N points give N - 1 pieces, each with its own velocity, acceleration and optional wrench. All
  // checks and the fit come before the first piece is added, so a refused spline leaves no pieces
  // in the list.
  const std::size_t N = positions.size();
  if (N < k_minSplineWayPtNum)
    return _QZV_ERROR(QZV_FAULT, "at least {} waypoints should be specified for a spline!", k_minSplineWayPtNum);
  if (orientations.size() != N) return _QZV_ERROR(QZV_FAULT, "position and orientation size not match!");
  if (vels.size() != N - 1) return _QZV_ERROR(QZV_FAULT, "velocity size not match!");
  if (accs.size() != N - 1) return _QZV_ERROR(QZV_FAULT, "acceleration size not match!");
  if (!wrenches.empty() && wrenches.size() != N - 1) return _QZV_ERROR(QZV_FAULT, "wrench size not match!");
  for (std::size_t k = 0; k + 1 < N; ++k) {
    if (checkConstraints(vels[k], accs[k]) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  // Compares the directions of each two neighbouring chords; the end points have just one chord
  // and need no check.
  for (std::size_t j = 0; j + 2 < N; ++j) {
    if (isCusp(Eigen::Vector3d(positions[j + 1] - positions[j]), Eigen::Vector3d(positions[j + 2] - positions[j + 1]),
               k_cuspAngle))
      return _QZV_ERROR(QZV_FAULT, "cusp not allowed on a spline, please split!");
  }
  std::vector<Eigen::Quaterniond> oris = orientations;
  if (_CubicBezierSplineFitter(positions, oris, &splinePosCtrlPoints, &splineRotCtrlPoints) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (splinePosCtrlPoints.size() != N - 1 || splineRotCtrlPoints.size() != N - 1)
    return _QZV_ERROR(QZV_FAULT, "spline fit gave {} pieces for {} points", splinePosCtrlPoints.size(), N);

  QzvSt st = QZV_OK;
  for (std::size_t k = 0; k + 1 < N && st == QZV_OK; ++k) {
    const CubicPosSegCtrlPoints& c = splinePosCtrlPoints[k];
    const CubicRotSegCtrlPoints& r = splineRotCtrlPoints[k];
    auto* s = new SegmentInfo(new CubicPosSegment(c.p0, c.p1, c.p2, c.p3), new SquadOriSegment(r.q0, r.q1, r.q2, r.q3),
                              vels[k], accs[k], zone, wrenches.empty() ? Vector6d::Zero() : wrenches[k],
                              SegmentMoveType::moveSpline);
    // Marks every piece but the last as continued. With 5 points there are pieces 0 to 3, and 0, 1
    // and 2 are marked.
    s->m_continued = k + 2 < N;
    st = addSegmentInfo(s);
  }
  // Advanced once for the whole spline, so its pieces count as one move.
  ++nextSegmentId;
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---- geometry ----------------------------------------------------------------

QzvSt ComposedTrajectoryPlanner::createBlendingSegInfo(SegmentInfo* a, SegmentInfo* b, SegmentInfo** A,
                                                       SegmentInfo** B) {
  // Besides creating the transitions, this shortens a and b to the points where the blend leaves
  // and rejoins them.
  if (transitionCreater.initialize(a->m_posSeg, b->m_posSeg, a->m_oriSeg, b->m_oriSeg, a->m_zoneLevel) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  TransitionPosSegment* pos1 = transitionCreater.posTransition;
  TransitionOriSegment* ori1 = transitionCreater.oriTransition;
  // The blend is split at its middle, so that the first half runs with the limits and wrench of a
  // and the second half with those of b. Each half needs its own segment objects, because they
  // differ in uStart and uEnd and each SegmentInfo gets its own pair.
  auto* pos2 = new TransitionPosSegment(*pos1);
  auto* ori2 = new TransitionOriSegment(*ori1);
  pos1->uStart = ori1->uStart = 0.0;
  pos1->uEnd = ori1->uEnd = 0.5;
  pos2->uStart = ori2->uStart = 0.5;
  pos2->uEnd = ori2->uEnd = 1.0;

  auto make = [](SegmentBase* pos, SegmentBase* ori, const SegmentInfo* limits) {
    pos->computeTruncatedLength();
    ori->computeTruncatedLength();
    // ZFine does not make the path stop at these pieces: createBlocks exempts moveBlending from
    // the zero corner speed.
    return new SegmentInfo(pos, ori, limits->m_vel, limits->m_acc, ZoneLevel::ZFine, limits->m_wrench,
                           SegmentMoveType::moveBlending);
  };
  *A = make(pos1, ori1, a);
  *B = make(pos2, ori2, b);
  return QZV_OK;
}

QzvSt ComposedTrajectoryPlanner::processGeometry() {
  _QZV_INFO("start processGeometry");
  if (!segInfoHead) return QZV_OK;
  for (SegmentInfo* a = segInfoHead; a && a->m_next;) {
    // The next move is remembered before A and B are inserted between them, so the loop continues
    // with the move and does not try to blend the blend.
    SegmentInfo* b = a->m_next;
    if (blendsCorner(a, b)) {
      SegmentInfo *A = nullptr, *B = nullptr;
      if (createBlendingSegInfo(a, b, &A, &B) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      if (insertSegmentInfo(a, A) != QZV_OK || insertSegmentInfo(A, B) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    a = b;
  }
  if (divideEnabled) {
    // The divided list is rebuilt from the move list each time, so old pieces must go first.
    releaseList(&dividedHead, &dividedTail);
    if (divideGeometry(segInfoHead) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  } else {
    computeTruncatedSegLength(segInfoHead);
  }
  // The end pose is read over the full range of the last move, not over a cut one.
  segInfoTail->m_posSeg->getPosByU(1.0, &endPosition, false);
  segInfoTail->m_oriSeg->getOriByU(1.0, &endOrientation, false);
  _QZV_INFO("processGeometry finished");
  return QZV_OK;
}

QzvSt ComposedTrajectoryPlanner::processGeometryOnly() {
  if (processGeometry() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

QzvSt ComposedTrajectoryPlanner::divideSegmentInfo(SegmentInfo* s, double posU0, double posU1, double oriU0,
                                                   double oriU1) {
  dividedScratch.clear();
  if (!s) return _QZV_ERROR(QZV_FAULT, "segment pointer did not initialize!");
  // Rounding down keeps pieces from getting shorter than k_divideLength on average: 0.05 m gives 2
  // pieces of 0.025 m. Anything below 0.04 m, including a pure rotation with length 0, stays in
  // one piece.
  const int n = static_cast<int>(s->m_posSeg->truncatedLength / k_divideLength);
  // The scratch list owns the pieces until they are handed on, so a failure halfway has to delete
  // those already made.
  auto fail = [this]() {
    for (SegmentInfo* p : dividedScratch) delete p;
    dividedScratch.clear();
    return _QZV_ERROR(QZV_FAULT, "failed to divide the segment!");
  };
  if (n > 1) {
    for (int i = 0; i < n; ++i) {
      // The last piece takes the given end value itself, so that rounding leaves no gap at the end
      // of the move.
      const bool last = i == n - 1;
      const double p0 = posU0 + (posU1 - posU0) * i / n, o0 = oriU0 + (oriU1 - oriU0) * i / n;
      const double p1 = last ? posU1 : posU0 + (posU1 - posU0) * (i + 1) / n;
      const double o1 = last ? oriU1 : oriU0 + (oriU1 - oriU0) * (i + 1) / n;
      SegmentInfo* piece = s->createDividedSegInfo(p0, p1, o0, o1);
      if (!piece) return fail();
      // Marks the cuts inside a move, which createBlocks must not mistake for a stop at a fine
      // zone.
      piece->m_continued = !last;
      dividedScratch.push_back(piece);
    }
  } else {
    // A short move keeps the range its segments hold, not the one passed in.
    SegmentInfo* piece =
        s->createDividedSegInfo(s->m_posSeg->uStart, s->m_posSeg->uEnd, s->m_oriSeg->uStart, s->m_oriSeg->uEnd);
    if (!piece) return fail();
    dividedScratch.push_back(piece);
  }
  return QZV_OK;
}

QzvSt ComposedTrajectoryPlanner::divideGeometry(SegmentInfo* first) {
  for (SegmentInfo* s = first; s; s = s->m_next) {
    if (divideSegmentInfo(s, s->m_posSeg->uStart, s->m_posSeg->uEnd, s->m_oriSeg->uStart, s->m_oriSeg->uEnd) !=
        QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    for (SegmentInfo* piece : dividedScratch) {
      // Pieces keep the id of their move, which lets the online planner tell how far into a move
      // the planning has come.
      piece->m_id = s->m_id;
      piece->m_posSeg->computeTruncatedLength();
      piece->m_oriSeg->computeTruncatedLength();
      addDividedSegInfo(piece);
    }
    dividedScratch.clear();
  }
  return QZV_OK;
}

// ---- blocks --------------------------------------------------------------------

QzvSt ComposedTrajectoryPlanner::initializeBlocks() {
  // Old blocks are dropped first, so this can be repeated after the geometry has changed.
  deleteBlocks();
  SegmentInfo* first = divideEnabled ? dividedHead : segInfoHead;
  if (!first) return _QZV_ERROR(QZV_FAULT, "no moves to plan, add at least one move before finishing");
  if (createBlocks(first) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (initializeCornerVel(headBlock) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  _QZV_INFO("ComposedTrajectoryPlanner initializeBlocks finished");
  return QZV_OK;
}

void ComposedTrajectoryPlanner::addTrajBlock(TrajectoryBlock* block) {
  TrajectoryBlock* prev = getTailBlock();
  block->prev = prev;
  block->next = nullptr;
  if (prev) {
    // Indices stay consecutive along the chain. The first block also becomes the current one,
    // where sampling begins.
    block->index = prev->index + 1;
    prev->next = block;
  } else {
    block->index = 0;
    headBlock = block;
    currentBlock = block;
  }
  setTailBlock(block);
}

QzvSt ComposedTrajectoryPlanner::createBlocks(SegmentInfo* first) {
  for (SegmentInfo* r = first; r; r = r->m_next) {
    const SegmentInfo* n = r->m_next;
    // Makes one block for each element from first to the end of its list. The speed at a joint
    // starts as the lower of the two velocities, for example 0.2 between moves of 0.5 and 0.2.
    double endCorner = n ? std::min(r->m_vel, n->m_vel) : r->m_vel;
    const bool bothSpline =
        n && r->m_moveType == SegmentMoveType::moveSpline && n->m_moveType == SegmentMoveType::moveSpline;
    // A fine zone means stopping at the end of the move. A line cut into three pieces gets zero
    // only after the third, since the first two are continued; blends and joints between spline
    // pieces keep their speed.
    if (!bothSpline && r->m_moveType != SegmentMoveType::moveBlending && !r->m_continued &&
        r->m_zoneLevel == ZoneLevel::ZFine) {
      endCorner = 0.0;
      _QZV_INFO("set f1 to zero!!!");
    }
    TrajectoryBlock* prev = getTailBlock();
    auto* b = new TrajectoryBlock();
    // The start speed is taken from the end speed of the block before, so both sides of a joint
    // agree; the very first block starts from rest.
    b->initialize(r->m_vel, r->m_acc, maxPathJerk, prev ? prev->endCornerVel : 0.0, endCorner);
    b->equalRadius = equalRadius;
    // The chain owns the block before its segments are added, so it is not lost if one of the next
    // steps fails.
    addTrajBlock(b);
    b->segmentId = r->m_id;
    b->wrench = r->m_wrench;
    // The way back from piece to block; the online planner uses it to find the blocks it must drop
    // when it recuts a move.
    r->m_block = b;
    if (b->addGeneralSeg(r->m_posSeg, true) != QZV_OK || b->addGeneralSeg(r->m_oriSeg, true) != QZV_OK ||
        b->computeEqualLength() != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    b->cornerVelLimit = cornerSpeedLimit(*r->m_posSeg, true, maxCornerAcc, maxCornerJerk);
    if (prev) {
      // Path length before this block. It needs the finished length of the previous block, so the
      // blocks must be filled in path order.
      b->startLength = prev->startLength + prev->posLength;
    } else {
      b->startLength = b->startTime = 0.0;
    }
  }
  // The path has to end at rest wherever the chain ends for now.
  if (TrajectoryBlock* t = getTailBlock()) t->endCornerVel = 0.0;
  return QZV_OK;
}

// ---- diagnostics -----------------------------------------------------------

void ComposedTrajectoryPlanner::printSegInfo(SegmentInfo* first) const {
  for (SegmentInfo* s = first; s; s = s->m_next) {
    _QZV_INFO("curSeg type:{}", SegmentMoveTypeName[static_cast<std::size_t>(s->m_moveType)]);
    _QZV_INFO("pos u0:{}, u1:{}", s->m_posSeg->uStart, s->m_posSeg->uEnd);
    _QZV_INFO("ori u0:{}, u1:{}", s->m_oriSeg->uStart, s->m_oriSeg->uEnd);
    _QZV_INFO("curSeg->m_zoneLevel:{}", static_cast<int>(s->m_zoneLevel));
    _QZV_INFO("cur seg length:{}\n", s->m_posSeg->truncatedLength);
    LoopTimer::usleep(1000);
  }
}

void ComposedTrajectoryPlanner::printBlockInfo(TrajectoryBlock* first) const {
  for (TrajectoryBlock* b = first; b; b = b->next) {
    _QZV_INFO("bk index:{}", b->index);
    _QZV_INFO("accum len:{}\n", b->startLength);
  }
}

QzvSt ComposedTrajectoryPlanner::writeSegInfoToFile(SegmentInfo* first) const {
  std::ostringstream posFile, oriFile;
  for (SegmentInfo* s = first; s; s = s->m_next) {
    // The type is range-checked before it indexes the name table, so an unlisted value is logged
    // as unknown.
    const auto t = static_cast<std::size_t>(s->m_oriSeg->type);
    _QZV_INFO("ori type:{}", t < SegmentTypeName.size() ? SegmentTypeName[t] : std::string_view("unknown"));
    // Each piece gives 1001 samples over its kept range, both ends included, so a joint between
    // two pieces appears twice in the output.
    for (int i = 0; i <= 1000; ++i) {
      const double u = 0.001 * i;
      Eigen::Vector3d p;
      Eigen::Quaterniond q;
      s->m_posSeg->getPosByU(u, &p, true);
      s->m_oriSeg->getOriByU(u, &q, true);
      posFile << p.x() << '\t' << p.y() << '\t' << p.z() << '\n';
      oriFile << q.w() << '\t' << q.x() << '\t' << q.y() << '\t' << q.z() << '\n';
    }
  }
  // Everything is collected in memory first and written at the end. If position.dat fails,
  // orientation.dat is not attempted; if the second one fails, position.dat has already been
  // replaced.
  if (filesystem::_WriteFileAtomic("position.dat", posFile.str()) != QZV_OK ||
      filesystem::_WriteFileAtomic("orientation.dat", oriFile.str()) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to write position.dat or orientation.dat");
  }
  return QZV_OK;
}

QzvSt ComposedTrajectoryPlanner::samplePath(double step, std::vector<QzvFrame>* frames) const {
  if (!frames) return _QZV_ERROR(QZV_FAULT, "pose pointer did not initialize!");
  // The step is a share of each segment's parameter range, not a length. The bound lies just above
  // 0.001, so 0.001 itself is refused too.
  if (step < 0.001000001) return _QZV_ERROR(QZV_FAULT, "sampling step too small!");
  frames->clear();
  for (SegmentInfo* s = segInfoHead; s; s = s->m_next) {
    if (!s->m_posSeg || !s->m_oriSeg) continue;
    // Later segments skip u = 0, because it repeats the end of the segment before: step 0.25 gives
    // 5 frames for the first segment and 4 for each further one. The small excess over 1 keeps the
    // end point despite summed rounding. A step that does not divide 1 misses the end: 0.3 stops
    // at 0.9.
    for (double u = (s == segInfoHead ? 0.0 : step); u <= 1.000000001; u += step) {
      Eigen::Vector3d p;
      Eigen::Quaterniond q;
      s->m_posSeg->getPosByU(u, &p, true);
      s->m_oriSeg->getOriByU(u, &q, true);
      QzvFrame f;
      f.m_pos = p;
      f.setRotVec(Eigen::Vector4d(q.w(), q.x(), q.y(), q.z()));
      frames->push_back(f);
    }
  }
  return QZV_OK;
}

}  // namespace qzv

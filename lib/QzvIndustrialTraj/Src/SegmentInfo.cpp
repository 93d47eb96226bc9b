/*
 * Owns a position and an orientation segment as a pair and can cut a sub-piece out of it.
 * createDividedSegInfo copies both segments as the classes that the move type calls for, narrows
 * the parameter ranges of the copies and wraps them in a new SegmentInfo that the caller has to
 * delete. The source pair stays unchanged.
 */
#include "SegmentInfo.h"

#include "ArcPosSegment.h"
#include "CubicPosSegment.h"
#include "LinearOriSegment.h"
#include "LinearPosSegment.h"
#include "SquadOriSegment.h"
#include "TransitionOriSegment.h"
#include "TransitionPosSegment.h"

namespace qzv {

namespace {

// Copy of a segment of class T, or null when seg is not one.
template <typename T>
T* copyAs(const SegmentBase* seg) {
  // dynamic_cast gives null for a null seg as well as for another class, so one test covers both.
  const T* s = dynamic_cast<const T*>(seg);
  return s ? new T(*s) : nullptr;
}

// A copied curved piece searches its arc length afresh from its own start.
void restartSearch(SegmentBase* seg) {
  // searchU steps on from currentU and lastLength. A copy taken at length 0.4 and asked for length
  // 0 would otherwise step back by 0.4 from the old place instead of starting at its own uStart.
  if (auto* s = dynamic_cast<SplinePosSegment*>(seg)) {
    s->currentU = 0.0;
    s->searchStarted = false;
    s->lastLength = 0.0;
  }
}

}  // namespace

SegmentInfo::~SegmentInfo() {
  delete m_posSeg;
  delete m_oriSeg;
}

SegmentInfo* SegmentInfo::createDividedSegInfo(double posU0, double posU1, double oriU0, double oriU1) const {
  SegmentBase* pos = nullptr;
  SegmentBase* ori = nullptr;
  switch (m_moveType) {
    case SegmentMoveType::moveLine:
      pos = copyAs<LinearPosSegment>(m_posSeg);
      ori = copyAs<LinearOriSegment>(m_oriSeg);
      break;
    case SegmentMoveType::moveCircle:
      pos = copyAs<ArcPosSegment>(m_posSeg);
      ori = copyAs<LinearOriSegment>(m_oriSeg);
      break;
    case SegmentMoveType::moveSpline:
      pos = copyAs<CubicPosSegment>(m_posSeg);
      ori = copyAs<SquadOriSegment>(m_oriSeg);
      break;
    case SegmentMoveType::moveBlending:
      pos = copyAs<TransitionPosSegment>(m_posSeg);
      ori = copyAs<TransitionOriSegment>(m_oriSeg);
      break;
    default:
      _QZV_ERROR(QZV_FAULT, "unknown move type!");
      return nullptr;
  }
  // If just one of the two matched, that copy has no owner yet and is freed here.
  if (!(pos != nullptr && ori != nullptr)) {
    delete pos;
    delete ori;
  }
  SegmentBase* posSeg = pos;
  SegmentBase* oriSeg = ori;
  _QZV_ASSERT(posSeg != nullptr && oriSeg != nullptr, "segments do not match move type {}",
              static_cast<int>(m_moveType));
  restartSearch(posSeg);
  posSeg->uStart = posU0;
  posSeg->uEnd = posU1;
  oriSeg->uStart = oriU0;
  oriSeg->uEnd = oriU1;
  auto* r = new SegmentInfo(posSeg, oriSeg, m_vel, m_acc, m_zoneLevel, m_wrench, m_moveType);
  // The id is not among the constructor arguments, so it has to be carried over separately.
  r->m_id = m_id;
  return r;
}

}  // namespace qzv

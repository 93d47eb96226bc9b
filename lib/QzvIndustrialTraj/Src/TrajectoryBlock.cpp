/*
 * Models one block of a path: positional pieces, matching orientation pieces and a time profile
 * over the positional length. Pieces are added first and sum into posLength and oriLength;
 * generateTrajectory then turns that length, the end velocities and the limits into a profile.
 * evaluate works back from time to length, to a piece, to its parameter u and so to the pose.
 * startTime and the end velocities must be set before generating, since duration and endTime
 * follow from them.
 */
#include "TrajectoryBlock.h"

#include <algorithm>
#include <cmath>

#include "CubicOriSegment.h"
#include "CubicPosSegment.h"
#include "LinearOriSegment.h"
#include "LinearPosSegment.h"
#include "SquadOriSegment.h"

namespace qzv {

namespace {
bool isPosType(std::int32_t t) { return t >= 1 && t <= 4; }
bool isOriType(std::int32_t t) { return t >= 7 && t <= 10; }
}  // namespace

void TrajectoryBlock::initialize(double vel, double acc, double jerk, double startCorner, double endCorner) {
  programmedVel = vel;
  maxAcc = acc;
  maxJerk = jerk;
  startCornerVel = startCorner;
  endCornerVel = endCorner;
  generated.store(false, std::memory_order_release);
}

QzvSt TrajectoryBlock::addOwned(std::unique_ptr<SegmentBase> seg) {
  // The raw pointer is listed before ownership moves, which leaves the heap address unchanged. If
  // the type is refused, no list holds the piece and the unique_ptr frees it on return.
  if (addGeneralSeg(seg.get(), false) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  ownedSegments.push_back(std::move(seg));
  return QZV_OK;
}

QzvSt TrajectoryBlock::addLinearPosSeg(const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
  return addOwned(std::make_unique<LinearPosSegment>(from, to));
}

QzvSt TrajectoryBlock::addCubicPosSeg(const CubicPosSegCtrlPoints& c) {
  if (c.p0.size() != 3 || c.p1.size() != 3 || c.p2.size() != 3 || c.p3.size() != 3)
    return _QZV_ERROR(QZV_FAULT, "control points should be 3-vectors");
  return addOwned(std::make_unique<CubicPosSegment>(c.p0, c.p1, c.p2, c.p3));
}

QzvSt TrajectoryBlock::addLinearOriSeg(const Eigen::Quaterniond& from, const Eigen::Quaterniond& to) {
  return addOwned(std::make_unique<LinearOriSegment>(from, to));
}

QzvSt TrajectoryBlock::addCubicOriSeg(const CubicRotSegCtrlPoints& c) {
  return addOwned(std::make_unique<CubicOriSegment>(c.q0, c.q1, c.q2, c.q3));
}

QzvSt TrajectoryBlock::addSquadOriSeg(const CubicRotSegCtrlPoints& c) {
  return addOwned(std::make_unique<SquadOriSegment>(c.q0, c.q1, c.q2, c.q3));
}

// Stores a borrowed pointer that must outlive its use here, counts the full length and, unlike
// addGeneralSeg, does not look at the type.
QzvSt TrajectoryBlock::addCubicPosSeg(SegmentBase* seg) {
  if (!seg) return _QZV_ERROR(QZV_FAULT, "segment pointer did not initialize!");
  posSegments.push_back(seg);
  posLength += seg->length;
  return QZV_OK;
}

QzvSt TrajectoryBlock::addGeneralSeg(SegmentBase* seg, bool useTruncated) {
  if (!seg) return _QZV_ERROR(QZV_FAULT, "segment pointer did not initialize!");
  const double len = useTruncated ? seg->truncatedLength : seg->length;
  if (isPosType(seg->type)) {
    posSegments.push_back(seg);
    posLength += len;
  } else if (isOriType(seg->type)) {
    oriSegments.push_back(seg);
    oriLength += len;
  } else {
    return _QZV_ERROR(QZV_FAULT, "unknown segment type!");
  }
  return QZV_OK;
}

QzvSt TrajectoryBlock::computeEqualLength() {
  // With posLength 0.1, oriLength 2 and equalRadius 0.1, the equal length is 0.2, velScale is 0.5
  // and the programmed velocity halves. It is scaled in place, so a second call scales it again.
  equalLength = std::max(oriLength * equalRadius, posLength);
  if (equalLength < 1e-9) return _QZV_ERROR(QZV_FAULT, "zero equal length!");
  velScale = posLength / equalLength;
  programmedVel *= velScale;
  return QZV_OK;
}

QzvSt TrajectoryBlock::generateTrajectory() {
  if (profile.initialize(startLength, startLength + posLength, startVel, endVel, programmedVel, maxAcc, maxJerk,
                         false) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  duration = profile.m_duration;
  endTime = startTime + duration;
  // Stored last with release order, so a thread that acquires true also sees the finished profile
  // and times.
  generated.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt TrajectoryBlock::evaluate(double t, Eigen::Vector3d* pos, Eigen::Quaterniond* ori, Eigen::Vector3d* linVel,
                                Eigen::Vector3d* linAcc, Eigen::Vector3d* angVel) {
  if (posSegments.empty()) return _QZV_ERROR(QZV_FAULT, "no positional segment found!");
  const double tau = t - startTime;
  double s = 0.0, sd = 0.0, sdd = 0.0, sddd = 0.0;
  // Outside the block's time span the pose is held at the nearer end, and sd and sdd stay 0.
  if (tau <= -1e-9) {
    s = startLength;
  } else if (tau >= duration + 1e-9) {
    s = startLength + posLength;
  } else if (profile.evaluate(tau, &s, &sd, &sdd, &sddd) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT);
  }

  const double c = s - startLength;
  std::size_t k = 0;
  double before = 0.0, offset = 0.0;
  // With pieces of 0.3 and 0.5 and c = 0.4, the first fails the test, before becomes 0.3 and the
  // second is taken at offset 0.1. At c = 0.3 the tolerance keeps the first piece, at its end.
  for (;; ++k) {
    const double len = posSegments[k]->truncatedLength;
    if (before + len + 1e-9 > c) {
      offset = c - before;
      break;
    }
    if (k + 1 == posSegments.size()) {
      offset = len;  // beyond every piece: the end of the last one
      break;
    }
    before += len;
  }

  SegmentBase* posSeg = posSegments[k];
  Eigen::Vector3d p;
  double u = 0.0;
  posSeg->getPosByLength(offset, &p, &u, true);
  if (pos) *pos = p;
  // Piece k of both lists shares u, so the two lists have to be filled in matching order.
  if (ori && k < oriSegments.size()) oriSegments[k]->getOriByU(u, ori, true);

  Eigen::Vector3d d;
  posSeg->getVelByU(u, &d, true);
  const double dn2 = d.squaredNorm();
  // d is the change of position per u, so its direction is the tangent; linAcc is therefore the
  // tangential part alone.
  const Eigen::Vector3d tangent = dn2 > 0.0 ? Eigen::Vector3d(d / std::sqrt(dn2)) : d;
  if (linVel) *linVel = tangent * sd;
  if (linAcc) *linAcc = tangent * sdd;
  if (angVel) {
    if (dn2 > 0.0 && k < oriSegments.size()) {
      Eigen::Vector3d w;
      // w is a rate per u, and sd over the length of d is du/dt: with sd 0.1 and length 0.2, w is
      // scaled by 0.5.
      oriSegments[k]->getVelByU(u, &w, true);
      *angVel = (sd / std::sqrt(dn2)) * w;
    } else {
      angVel->setZero();  // a piece that does not move with u has no defined rate
    }
  }
  return QZV_OK;
}

QzvSt TrajectoryBlock::evaluatePosPath(double u, Eigen::Vector3d* pos, Eigen::Vector3d* vel, Eigen::Vector3d* acc,
                                       Eigen::Vector3d* jerk) const {
  if (posSegments.empty()) return _QZV_ERROR(QZV_FAULT, "no positional segment found!");
  const SegmentBase* seg = posSegments.front();
  if (pos) seg->getPosByU(u, pos, false);
  if (vel) seg->getVelByU(u, vel, false);
  if (acc) seg->getAccByU(u, acc, false);
  if (jerk) seg->getJerkByU(u, jerk, false);
  return QZV_OK;
}

double TrajectoryBlock::getVelNorm(double t) const {
  double s = 0.0, sd = 0.0, sdd = 0.0, sddd = 0.0;
  if (profile.evaluate(t - startTime, &s, &sd, &sdd, &sddd) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT);
    return 0.0;
  }
  return sd;
}

}  // namespace qzv

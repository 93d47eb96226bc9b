/*
 * Builds the blends between neighbouring pieces from a zone level and samples a blended joint
 * path. Pose blends get their extent from lengths and angles; joint blends search for the
 * parameters at which the TCP is the zone distance from the corner. Creating a blend also trims
 * its two pieces, which the sampling relies on.
 */
#include "TransitionCreater.h"

#include <algorithm>
#include <cmath>

#include "QzvDynamicsBase.h"

namespace qzv {

namespace {
constexpr double k_jntZoneTol = 0.0001;  // m
// Bisection halves its step each round; after this many rounds the step is far
// below any joint resolution and the search stops where it is.
constexpr int k_maxBisections = 64;
}  // namespace

QzvSt TransitionCreater::initialize(SegmentBase* A, SegmentBase* B, SegmentBase* C, SegmentBase* D,
                                    ZoneLevel level) {
  if (!A || !B || !C || !D) return _QZV_ERROR(QZV_FAULT, "segment pointer did not initialize");
  const auto it = ZoneData.find(level);
  if (it == ZoneData.end()) return _QZV_ERROR(QZV_FAULT, "invalid zone level: {}", static_cast<int>(level));
  const double p = it->second.posZone, o = it->second.oriZone, alpha = it->second.oriAngle;

  // The shorter side sets the room for the blend. With L = 0.05, a posZone of 10 gives r1 = 0.2
  // and a distance of 0.01; a posZone of 100 is capped at the whole 0.05.
  const double L = std::min(B->maxHeadLength(), A->maxTailLength());
  if (L < 1e-9) return _QZV_ERROR(QZV_FAULT, "length too small");
  const double r1 = 0.001 * p / L, r2 = 0.001 * o / L;
  const double E = std::max(D->maxHeadLength(), C->maxTailLength());
  // Without noticeable rotation the ratio is set so large that it does not limit the zone.
  const double r3 = E >= 1e-9 ? alpha / E : 1e9;
  const double d1 = L * std::min({r1, r3, 1.0});
  const double d2 = L * std::min({r2, r3, 1.0});

  // Distances are measured on A and B, but the second pair of parameters is applied to C and D,
  // which run on the same u.
  const double sA1 = A->getUByDistance(d1, false), sB1 = B->getUByDistance(d1, true);
  const double sA2 = A->getUByDistance(d2, false), sB2 = B->getUByDistance(d2, true);
  posTransition = new TransitionPosSegment(A, B, sA1, sB1);
  oriTransition = new TransitionOriSegment(C, D, sA2, sB2);
  return QZV_OK;
}

QzvSt TransitionCreater::initialize(SegmentBase* J1, SegmentBase* J2, ZoneLevel level) {
  if (!J1 || !J2) return _QZV_ERROR(QZV_FAULT, "segment pointer did not initialize");
  if (!dynamics) return _QZV_ERROR(QZV_FAULT, "dynamics pointer did not initialize");
  const auto it = ZoneData.find(level);
  if (it == ZoneData.end()) return _QZV_ERROR(QZV_FAULT, "invalid zone level: {}", static_cast<int>(level));
  const double d = 0.001 * it->second.posZone;

  Eigen::VectorXd q;
  J1->getPosByU(1.0, &q, false);
  if (dynamics->updateKinematicsOnly(q) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const Eigen::Vector3d corner = dynamics->m_tcpPose.m_pos;

  // These values mean no blend and stay in place when the zone is within the tolerance.
  double s1 = 1.0, s2 = 0.0;
  if (std::fabs(d) > k_jntZoneTol) {
    // Distance of the TCP from the corner at parameter s of a piece.
    auto distanceAt = [&](SegmentBase* seg, double s, double* delta) -> QzvSt {
      seg->getPosByU(s, &q, false);
      if (dynamics->updateKinematicsOnly(q) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      *delta = (dynamics->m_tcpPose.m_pos - corner).norm();
      return QZV_OK;
    };
    double h = 1.0, delta = 0.0;
    for (int i = 0; i < k_maxBisections; ++i) {
      h *= 0.5;
      // delta starts at 0, so the first step goes to 0.5. If the TCP is too far from the corner
      // there, the next try is 0.75; if too near, 0.25, which is replaced by 0.51. Staying in its
      // own half keeps this zone clear of one at the piece's other end.
      s1 = delta >= d ? s1 + h : s1 - h;
      if (distanceAt(J1, s1, &delta) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      if (s1 + 1e-9 < 0.5) {
        s1 = 0.51;
        break;
      }
      if (std::fabs(delta - d) <= k_jntZoneTol) break;
    }
    h = 1.0;
    delta = 0.0;
    for (int i = 0; i < k_maxBisections; ++i) {
      h *= 0.5;
      // Mirror image of the search above: s2 grows away from the corner at 0 and is held to 0.49.
      s2 = delta >= d ? s2 - h : s2 + h;
      if (distanceAt(J2, s2, &delta) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      if (s2 - 1e-9 > 0.5) {
        s2 = 0.49;
        break;
      }
      if (std::fabs(delta - d) <= k_jntZoneTol) break;
    }
  }
  jntTransition = new TransitionJntSegment(J1, J2, s1, s2);
  return QZV_OK;
}

QzvSt TransitionCreater::computeSampledWayPts(const std::vector<SegmentBase*>& segments,
                                              const std::vector<ZoneLevel>& levels, double step,
                                              std::vector<Eigen::VectorXd>* wayPts) {
  if (levels.size() + 1 != segments.size())
    return _QZV_ERROR(QZV_FAULT, "joint segments size does not match blend level size");
  if (step < 0.000999999) return _QZV_ERROR(QZV_FAULT, "sampling step too small");
  if (step > 0.500000001) return _QZV_ERROR(QZV_FAULT, "sampling step too big");
  if (!wayPts) return _QZV_ERROR(QZV_FAULT, "wayPts pointer did not initialize");

  jntTransitions.assign(levels.size(), nullptr);
  // The blends are created before any sampling because a middle piece is trimmed by the blends on
  // both its sides.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (initialize(segments[i], segments[i + 1], levels[i]) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // The next round overwrites jntTransition, so the pointer is kept here.
    jntTransitions[i] = jntTransition;
  }

  wayPts->clear();
  // A step of 0.25 gives n = 4 and parameters 0, 1/3, 2/3 and 1. Steps just above 0.5 give n = 1,
  // where param avoids dividing by zero.
  const int n = static_cast<int>(1.0 / step);
  auto param = [n](int i) { return n == 1 ? 1.0 : static_cast<double>(i) / (n - 1); };
  Eigen::VectorXd q;
  if (!levels.empty()) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (n == 1) continue;
      // The last sample is left out because the next piece starts there; two pieces with n = 4
      // give 3 + 3 + 4 points.
      for (int k = 0; k < n - 1; ++k) {
        segments[i]->getPosByU(param(k), &q, true);
        wayPts->push_back(q);
      }
      for (int k = 0; k < n - 1; ++k) {
        jntTransitions[i]->getPosByU(param(k), &q, true);
        wayPts->push_back(q);
      }
    }
    for (int k = 0; k < n; ++k) {
      segments.back()->getPosByU(param(k), &q, true);
      wayPts->push_back(q);
    }
  }
  return QZV_OK;
}

}  // namespace qzv

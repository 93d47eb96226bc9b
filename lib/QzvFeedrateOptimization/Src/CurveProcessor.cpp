/*
 * Reshapes path pieces before they are timed, mostly by narrowing parameter windows through
 * _CutCurve instead of computing new geometry. Blending searches both neighbours for the points
 * where the TCP is one zone radius from the corner, then joins them by a blend piece that keeps
 * copies of the uncut neighbours. The two rest cuts share restProfile, which samples a
 * constant-jerk motion over the piece; each cut picks a sample from it and gives the part next to
 * the rest its own jerk. Results are built in locals and handed over at the end, so a failed blend
 * or rest cut leaves its outputs untouched.
 */
#include "CurveProcessor.h"

#include <algorithm>
#include <cmath>

#include "QzvDynamicsBase.h"

namespace qzv {

namespace {

// Search steps of the blend-length bisection; far more than double precision needs.
constexpr int k_maxBlendSearchSteps = 100;

// Samples of a constant-jerk profile at one end of a piece.
struct RestProfile {
  // N is the number of time steps in T. The vectors hold N + 1 samples for a start and N for an
  // end; t and s are measured from the rest point, and vr and ar are the largest ratios to the
  // joint limits at each sample.
  int N = 0;
  double T = 0.0;
  double j = 0.0;
  Eigen::VectorXd t, s, sd, a, vr, ar;
};

QzvSt checkLimits(const CurvePiece& source, const TrajectoryOptConfig& cfg) {
  // The joint count comes from the line end points. A blend made here leaves them empty, so it is
  // refused by the n == 0 test below.
  const Eigen::Index n = source.m_startPt.size();
  if (cfg.maxJntVel.size() != n || cfg.maxJntAcc.size() != n || cfg.maxJntJerk.size() != n)
    return _QZV_ERROR(QZV_FAULT, "joint limits of {}, {} and {} joints for a curve of {} joints",
                      cfg.maxJntVel.size(), cfg.maxJntAcc.size(), cfg.maxJntJerk.size(), n);
  // The negated comparisons also reject NaN; the limits are divisors later on.
  if (n == 0 || !(cfg.maxJntVel.array() > 0.0).all() || !(cfg.maxJntAcc.array() > 0.0).all() ||
      !(cfg.maxJntJerk.array() > 0.0).all() || !cfg.maxJntVel.allFinite() || !cfg.maxJntAcc.allFinite() ||
      !cfg.maxJntJerk.allFinite())
    return _QZV_ERROR(QZV_FAULT, "joint velocity, acceleration and jerk limits must be positive");
  if (!(cfg.timeStep > 0.0) || !(cfg.zeroStartJerk > 0.0))
    return _QZV_ERROR(QZV_FAULT, "time step {} and zero_start_jerk {} must be positive", cfg.timeStep,
                      cfg.zeroStartJerk);
  return QZV_OK;
}

// Steps 1-9 of the rest cuts. atEnd selects the end cut (u = 1, times running down to 0).
QzvSt restProfile(const CurvePiece& source, const TrajectoryOptConfig& cfg, bool atEnd, RestProfile* r) {
  QzvSt st = checkLimits(source, cfg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Eigen::VectorXd dp;
  st = source.evaluate(atEnd ? 1.0 : 0.0, nullptr, &dp, nullptr, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Largest joint travel per unit of u at the resting end; it converts a joint jerk into a
  // parameter jerk.
  const double vmax = dp.cwiseAbs().maxCoeff();
  if (!(vmax > 0.0)) return _QZV_ERROR(QZV_FAULT, "curve does not move at its rest end");
  const double J = cfg.zeroStartJerk * cfg.maxJntJerk.minCoeff();
  const double dt = cfg.timeStep;
  // Time to cover u = 0 to 1 at parameter jerk J / vmax. For vmax = 0.75 and J = 36, Tc = 0.5 s;
  // with dt = 0.001 that is N = 500 and j = 6 / 0.125 = 48.
  const double Tc = std::cbrt(6.0 * vmax / J);
  const double samples = std::ceil(Tc / dt);
  // Checked while still a double, because converting an out-of-range value to int is undefined.
  if (!(samples <= k_maxRestProfileSamples))  // NaN fails too
    return _QZV_ERROR(QZV_FAULT, "rest region of {} samples is more than the limit of {}", samples,
                      k_maxRestProfileSamples);
  r->N = static_cast<int>(samples);
  // Rounding up to whole steps can lengthen the time, so j is recomputed to make s reach exactly 1
  // at T.
  r->T = r->N * dt;
  r->j = 6.0 / (r->T * r->T * r->T);
  const int count = atEnd ? r->N : r->N + 1;
  // With fewer than 3 samples the spacing T / (N - 1) or the cut index N - 2 would leave no usable
  // sample before the rest.
  if (atEnd && r->N < 3) return _QZV_ERROR(QZV_FAULT, "curve too short for a rest region: {} samples", r->N);
  r->t.resize(count);
  for (int i = 0; i < count; ++i) {
    if (!atEnd) r->t[i] = i * dt;
    else r->t[i] = r->T - i * (r->T / (r->N - 1));
  }
  // Removes round-off, so the last sample lies exactly on the rest point.
  if (atEnd) r->t[count - 1] = 0.0;
  const Eigen::ArrayXd t = r->t.array();
  r->s = (r->j * t.cube() / 6.0).matrix();
  r->sd = (r->j * t.square() / 2.0).matrix();
  r->a = ((atEnd ? -0.5 : 0.5) * r->j * t).matrix();
  Eigen::VectorXd u = r->s;
  // s is the distance from the rest point, which for an end cut is u = 1.
  if (atEnd) u = (1.0 - r->s.array()).matrix();
  Eigen::MatrixXd dq, ddq, vel, acc;
  st = source.evaluate(u, nullptr, &dq, &ddq, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _ComputeR1Dt(dq, r->sd, &vel);
  _ComputeR2Dt(ddq, dq, r->sd, r->a, &acc);
  r->vr.resize(count);
  r->ar.resize(count);
  for (int i = 0; i < count; ++i) {
    // The joint nearest its limit decides; 0.5 means half of that joint's velocity limit.
    r->vr[i] = (vel.col(i).cwiseAbs().array() / cfg.maxJntVel.array()).maxCoeff();
    r->ar[i] = (acc.col(i).cwiseAbs().array() / cfg.maxJntAcc.array()).maxCoeff();
  }
  return QZV_OK;
}

}  // namespace

bool _IsCusp(const CurvePiece& first, const CurvePiece& second, double thresholdDeg) {
  Eigen::VectorXd e, f;
  // A piece that cannot be evaluated counts as no cusp; the error is not passed on.
  if (first.evaluate(1.0, nullptr, &e, nullptr, nullptr) != QZV_OK) return false;
  if (second.evaluate(0.0, nullptr, &f, nullptr, nullptr) != QZV_OK) return false;
  if (e.size() != f.size()) return false;
  // Cosine of the angle between the tangents: 1 straight on, 0 at a right angle, -1 straight back.
  // A threshold of 1 degree compares it with cos(179 deg), about -0.99985.
  const double c = e.dot(f) / (e.norm() * f.norm());
  return std::cos((180.0 - thresholdDeg) * M_PI / 180.0) > c;  // NaN for a zero tangent: false
}

void _ComputeR1Dt(const Eigen::MatrixXd& dq, const Eigen::VectorXd& sd, Eigen::MatrixXd* r1dt) {
  _QZV_ASSERT(r1dt != nullptr, "r1dt != nullptr");
  r1dt->resize(dq.rows(), dq.cols());
  for (Eigen::Index i = 0; i < dq.cols(); ++i) r1dt->col(i) = dq.col(i) * sd[i];
}

void _ComputeR2Dt(const Eigen::MatrixXd& ddq, const Eigen::MatrixXd& dq, const Eigen::VectorXd& sd,
                  const Eigen::VectorXd& sdd, Eigen::MatrixXd* r2dt) {
  _QZV_ASSERT(r2dt != nullptr, "r2dt != nullptr");
  // The column count comes from sdd, so ddq, dq and sd need at least that many columns or entries.
  r2dt->resize(dq.rows(), sdd.size());
  for (Eigen::Index i = 0; i < sdd.size(); ++i) r2dt->col(i) = ddq.col(i) * (sd[i] * sd[i]) + dq.col(i) * sdd[i];
}

// Fails only for a null target; the callers below pass their own locals and ignore the status.
QzvSt _CutCurve(const CurvePiece& source, double a, double b, CurvePiece* target) {
  if (!target) return _QZV_ERROR(QZV_FAULT, "curve pointer did not initialize");
  // Read before the assignment below, so the result stays right even when target is the source
  // itself.
  const double off = source.m_offset, ma = source.m_a;
  *target = source;
  // a and b are local to the source window. With offset 0.2 and scale 0.4, cutting [0.5, 1] gives
  // offset 0.4 and scale 0.2. The other fields are plain copies, so a caller must set the end type
  // and timing itself.
  const double lo = off + a * ma, hi = off + b * ma;
  target->m_offset = lo;
  target->m_a = hi - lo;
  return QZV_OK;
}

QzvSt _SplitCurve(const CurvePiece& source, double maxLength, std::vector<CurvePiece>* curves) {
  if (!curves) return _QZV_ERROR(QZV_FAULT, "curves pointer is null");
  if (!(maxLength > 0.0) || !std::isfinite(maxLength))
    return _QZV_ERROR(QZV_FAULT, "invalid largest piece length:{}", maxLength);
  double L = 0.0;
  const QzvSt st = source.computeLen(0.0, 1.0, &L);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Written as a negation so that a NaN length is refused as well.
  if (!(L >= 1e-9)) return _QZV_ERROR(QZV_FAULT, "curve length too small");
  // Pieces under twice maxLength stay whole. For maxLength = 0.05, a length of 0.09 is kept and
  // 0.12 becomes ceil(2.4) = 3 parts.
  if (L < 2.0 * maxLength) {
    curves->push_back(source);
    return QZV_OK;
  }
  const double parts = std::ceil(L / maxLength);
  if (!(parts <= k_maxSplitParts))  // NaN fails too
    return _QZV_ERROR(QZV_FAULT, "piece of length {} would be split into {} parts, more than the limit of {}", L,
                      parts, k_maxSplitParts);
  const int n = static_cast<int>(parts);
  // Equals 1 / n: the parts are equal in parameter, which on a blend need not mean equal in
  // length.
  const double h = (L / n) / L;
  for (int i = 0; i < n; ++i) {
    CurvePiece part;
    (void)_CutCurve(source, i * h, (i + 1) * h, &part);  // fails only for a null target
    curves->push_back(std::move(part));
  }
  return QZV_OK;
}

QzvSt _CreateBlendCurve(CurvePiece& first, CurvePiece& second, QzvDynamicsBase* dyn, ZoneLevel zone,
                        CurvePiece* firstOut, CurvePiece* blendHead, CurvePiece* blendTail, CurvePiece* secondOut) {
  if (!firstOut || !blendHead || !blendTail || !secondOut)
    return _QZV_ERROR(QZV_FAULT, "curve pointer did not initialize");
  if (!dyn) return _QZV_ERROR(QZV_FAULT, "dynamics pointer did not initialize");
  const auto zoneIt = ZoneData.find(zone);
  if (zoneIt == ZoneData.end())
    return _QZV_ERROR(QZV_FAULT, "invalid zone level: {}", static_cast<int>(zone));
  const double R = zoneIt->second.posZone * 0.001;
  // The radius must exceed the 0.0001 m tolerance at which the search stops.
  if (!(R > 0.0001)) return _QZV_ERROR(QZV_FAULT, "blend radius too small: {} m", R);

  Eigen::VectorXd q;
  QzvSt st = first.evaluate(1.0, &q, nullptr, nullptr, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = dyn->updateKinematicsOnly(q);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // TCP position at the corner; the search measures its distances from here.
  const Eigen::Vector3d p0 = dyn->m_tcpPose.m_pos;
  // Local parameters of the middle of each underlying curve. A corner may use no more than its own
  // half, so blends at both ends of a line cannot overlap, even if the window was already trimmed:
  // offset 0.3 and scale 0.7 put the middle at about 0.286.
  const double m1 = first.getScaledParam(0.5);
  const double m2 = second.getScaledParam(0.5);

  // Bisection on the distance of the TCP from the corner; sign = +1 searches
  // the first piece backwards from u = 1, -1 the second forwards from u = 0.
  auto search = [&](CurvePiece& piece, double u, double dir, double limit, double* out) -> QzvSt {
    double h = 1.0, d = 0.0;
    for (int it = 0; it < k_maxBlendSearchSteps; ++it) {
      h *= 0.5;
      // Moves away from the corner while d is below R and back towards it otherwise, halving the
      // step each time. If the TCP moves 100 mm evenly along the first piece and R is 10 mm, u
      // goes 0.5, 0.75, 0.875, 0.9375 and so on to about 0.9004.
      u += (d >= R ? dir : -dir) * h;
      QzvSt s = piece.evaluate(u, &q, nullptr, nullptr, nullptr);
      if (s != QZV_OK) return _QZV_ERROR(s);
      s = dyn->updateKinematicsOnly(q);
      if (s != QZV_OK) return _QZV_ERROR(s);
      d = (dyn->m_tcpPose.m_pos - p0).norm();
      // A probe beyond the limit ends the search there. This also covers a TCP that hardly moves:
      // d stays below R and u would run on past the middle.
      if (dir > 0 ? limit > u + 1e-9 : u - 1e-9 > limit) {
        u = limit;
        break;
      }
      if (std::abs(R - d) <= 0.0001) break;
    }
    *out = u;
    return QZV_OK;
  };
  double u1 = 1.0, u2 = 0.0;
  st = search(first, 1.0, 1.0, m1, &u1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = search(second, 0.0, -1.0, m2, &u2);
  if (st != QZV_OK) return _QZV_ERROR(st);

  CurvePiece blend;
  blend.m_curveType = k_curveBlendJoint;
  blend.m_dyn = dyn;
  // Copies of the uncut pieces: u1 and u2 are local parameters of these windows and would point
  // elsewhere on the shortened ones.
  blend.m_firstCurve = std::make_shared<CurvePiece>(first);
  blend.m_secondCurve = std::make_shared<CurvePiece>(second);
  blend.m_blendStartParam = u1;
  blend.m_blendEndParam = u2;
  blend.m_endPtType = k_endPtNone;
  // The cuts meet the blend exactly, as its parameter 0 is the first piece at u1 and 1 is the
  // second at u2.
  CurvePiece a, h, t, b;
  (void)_CutCurve(first, 0.0, u1, &a);
  (void)_CutCurve(second, u2, 1.0, &b);
  (void)_CutCurve(blend, 0.0, 0.5, &h);
  (void)_CutCurve(blend, 0.5, 1.0, &t);
  // The lengths are just logged, but computing them evaluates both halves, so a blend of
  // mismatched neighbours fails here.
  double lenH = 0.0, lenT = 0.0;
  st = h.computeLen(0.0, 1.0, &lenH);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = t.computeLen(0.0, 1.0, &lenT);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("curveT1 len:{}", lenH);
  _QZV_INFO("curveT2 len:{}", lenT);
  *firstOut = std::move(a);
  *blendHead = std::move(h);
  *blendTail = std::move(t);
  *secondOut = std::move(b);
  return QZV_OK;
}

QzvSt _CutCurveStart(const CurvePiece& source, const TrajectoryOptConfig& cfg, CurvePiece* startPart,
                     CurvePiece* rest) {
  if (!startPart || !rest) return _QZV_ERROR(QZV_FAULT, "curve pointer did not initialize");
  RestProfile r;
  const QzvSt st = restProfile(source, cfg, false, &r);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // One past the last index marks a threshold not reached, so std::min below ignores it.
  const int none = r.N + 1;
  int W = none, X = none;
  for (int i = 0; i <= r.N; ++i) {
    if (W == none && r.ar[i] >= cfg.zeroStartAcc) W = i;
    if (X == none && r.vr[i] >= cfg.zeroStartVel) X = i;
  }
  // Steps back to the last sample below both thresholds, but not to sample 0, whose time of 0
  // would divide by zero in the jerk.
  const int M = std::max(std::min(W, X) - 1, 1);
  // Caps the cut at half the profile. For N = 500 with the first threshold hit at sample 41, k =
  // 40, so tk = 0.04 s and sk = 0.08^3 = 0.000512.
  const int k = std::min((r.N + 1) / 2, M);
  const double sk = r.s[k], tk = r.t[k];
  CurvePiece s, rr;
  (void)_CutCurve(source, 0.0, sk, &s);
  (void)_CutCurve(source, sk, 1.0, &rr);
  s.m_endPtType = k_endPtStart;
  s.m_constJerk = true;
  // The cut part has its own parameter from 0 to 1, covered in tk. With tk = 0.04 the jerk is
  // 93750, and times sk = 0.000512 that is again the 48 of the whole profile, so the joint motion
  // is unchanged.
  s.m_jerk = 6.0 / (tk * tk * tk);
  // A source at rest at both ends still has to stop, so its remainder needs an end cut; otherwise
  // it is left to the B-spline timing.
  rr.m_endPtType = source.m_endPtType == k_endPtBoth ? k_endPtEnd : k_endPtNone;
  *startPart = std::move(s);
  *rest = std::move(rr);
  return QZV_OK;
}

QzvSt _CutCurveEnd(const CurvePiece& source, const TrajectoryOptConfig& cfg, CurvePiece* front,
                   CurvePiece* endPart) {
  if (!front || !endPart) return _QZV_ERROR(QZV_FAULT, "curve pointer did not initialize");
  RestProfile r;
  const QzvSt st = restProfile(source, cfg, true, &r);
  if (st != QZV_OK) return _QZV_ERROR(st);
  int W = 0, X = 0;
  // Time runs down to the rest at sample N - 1, so the scan starts there and keeps the threshold
  // crossing nearest the rest; 0 means none was found.
  for (int i = r.N - 1; i >= 1; --i) {
    if (W == 0 && r.ar[i] >= cfg.zeroStartAcc) W = i;
    if (X == 0 && r.vr[i] >= cfg.zeroStartVel) X = i;
  }
  const int M = std::max(W, X);
  // Takes the sample after that crossing, at most N - 2 because tk is 0 at N - 1, and at least N /
  // 2 so that the rest part stays within the later half of the profile.
  const int k = std::max(r.N / 2, std::min(r.N - 2, M + 1));
  const double sk = r.s[k], tk = r.t[k];
  CurvePiece f, e;
  (void)_CutCurve(source, 0.0, 1.0 - sk, &f);
  (void)_CutCurve(source, 1.0 - sk, 1.0, &e);
  e.m_endPtType = k_endPtEnd;
  e.m_constJerk = true;
  // Same rescaling as for the start: the end part runs its own parameter from 0 to 1 in tk
  // seconds.
  e.m_jerk = 6.0 / (tk * tk * tk);
  // If the source also starts from rest, the front part keeps that mark and still needs a start
  // cut.
  f.m_endPtType = source.m_endPtType == k_endPtBoth ? k_endPtStart : k_endPtNone;
  *front = std::move(f);
  *endPart = std::move(e);
  return QZV_OK;
}

}  // namespace qzv

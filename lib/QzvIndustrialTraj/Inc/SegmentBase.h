#pragma once
// Common base of the geometric path pieces: a curve in Cartesian position, a
// curve of orientations or a straight line in joint space, parameterised by u
// from 0 at its start to 1 at its end. A corner transition may cut a piece to
// the kept range [uStart, uEnd]; every evaluator can work on that range alone
// (flag `truncated`: u in [0, 1] then addresses the kept range). Derivatives are
// always taken with respect to the piece's own parameter.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>

#include "QzvStatus.h"

namespace qzv {

// 20-point Gauss-Legendre rule on [-1, 1], stored in pairs from the innermost node outward.
inline constexpr std::array<double, 20> k_x{
    -0.0765265211334973, 0.0765265211334973, -0.2277858511416451, 0.2277858511416451,
    -0.3737060887154195, 0.3737060887154195, -0.5108670019508271, 0.5108670019508271,
    -0.6360536807265150, 0.6360536807265150, -0.7463319064601508, 0.7463319064601508,
    -0.8391169718222188, 0.8391169718222188, -0.9122344282513259, 0.9122344282513259,
    -0.9639719272779138, 0.9639719272779138, -0.9931285991850949, 0.9931285991850949};
inline constexpr std::array<double, 20> k_w{
    0.1527533871307258, 0.1527533871307258, 0.1491729864726037, 0.1491729864726037,
    0.1420961093183820, 0.1420961093183820, 0.1316886384491766, 0.1316886384491766,
    0.1181945319615184, 0.1181945319615184, 0.1019301198172404, 0.1019301198172404,
    0.0832767415767048, 0.0832767415767048, 0.0626720483341091, 0.0626720483341091,
    0.0406014298003869, 0.0406014298003869, 0.0176140071391521, 0.0176140071391521};

// Share of a piece that one corner transition may cut from its head or tail.
inline constexpr double k_segHeadTailFactor = 0.9;

class SegmentBase {
public:
  SegmentBase() = default;
  SegmentBase(const SegmentBase&) = default;
  SegmentBase& operator=(const SegmentBase&) = default;
  virtual ~SegmentBase() = default;

  // Point at the given arc length from the start (from uStart when truncated);
  // *u receives the parameter found.
  virtual void getPosByLength(double arcLength, Eigen::Vector3d* pos, double* u, bool truncated);
  virtual void getPosByU(double u, Eigen::Vector3d* pos, bool truncated) const;
  virtual void getPosByU(double u, Eigen::VectorXd* jnt, bool truncated) const;
  virtual void getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const;
  virtual void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const;
  virtual void getAccByU(double u, Eigen::Vector3d* acc, bool truncated) const;
  virtual void getJerkByU(double u, Eigen::Vector3d* jerk, bool truncated) const;
  // Parameter of the point at `distance` from the start (fromStart) or the end.
  virtual double getUByDistance(double distance, bool fromStart);
  // Length between two parameters (Gauss-Legendre quadrature of `dot`).
  virtual double computeSegLength(double u0, double u1) const;
  // |d position / du| at u.
  virtual double dot(double u) const;
  virtual double maxHeadLength() const;
  virtual double maxTailLength() const;
  virtual void computeTruncatedLength();
  virtual double getUByLength(double arcLength, bool truncated);

  // The piece's own parameter addressed by u (kept range when truncated, clamped to it).
  double mapU(double u, bool truncated) const;

  double length = 0.0;
  double truncatedLength = 0.0;
  std::int32_t type = 0;  // index of SegmentTypeName
  double uStart = 0.0;
  double uEnd = 1.0;
};

}  // namespace qzv

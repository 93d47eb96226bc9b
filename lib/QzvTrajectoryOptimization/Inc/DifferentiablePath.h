#pragma once
// A waypoint path parameterised by arc length: straight segments between the
// waypoints and circular arcs rounding off the interior corners. Positions
// along the path, lengths, radii and switching points are kept in 80-bit
// extended precision (long double on x86-64); vectors stay double.
//
// A path is built completely by its constructor and never changes; queries
// are const and may run from several threads. The value-returning queries
// allocate their result; the *At forms write into the caller's vector and
// allocate nothing once it has the path's dimension.
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "QzvStatus.h"

namespace qzv {

class PathSegment {
public:
  PathSegment() = default;
  PathSegment(const PathSegment&) = default;
  virtual ~PathSegment() = default;

  // One of positionAt, tangentAt and curvatureAt.
  using Evaluation = void (PathSegment::*)(long double s, Eigen::VectorXd& out) const;

  // The value forms of positionAt, tangentAt and curvatureAt.
  Eigen::VectorXd getPositions(long double s) const;
  Eigen::VectorXd getTangents(long double s) const;
  Eigen::VectorXd getCurvature(long double s) const;
  // Local positions (ascending) where a tangent component changes sign.
  virtual std::vector<long double> getSwitchingPoints() const = 0;
  virtual PathSegment* clone() const = 0;

  virtual void positionAt(long double s, Eigen::VectorXd& out) const = 0;
  virtual void tangentAt(long double s, Eigen::VectorXd& out) const = 0;
  virtual void curvatureAt(long double s, Eigen::VectorXd& out) const = 0;

  long double m_position = 0.0L;  // start along the path
  Eigen::VectorXd m_maxVelocity;
  Eigen::VectorXd m_maxAcceleration;
  long double m_length = 0.0L;
};

class LinearPathSegment : public PathSegment {
public:
  LinearPathSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& end);

  std::vector<long double> getSwitchingPoints() const override;
  PathSegment* clone() const override;
  void positionAt(long double s, Eigen::VectorXd& out) const override;
  // A segment of zero length has the zero tangent.
  void tangentAt(long double s, Eigen::VectorXd& out) const override;
  void curvatureAt(long double s, Eigen::VectorXd& out) const override;

  Eigen::VectorXd m_start;
  Eigen::VectorXd m_end;
};

class CurvedPathSegment : public PathSegment {
public:
  CurvedPathSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& intersection, const Eigen::VectorXd& end,
                    long double maxDeviation);
  CurvedPathSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& intersection, const Eigen::VectorXd& end,
                    long double maxDeviation, const Eigen::VectorXd& maxVelocity,
                    const Eigen::VectorXd& maxAcceleration);

  std::vector<long double> getSwitchingPoints() const override;
  PathSegment* clone() const override;
  void positionAt(long double s, Eigen::VectorXd& out) const override;
  void tangentAt(long double s, Eigen::VectorXd& out) const override;
  void curvatureAt(long double s, Eigen::VectorXd& out) const override;

  long double m_radius = 1.0L;
  Eigen::VectorXd m_center;
  Eigen::VectorXd m_x;
  Eigen::VectorXd m_y;

private:
  void build(const Eigen::VectorXd& start, const Eigen::VectorXd& intersection, const Eigen::VectorXd& end,
             long double maxDeviation);
};

class DifferentiablePath {
public:
  // One maximum deviation for every corner; the segments carry no limits.
  DifferentiablePath(const std::vector<Eigen::VectorXd>& path, long double maxDeviation);
  // One maximum deviation per corner and a velocity and acceleration limit per
  // waypoint (entry i-1 applies to the segments of the step towards waypoint i).
  DifferentiablePath(const std::vector<Eigen::VectorXd>& path, const std::vector<long double>& velocity,
                     const std::vector<long double>& acceleration, std::vector<long double> maxDeviations);
  DifferentiablePath(const DifferentiablePath& other);
  DifferentiablePath& operator=(const DifferentiablePath&) = delete;
  // Takes over the other path's segments (nothing is copied).
  DifferentiablePath& operator=(DifferentiablePath&& other) noexcept;
  virtual ~DifferentiablePath();

  long double getLength() const { return m_length; }
  // Segment holding s (null for an empty path); s becomes the local position.
  const PathSegment* getPathSegment(long double& s) const;
  // Empty vectors on an empty path.
  Eigen::VectorXd getPositions(long double s) const;
  Eigen::VectorXd getTangent(long double s) const;
  Eigen::VectorXd getCurvature(long double s) const;
  void getPositionsAt(long double s, Eigen::VectorXd& out) const;
  void getTangentAt(long double s, Eigen::VectorXd& out) const;
  void getCurvatureAt(long double s, Eigen::VectorXd& out) const;
  // First switching point strictly after s; the length (discontinuity true) when none.
  long double getNextSwitchingPoint(long double s, bool& discontinuity) const;
  std::vector<std::pair<long double, bool>> getSwitchingPoints() const { return m_switchingPoints; }
  Eigen::VectorXd getMaxVelocity(long double s) const;
  Eigen::VectorXd getMaxAcceleration(long double s) const;
  // Euclidean norms of the segment limits at s (0 without limits); allocation free.
  double getMaxVelocityNorm(long double s) const;
  double getMaxAccelerationNorm(long double s) const;
  // Dimension of the waypoints (0 for an empty path).
  Eigen::Index dimension() const { return m_dimension; }

  bool m_velocityDeviationCostraint = false;
  long double m_length = 0.0L;
  std::vector<std::pair<long double, bool>> m_switchingPoints;
  std::vector<std::unique_ptr<PathSegment>> m_pathSegments;

private:
  // The segments along the waypoints: lines, and a blend at each interior corner i
  // whose deviation (deviations[i - 1]) is positive. With limits (vel and acc not
  // empty), the segments of the step towards waypoint i carry vel[i - 1] and acc[i - 1].
  void addSegments(const std::vector<Eigen::VectorXd>& path, const std::vector<long double>& deviations,
                   const std::vector<Eigen::VectorXd>& vel, const std::vector<Eigen::VectorXd>& acc);
  void assemble();
  // The evaluation of the segment holding s (the empty vector on an empty path).
  void evaluateAt(long double s, Eigen::VectorXd& out, PathSegment::Evaluation eval) const;
  Eigen::VectorXd valueAt(long double s, PathSegment::Evaluation eval) const;
  Eigen::Index m_dimension = 0;
};

}  // namespace qzv

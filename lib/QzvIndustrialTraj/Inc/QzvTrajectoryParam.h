#pragma once
// In-memory form of a trajectory pattern file: patterns in path order and the waypoints they expand into.
#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

#include "QzvCoordinate.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"
#include "TrajectoryParams.pb.h"

namespace qzv {

using Wrench = Eigen::Matrix<double, 6, 1>;

class PointPattern;

class PatternParam {
public:
  enum Kind : int { Scatter = 0, Rectangular = 1, Arc = 2, Spiral = 3, Triangle = 4 };
  virtual ~PatternParam() = default;
  virtual QzvSt calculateWavePoints() { return QZV_OK; }

  std::string m_name;
  int m_kind = Scatter;
  std::vector<std::shared_ptr<PointPattern>> m_points;  // generated waypoints
};

class PointPattern : public PatternParam {
public:
  QzvCoordinate m_coord;
  Wrench m_wrench = Wrench::Zero();
  PathProfile m_pathProfile = PathProfile::line;
  VelocityProfile m_velProfile = VelocityProfile::constant;
  ForceTransition m_forceTransition = ForceTransition::step;
  double m_velocity = 0.05;
  double m_acceleration = 1.0;
  std::string m_blendZone = "Z10";
};

class RectPattern : public PatternParam {
public:
  RectPattern() { m_kind = Rectangular; }
  QzvCoordinate m_corners[3];
  double m_pitch = 0.01;
  std::string m_blend = "Z10";
  double m_velocity = 0.01;
  Wrench m_wrench = Wrench::Zero();
};

class ArcPattern : public PatternParam {
public:
  ArcPattern() { m_kind = Arc; }
  QzvCoordinate m_via, m_end;
  std::string m_blend = "Z10";
  double m_velocity = 0.01;
  double m_acceleration = 0.0;
  Wrench m_wrench = Wrench::Zero();
};

class SpiralPattern : public PatternParam {
public:
  SpiralPattern() { m_kind = Spiral; }
  QzvCoordinate m_poses[3];
  double m_pitch = 0.01;
  bool m_clockwise = true;
  double m_velocity = 0.01;
  double m_force = 0.0;
};

class TrianglePattern : public PatternParam {
public:
  TrianglePattern() { m_kind = Triangle; }
  QzvCoordinate m_poses[3];
  double m_pitch = 0.01;
  double m_amplitude = 0.01;
  double m_velocity = 0.01;
  double m_force = 0.0;
};

class QzvTrajectoryParam {
public:
  // Largest number of waypoints a whole pattern file expands into.
  static constexpr std::size_t k_maxWaypoints = 100000;

  virtual ~QzvTrajectoryParam() = default;

  // Reads the patterns of a pattern file and expands them into waypoints. Poses, wrenches,
  // speeds and sizes must be finite, a pose given by a quaternion a unit quaternion (it is
  // normalised); more than k_maxWaypoints waypoints are refused.

  QzvSt protoToQzvTrajectory(const proto::TrajectoryParams& msg);
  QzvSt qzvTrajectoryToProto(proto::TrajectoryParams* msg, bool withQuaternion) const;
  void expandPoints();
  QzvSt verifyPointsDistance() const;
  QzvSt verifyPathProfile() const;

  static std::string toString(double v);
  static double fromString(const std::string& text);

  std::vector<std::shared_ptr<PatternParam>> m_patterns;
  std::vector<std::shared_ptr<PointPattern>> m_points;
};

}  // namespace qzv

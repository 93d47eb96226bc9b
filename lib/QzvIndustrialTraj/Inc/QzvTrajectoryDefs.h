#pragma once
// Time pieces of multi-waypoint trajectories: each covers one interval of the
// trajectory's time axis and is evaluated at a local time measured from its start.
#include <Eigen/Core>

#include "DoubleSTrajectory.h"
#include "QzvFrame.h"
#include "QzvSplineDefs.h"
#include "QzvStatus.h"

namespace qzv {

// The two ends of the straight part of one path segment.
struct LinearSegEndPoints {
  Eigen::VectorXd startPoint;
  Eigen::VectorXd endPoint;
};

class BaseTrajectory {
public:
  BaseTrajectory(double startTime, double duration) : m_startTime(startTime), m_duration(duration) {}
  virtual ~BaseTrajectory() = default;
  virtual QzvSt evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                         Eigen::VectorXd* jerk) const;
  virtual QzvSt evaluate(double t, Eigen::Matrix3d* rot, Eigen::VectorXd* angVel, Eigen::VectorXd* angAcc,
                         Eigen::VectorXd* angJerk) const;

  QzvSt setTimeScalingFactor(double factor);
  double startTime() const { return m_startTime; }
  double duration() const { return m_duration; }
  int type() const { return m_type; }
  double timeScale() const { return m_timeScale; }

protected:
  double m_startTime;
  double m_duration;
  double m_timeScale = 1.0;
  int m_type = -1;
};

// A straight segment driven by a double-S profile running from 0 to 1.
class LinearTrajectory : public BaseTrajectory {
public:
  LinearTrajectory(double startTime, double duration, const LinearSegEndPoints& points, DoubleSTrajectory* profile);
  using BaseTrajectory::evaluate;
  QzvSt evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                 Eigen::VectorXd* jerk) const override;

  Eigen::VectorXd m_startPoint, m_endPoint;
  DoubleSTrajectory* m_trajectory;  // not owned
};

// A blend curve given by quintic polynomial coefficients in u = lambda * t.
class QuinticBezierTrajectory : public BaseTrajectory {
public:
  QuinticBezierTrajectory(double startTime, double duration, double lambda, const QuinticPolyCoefficients& coefficients);
  using BaseTrajectory::evaluate;
  QzvSt evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                 Eigen::VectorXd* jerk) const override;

  QuinticPolyCoefficients m_coefficients;
  double m_lambda;
};

// A pose held still.
class StationaryTrajectory : public BaseTrajectory {
public:
  StationaryTrajectory(double startTime, double duration, const QzvFrame& frame);
  QzvSt evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                 Eigen::VectorXd* jerk) const override;
  QzvSt evaluate(double t, Eigen::Matrix3d* rot, Eigen::VectorXd* angVel, Eigen::VectorXd* angAcc,
                 Eigen::VectorXd* angJerk) const override;

  QzvFrame m_frame;
};

// A rotation about a fixed axis (in the start frame) driven by a double-S profile of the angle.
class RotationalDoubleSTrajectory : public BaseTrajectory {
public:
  RotationalDoubleSTrajectory(double startTime, double duration, const Eigen::Matrix3d& rotStart,
                              const Eigen::VectorXd& axis, DoubleSTrajectory* profile);
  using BaseTrajectory::evaluate;
  QzvSt evaluate(double t, Eigen::Matrix3d* rot, Eigen::VectorXd* angVel, Eigen::VectorXd* angAcc,
                 Eigen::VectorXd* angJerk) const override;

  Eigen::Matrix3d m_rotStart;
  Eigen::VectorXd m_axis;
  DoubleSTrajectory* m_trajectory;  // not owned
};

}  // namespace qzv

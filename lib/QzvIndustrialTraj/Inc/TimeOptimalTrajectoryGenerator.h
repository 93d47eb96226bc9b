#pragma once
// Fastest joint trajectory along a smooth path through waypoints under joint velocity,
// acceleration and torque limits and Cartesian speed limits, sampled once per control cycle.
#include <Eigen/Core>

#include <memory>
#include <vector>

#include "CubicGeometricPath.h"
#include "QzvDynamicsBase.h"
#include "QzvPathParam.h"
#include "SecondOrderTrajectoryFilter.h"

namespace qzv {

class LinearJntSegment;

// Joint-torque limits along the path with the robot model's inverse dynamics.
class JointTorqueConstraint : public topp::JointTorque {
public:
  JointTorqueConstraint(QzvDynamicsBase* model, const Eigen::VectorXd& friction, const Eigen::VectorXd& lower,
                        const Eigen::VectorXd& upper, double scale);
  JointTorqueConstraint(QzvDynamicsBase* model, const Eigen::VectorXd& friction, double scale);
  void computeInverseDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq, const Eigen::VectorXd& ddq,
                              Eigen::VectorXd& tau) const override;

  QzvDynamicsBase* m_dynamics;
};

// Speed limit of a point on a robot link: v^T S v <= limit^2.
class CartesianVelConstraint : public topp::CartesianVelocityNorm {
public:
  CartesianVelConstraint(QzvDynamicsBase* model, int linkId, const Eigen::Vector3d& point, const Eigen::MatrixXd& S,
                         double limit);
  void computeVelocity(const Eigen::VectorXd& q, const Eigen::VectorXd& dq, Eigen::VectorXd& v) override;

  QzvDynamicsBase* m_dynamics;
  int m_linkId;
  Eigen::Vector3d m_point;
  Eigen::MatrixXd m_jacobian;
};

class TimeOptimalTrajectoryGenerator {
public:
  TimeOptimalTrajectoryGenerator() = default;
  virtual ~TimeOptimalTrajectoryGenerator();

  void setNumOfGrids(unsigned int n);
  void reset();
  // Keeps a private model built like the given one: computing a trajectory moves the model's
  // joint state through the grid points, which must not touch the controller's model.
  QzvSt useDynamics(QzvDynamicsBase* model);
  QzvSt addJntVelConstraint(const Eigen::VectorXd& vMin, const Eigen::VectorXd& vMax);
  QzvSt addJntAccConstraint(const Eigen::VectorXd& aMin, const Eigen::VectorXd& aMax);
  QzvSt addJntTrqConstraint(const Eigen::VectorXd& tMin, const Eigen::VectorXd& tMax,
                            const Eigen::VectorXd& friction);
  QzvSt addCartVelConstraint(int linkId, const Eigen::Vector3d& point, const Eigen::MatrixXd& S, double limit);
  // Times the path through the waypoints. `cancel` is asked at every grid point of the
  // parameterisation: once it says so the computation ends there and fails without a
  // report (the caller knows why) and without timing anything, so a cancelled job frees
  // its worker at once.
  QzvSt computeTrajectory(std::vector<Eigen::VectorXd>& wayPts, const topp::Cancellation& cancel = {});
  // Blends every corner with its zone level (one per corner), samples the blended path every 0.1
  // and times the samples.
  QzvSt computeTrajectory(std::vector<Eigen::VectorXd>& wayPts, const std::vector<ZoneLevel>& zones,
                          const topp::Cancellation& cancel = {});
  QzvSt step(Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc, double scale);

  bool ready() const { return m_ready; }
  double duration() const { return m_totalDuration; }
  double time() const { return m_trajTime; }
  QzvDynamicsBase* model() const { return m_dynamics.get(); }

  std::shared_ptr<topp::LinearJointVelocity> m_velConstraint;
  std::shared_ptr<topp::LinearJointAcceleration> m_accConstraint;
  std::shared_ptr<JointTorqueConstraint> m_trqConstraint;
  std::vector<std::shared_ptr<CartesianVelConstraint>> m_cartConstraints;
  // The analysis of the last computation while it runs (its per-grid-point data is let go
  // once the path is timed: only the parametrizer is sampled).
  std::shared_ptr<topp::ReachabilityAnalysis> m_algorithm;
  std::shared_ptr<topp::ConstAccel> m_parametrizer;
  std::vector<LinearJntSegment*> m_jntSegments;
  std::vector<Eigen::VectorXd> m_sampledWayPts;
  unsigned int m_numGrids = 100;
  Eigen::VectorXd m_prevVel;
  SecondOrderTrajectoryFilter m_scaleFilter;
  bool m_ready = false;
  double m_trajTime = 0.0;
  double m_totalDuration = 0.0;

private:
  std::unique_ptr<QzvDynamicsBase> m_dynamics;
};

}  // namespace qzv

/*
 * Finds the fastest timing of a joint path under velocity, acceleration, torque and Cartesian
 * speed limits, then plays it back in steps of 0.001. The constraints are collected first; those
 * on torque and Cartesian speed evaluate a robot model, so useDynamics has to come before them.
 * computeTrajectory fits a path through the waypoints, runs the reachability analysis on a grid
 * and keeps only the timed result. step samples that result and moves a stored time forward,
 * slowed by a smoothed speed scale. The form with zones first replaces the waypoints by samples of
 * a path with blended corners.
 */
#include "TimeOptimalTrajectoryGenerator.h"

#include <algorithm>
#include <limits>

#include "LinearJntSegment.h"
#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"
#include "TransitionCreater.h"

namespace qzv {

// ---- Constraints ------------------------------------------------------------------------

JointTorqueConstraint::JointTorqueConstraint(QzvDynamicsBase* model, const Eigen::VectorXd& friction,
                                             const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, double scale)
    : topp::JointTorque(scale * lower, scale * upper, friction), m_dynamics(model) {}

// Takes symmetric limits from the model, so a maximum of 100 with scale 0.8 allows -80 to 80. The
// model is read here already and must not be null.
JointTorqueConstraint::JointTorqueConstraint(QzvDynamicsBase* model, const Eigen::VectorXd& friction, double scale)
    : topp::JointTorque(-scale * model->m_jntTorqueMax, scale * model->m_jntTorqueMax, friction), m_dynamics(model) {}

void JointTorqueConstraint::computeInverseDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                                                   const Eigen::VectorXd& ddq, Eigen::VectorXd& tau) const {
  _QZV_ASSERT(m_dynamics != nullptr, "m_dynamics != nullptr");
  // A model that cannot be evaluated here gives torques that are not numbers, so the
  // parameterisation finds no feasible speed at this grid point instead of using stale ones.
  if (m_dynamics->updateJointSpaceDynamics(q, dq) != QZV_OK ||
      m_dynamics->computeInverseDynamics(q, dq, ddq, tau) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "joint torque constraint: the robot model cannot be evaluated at this path point");
    tau = Eigen::VectorXd::Constant(q.size(), std::numeric_limits<double>::quiet_NaN());
  }
}

CartesianVelConstraint::CartesianVelConstraint(QzvDynamicsBase* model, int linkId, const Eigen::Vector3d& point,
                                               const Eigen::MatrixXd& S, double limit)
    : topp::CartesianVelocityNorm(S, limit), m_dynamics(model), m_linkId(linkId), m_point(point) {}

void CartesianVelConstraint::computeVelocity(const Eigen::VectorXd& q, const Eigen::VectorXd& dq, Eigen::VectorXd& v) {
  _QZV_ASSERT(m_dynamics != nullptr, "m_dynamics != nullptr");
  QzvFrame T;
  // The order matters: the kinematics are updated for q before the link's frame and Jacobian are
  // read. T * m_point turns the point from link coordinates into those of the frame T maps to, and
  // a failure skips the remaining calls.
  if (m_dynamics->updateKinematicsOnly(q) != QZV_OK || m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK ||
      m_dynamics->getJacobian(m_linkId, T * m_point, m_jacobian) != QZV_OK) {
    // As for the torques: no usable velocity, no feasible speed here.
    _QZV_ERROR(QZV_FAULT, "Cartesian velocity constraint: link {} cannot be evaluated at this path point", m_linkId);
    v = Eigen::VectorXd::Constant(6, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  if (m_jacobian.cols() == dq.size()) {
    v = m_jacobian * dq;
  } else {
    v.setZero(6);
  }
}

// ---- Generator ---------------------------------------------------------------------------

TimeOptimalTrajectoryGenerator::~TimeOptimalTrajectoryGenerator() {
  for (LinearJntSegment* s : m_jntSegments) delete s;
}

void TimeOptimalTrajectoryGenerator::setNumOfGrids(unsigned int n) {
  // Values of 9 or less are ignored without an error, and the earlier grid count stays.
  if (n > 9) m_numGrids = n;
}

// Drops the constraints and the timed result but keeps the robot model and the grid count, so new
// constraints can be added without calling useDynamics again.
void TimeOptimalTrajectoryGenerator::reset() {
  m_velConstraint.reset();
  m_accConstraint.reset();
  m_trqConstraint.reset();
  m_cartConstraints.clear();
  m_jntSegments.clear();  // the zone form has already deleted its pieces
  m_algorithm.reset();
  m_parametrizer.reset();
  m_ready = false;
  m_trajTime = 0.0;
  m_totalDuration = 0.0;
}

// Builds a separate model from the caller's robot data, tool and TCP index. The many evaluations
// along the path then update this model's state and not the state of the one passed in.
QzvSt TimeOptimalTrajectoryGenerator::useDynamics(QzvDynamicsBase* model) {
  if (!model) return _QZV_ERROR(QZV_FAULT, "dynamic pointer did not initialize");
  std::unique_ptr<QzvDynamicsBase> own;
  if (model->m_robotData.dynamics == "rbdl") {
    own = std::make_unique<RbdlDynamics>();
  } else {
    own = std::make_unique<RigidBodyDyn>();
  }
  QzvSt st = own->init(model->m_robotData);
  if (st == QZV_OK && model->m_tool) st = own->addTool(model->m_tool);
  if (st == QZV_OK && model->m_tool) st = own->setTcpIndex(model->m_tcpIndex);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot build the time-optimal generator's own robot model");
  // Replaced only after every setup step has succeeded, so a failure leaves the earlier model and
  // the constraints on it usable. The assignment destroys the old model, whose raw pointers the
  // constraints still hold until they are redirected below.
  m_dynamics = std::move(own);
  // Constraints built on an earlier model now point at the new one.
  if (m_trqConstraint) m_trqConstraint->m_dynamics = m_dynamics.get();
  for (auto& c : m_cartConstraints) c->m_dynamics = m_dynamics.get();
  return QZV_OK;
}

QzvSt TimeOptimalTrajectoryGenerator::addJntVelConstraint(const Eigen::VectorXd& vMin, const Eigen::VectorXd& vMax) {
  // One joint out of range rejects the whole vector. A lower bound may be zero, while an upper
  // bound has to reach at least 1e-9. The acceleration and torque limits follow the same rule.
  if ((vMin.array() > 1e-9).any()) return _QZV_ERROR(QZV_FAULT, "minimum velocity should be negative");
  if ((vMax.array() < 1e-9).any()) return _QZV_ERROR(QZV_FAULT, "maximum velocity should be positive");
  // A second call replaces the earlier limits, as it does for acceleration and torque.
  m_velConstraint = std::make_shared<topp::LinearJointVelocity>(vMin, vMax);
  return QZV_OK;
}

QzvSt TimeOptimalTrajectoryGenerator::addJntAccConstraint(const Eigen::VectorXd& aMin, const Eigen::VectorXd& aMax) {
  if ((aMin.array() > 1e-9).any()) return _QZV_ERROR(QZV_FAULT, "minimum acceleration should be negative");
  if ((aMax.array() < 1e-9).any()) return _QZV_ERROR(QZV_FAULT, "maximum acceleration should be positive");
  m_accConstraint = std::make_shared<topp::LinearJointAcceleration>(aMin, aMax);
  m_accConstraint->discretizationType(topp::DiscretizationType::Interpolation);
  return QZV_OK;
}

QzvSt TimeOptimalTrajectoryGenerator::addJntTrqConstraint(const Eigen::VectorXd& tMin, const Eigen::VectorXd& tMax,
                                                          const Eigen::VectorXd& friction) {
  if ((tMin.array() > 1e-9).any()) return _QZV_ERROR(QZV_FAULT, "minimum torque should be negative");
  if ((tMax.array() < 1e-9).any()) return _QZV_ERROR(QZV_FAULT, "maximum torque should be positive");
  if (!m_dynamics) return _QZV_ERROR(QZV_FAULT, "please specify manipulator dynamics");
  m_trqConstraint = std::make_shared<JointTorqueConstraint>(m_dynamics.get(), friction, tMin, tMax, 1.0);
  return QZV_OK;
}

QzvSt TimeOptimalTrajectoryGenerator::addCartVelConstraint(int linkId, const Eigen::Vector3d& point,
                                                           const Eigen::MatrixXd& S, double limit) {
  if (limit < 1e-9) return _QZV_ERROR(QZV_FAULT, "velocity magnitude should be positive");
  if (!m_dynamics) return _QZV_ERROR(QZV_FAULT, "please specify manipulator dynamics");
  // Cartesian limits add up instead: each call appends another one, so several links or points can
  // be limited at once.
  m_cartConstraints.push_back(std::make_shared<CartesianVelConstraint>(m_dynamics.get(), linkId, point, S, limit));
  return QZV_OK;
}

QzvSt TimeOptimalTrajectoryGenerator::computeTrajectory(std::vector<Eigen::VectorXd>& wayPts,
                                                        const topp::Cancellation& cancel) {
  if (wayPts.size() < 2) return _QZV_ERROR(QZV_FAULT, "At least two waypoints should be specified");
  auto path = std::make_shared<CubicBezierPathArcLength>();
  QzvSt st = path->initialize(wayPts);
  if (st != QZV_OK) return _QZV_ERROR(st);
  topp::LinearConstraintPtrs constraints;
  for (const auto& c : m_cartConstraints) constraints.push_back(c);
  if (m_velConstraint) constraints.push_back(m_velConstraint);
  if (m_accConstraint) constraints.push_back(m_accConstraint);
  if (m_trqConstraint) constraints.push_back(m_trqConstraint);
  _QzvInfoHandler("constraints size:{}", constraints.size());
  if (constraints.empty()) return _QZV_ERROR(QZV_FAULT, "please specify at least one constraint");
  // Sets one scheme for all kinds of constraint, including the velocity and Cartesian ones, which
  // did not choose it when they were added.
  for (auto& c : constraints) c->discretizationType(topp::DiscretizationType::Interpolation);
  auto algorithm = std::make_shared<topp::ReachabilityAnalysis>(constraints, path);
  algorithm->setN(static_cast<int>(m_numGrids));
  m_algorithm = algorithm;
  // The two zeros are the path speeds at the start and the end: the motion begins and ends at
  // rest.
  const topp::ReturnCode rc = algorithm->computePathParametrization(0.0, 0.0, cancel);
  if (rc == topp::ReturnCode::ERR_CANCELLED) return QZV_FAULT;  // asked to end: the caller knows why
  if (rc != topp::ReturnCode::OK)
    return _QZV_ERROR(QZV_FAULT, "computeTrajectory failed, return code:{}", static_cast<int>(rc));
  const auto& data = algorithm->getParameterizationData();
  auto param = std::make_shared<topp::ConstAccel>(path, data.gridpoints, data.parametrization);
  if (!param->validate()) return _QZV_ERROR(QZV_FAULT, "computeTrajectory failed, the path cannot be timed");
  m_parametrizer = param;
  m_algorithm.reset();  // its per-grid-point data is not sampled (the parametrizer holds what is)
  m_totalDuration = m_parametrizer->pathInterval().second;
  m_trajTime = 0.0;
  // Matches the start at rest, so the first difference quotient in step does not use a velocity
  // left from an earlier trajectory.
  m_prevVel = Eigen::VectorXd::Zero(wayPts.front().size());
  // Set last, once everything step needs is in place. After a failed call, an earlier trajectory
  // and its ready flag are still there.
  m_ready = true;
  _QzvInfoHandler("m_totalDuration:{}", m_totalDuration);
  return QZV_OK;
}

QzvSt TimeOptimalTrajectoryGenerator::computeTrajectory(std::vector<Eigen::VectorXd>& wayPts,
                                                        const std::vector<ZoneLevel>& zones,
                                                        const topp::Cancellation& cancel) {
  for (LinearJntSegment* s : m_jntSegments) delete s;
  m_jntSegments.clear();
  m_sampledWayPts.clear();
  // n waypoints give n - 1 straight pieces, so 4 points make 3. Writing i + 1 < size avoids the
  // unsigned wrap that size - 1 would have on an empty list.
  for (std::size_t i = 0; i + 1 < wayPts.size(); ++i) m_jntSegments.push_back(new LinearJntSegment(wayPts[i], wayPts[i + 1]));
  TransitionCreater creater(m_dynamics.get());
  std::vector<SegmentBase*> pieces(m_jntSegments.begin(), m_jntSegments.end());
  // The status is held back until the clean-up below is done, so that the pieces are freed on
  // failure too.
  const QzvSt st = creater.computeSampledWayPts(pieces, zones, 0.1, &m_sampledWayPts);
  // The pieces and the corner transitions built for the sampling are not needed any more.
  for (LinearJntSegment*& s : m_jntSegments) {
    delete s;
    // The list keeps its entries, and the destructor and the next call delete them again; on null
    // that has no effect.
    s = nullptr;
  }
  for (TransitionJntSegment* t : creater.jntTransitions) delete t;
  creater.jntTransitions.clear();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return computeTrajectory(m_sampledWayPts, cancel);
}

QzvSt TimeOptimalTrajectoryGenerator::step(Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                                           double scale) {
  if (!m_ready) return _QZV_ERROR(QZV_FAULT, "trajectory not ready");
  if (!pos || !vel || !acc) return _QZV_ERROR(QZV_FAULT, "output pointer did not initialize");
  // The small margins let through rounding errors around 0 and 1.
  if (scale < -1e-9 || scale > 1.000000001)
    return _QZV_ERROR(QZV_FAULT, "velocity scaling factor should be in range of 0 ~ 1");
  // The first call starts right at the requested scale, without a ramp. Later changes are limited
  // to a rate of 2 and an acceleration of 20, so going from 1 to 0 takes about 0.6 in time, or
  // some 600 calls.
  if (!m_scaleFilter.isInitialized()) m_scaleFilter.init(scale, 0.0, 0.001);
  double f;
  const QzvSt st = m_scaleFilter.run(scale, 0.0, 2.0, 20.0, &f);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The scale stretches time: at f = 0.5, 1000 calls advance the trajectory by 0.5. The time stops
  // just short of the end, so further calls keep returning the final point with QZV_OK, and the
  // outer max keeps it from going below zero.
  m_trajTime = std::max(std::min(m_trajTime + 0.001 * f, m_totalDuration - 1e-9), 0.0);
  m_parametrizer->evalInto(m_trajTime, 0, *pos);
  // The sampled velocity is per unit of trajectory time. Multiplying by f turns it into the
  // velocity in real time, and the difference quotient taken from it also contains the effect of a
  // changing scale.
  m_parametrizer->evalInto(m_trajTime, 1, *vel);
  *vel *= f;
  *acc = (*vel - m_prevVel) / 0.001;
  // Has to follow the acceleration, which still needs the value of the previous call.
  m_prevVel = *vel;
  return QZV_OK;
}

}  // namespace qzv

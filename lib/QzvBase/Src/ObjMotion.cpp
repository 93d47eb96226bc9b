#include "ObjMotion.h"

#include <cmath>
#include <random>

#include <Eigen/Geometry>

namespace qzv {

namespace {

// Uniform pseudo-random integer over 0 ... 32767, one generator per thread.
int rand15() {
  thread_local std::minstd_rand gen(12345u);
  return static_cast<int>(gen() % 32768u);
}

double rotationAngle(const Eigen::Matrix3d& R) { return Eigen::AngleAxisd(R).angle(); }

constexpr double k_oneDegree = 0.017453292519943295;

}  // namespace

void ObjMotionBase::init(double vel, double velNoise, double wVel, double wVelNoise) {
  m_vel = vel;
  m_velNoise = velNoise;
  m_wVel = wVel;
  m_wVelNoise = wVelNoise;
  m_pose.clear();
  m_goal.clear();
}

void ObjMotionBase::noisyLinearStep(double dt) {
  Eigen::Vector3d d = m_goal.m_pos - m_pose.m_pos;
  const double n2 = d.squaredNorm();
  if (n2 > 0.0) d /= std::sqrt(n2);
  const double s = (static_cast<double>(rand15()) / 32767.0 - 0.5) * 2.0 * m_velNoise + m_vel;
  m_pose.m_pos += s * dt * d;
}

QzvSt ObjMotionPTP::step(double dt) {
  const bool movePos = m_goal.m_pos.norm() > m_pose.m_pos.norm();
  const double thetaC = rotationAngle(m_pose.m_rot);
  const Eigen::AngleAxisd goal(m_goal.m_rot);
  const bool moveRot = std::abs(goal.angle()) > std::abs(thetaC);
  if (movePos) noisyLinearStep(dt);
  if (moveRot) {
    m_pose.m_rot = Eigen::AngleAxisd(dt * m_wVel, goal.axis()).toRotationMatrix() * m_pose.m_rot;
  }
  return QZV_OK;
}

QzvSt ObjMotionTcp::step(double /*dt*/) {
  m_pose = m_tcpPose * m_offset;
  return QZV_OK;
}

QzvSt ObjMotionShuttle::step(double dt) {
  const double W = (m_pose.m_pos - m_start.m_pos).norm();
  const double X = (m_goal.m_pos - m_start.m_pos).norm();
  const double theta1 = rotationAngle(m_start.m_rot.transpose() * m_pose.m_rot);
  const double theta2 = rotationAngle(m_start.m_rot.transpose() * m_goal.m_rot);
  const double e = std::abs(theta1) - std::abs(theta2);
  if (e > -k_oneDegree && W >= X) {
    if (m_switched) {
      std::swap(m_goal, m_start);
    } else {
      m_start = m_endPose1;
      m_goal = m_endPose2;
      m_switched = true;
    }
  } else if (W < X) {
    noisyLinearStep(dt);
  }
  if (e <= -k_oneDegree) {
    const Eigen::AngleAxisd rel(m_pose.m_rot.transpose() * m_goal.m_rot);
    m_pose.m_rot = m_pose.m_rot * Eigen::AngleAxisd(dt * m_wVel, rel.axis()).toRotationMatrix();
  }
  return QZV_OK;
}

}  // namespace qzv

#pragma once
// Motion models of simulated scene objects. All poses are relative to the
// object's start frame, so every model starts at the identity.
//   ObjMotionPTP      moves to a goal pose with a noisy linear speed and a
//                     constant angular speed, then rests;
//   ObjMotionTcp      follows the tool centre point at a fixed offset;
//   ObjMotionShuttle  travels back and forth between two end poses.
#include <cstdint>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

class ObjMotionBase {
public:
  ObjMotionBase() = default;
  virtual ~ObjMotionBase() = default;

  // Stores the speeds (argument order differs from the field order) and
  // resets the current and goal poses to the identity.
  void init(double vel, double velNoise, double wVel, double wVelNoise);
  // Advances the model by dt seconds.
  virtual QzvSt step(double dt) = 0;

  std::int32_t m_type = 0;  // index into ObjMotionTypeName
  QzvFrame m_pose;          // current pose relative to the start frame
  QzvFrame m_goal;          // pose the object is heading for
  double m_vel = 0.0;       // nominal linear speed, m/s
  double m_wVel = 0.0;      // angular speed, rad/s
  double m_velNoise = 0.0;  // half-width of the uniform linear speed noise, m/s
  double m_wVelNoise = 0.0; // kept; no model uses it

protected:
  // Moves the current position by one noisy step of dt towards the goal position.
  void noisyLinearStep(double dt);
};

class ObjMotionPTP : public ObjMotionBase {
public:
  ObjMotionPTP() { m_type = 1; }
  QzvSt step(double dt) override;
};

class ObjMotionTcp : public ObjMotionBase {
public:
  ObjMotionTcp() { m_type = 2; }
  // m_pose = m_tcpPose * m_offset; dt is not used.
  QzvSt step(double dt) override;

  QzvFrame m_offset;   // object pose relative to the tool centre point
  QzvFrame m_tcpPose;  // current tool-centre-point pose, kept up to date by the owner
};

class ObjMotionShuttle : public ObjMotionBase {
public:
  ObjMotionShuttle() { m_type = 3; }
  QzvSt step(double dt) override;

  QzvFrame m_start;      // pose the current leg started from
  QzvFrame m_endPose1;
  QzvFrame m_endPose2;
  bool m_switched = false;  // false until end pose 1 has been reached
};

}  // namespace qzv

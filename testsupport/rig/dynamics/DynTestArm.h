#pragma once
// The test arm (TestArmData.h) for the robot model tests: its robot model on either
// engine, a tool, and the same arm as an orocos-KDL chain built independently from
// the link records.
#include <kdl/chain.hpp>
#include <memory>
#include <string>

#include "QzvDynamicsBase.h"
#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"
#include "TestArmData.h"

namespace qzv::test {

/// A tool on the flange with non-identity mount and TCP frames.
inline QzvDeviceParams toolParams(const std::string& name, double mass) {
  QzvDeviceParams t;
  t.m_toolName = name;
  t.m_linkName = "flange";
  t.m_mass = mass;
  t.m_centerOfMass = Eigen::Vector3d(0.01, -0.02, 0.06);
  t.m_inertia << 0.004, 0.0002, -0.0001, 0.0002, 0.003, 0.0003, -0.0001, 0.0003, 0.002;
  t.m_poseInLink = frame(Eigen::Vector3d(0.0, 0.02, 0.01), rpy(0.3, -0.2, 0.5));
  t.m_tcps.push_back(frame(Eigen::Vector3d(0.0, 0.0, 0.15), rpy(0.0, 0.4, 0.0)));
  t.m_tcps.push_back(frame(Eigen::Vector3d(0.05, 0.0, 0.1), Eigen::Matrix3d::Identity()));
  return t;
}

inline std::unique_ptr<QzvDynamicsBase> makeModel(const std::string& engine) {
  if (engine == "rbdl") return std::make_unique<RbdlDynamics>();
  return std::make_unique<RigidBodyDyn>();
}

inline KDL::Frame kdlFrame(const QzvFrame& f) {
  const auto& R = f.m_rot;
  return KDL::Frame(KDL::Rotation(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0), R(2, 1), R(2, 2)),
                    KDL::Vector(f.m_pos.x(), f.m_pos.y(), f.m_pos.z()));
}

/// The serial chain of the records: fixed base pose, then per link a fixed placement
/// and a joint segment with the link's inertia; a last fixed segment ends at tip
/// (given in the end link's frame). endMass etc. replace the end link's mass properties.
inline KDL::Chain kdlChain(const QzvRobotData& d, const QzvFrame& tip) {
  KDL::Chain c;
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(d.links[0].poseInParent)));
  for (size_t i = 1; i < d.links.size(); ++i) {
    const auto& l = d.links[i];
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(l.poseInParent)));
    const auto& I = l.inertia;
    KDL::RigidBodyInertia rbi(l.mass, KDL::Vector(l.centerOfMass.x(), l.centerOfMass.y(), l.centerOfMass.z()),
                              KDL::RotationalInertia(I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)));
    const KDL::Joint::JointType types[] = {KDL::Joint::RotX, KDL::Joint::RotY, KDL::Joint::RotZ,
                                           KDL::Joint::TransX, KDL::Joint::TransY, KDL::Joint::TransZ};
    c.addSegment(KDL::Segment(KDL::Joint(types[l.jointType]), KDL::Frame::Identity(), rbi));
  }
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), kdlFrame(tip)));
  return c;
}

}  // namespace qzv::test

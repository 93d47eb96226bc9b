#pragma once
// A pinhole camera moving through a static scene, for closed-loop tests of the
// visual-servo laws: the camera is moved by its own twist (camera frame) or by a
// world-frame twist, and projects world points to pixels independently of the
// code under test.
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "CameraIntrParams.h"
#include "QzvFrame.h"
#include "QzvObjState.h"

namespace qzv::test {

inline CameraIntrParams testIntrinsics() {
  CameraIntrParams c;
  c.width = 640;
  c.height = 480;
  c.fx = 600.0f;
  c.fy = 600.0f;
  c.cx = 320.0f;
  c.cy = 240.0f;
  return c;
}

struct SimCamera {
  CameraIntrParams intr = testIntrinsics();
  QzvFrame pose;  // camera in the world

  // Camera-frame point of a world point.
  Eigen::Vector3d toCam(const Eigen::Vector3d& pw) const { return pose.m_rot.transpose() * (pw - pose.m_pos); }
  Eigen::Vector2d project(const Eigen::Vector3d& pw) const {
    const Eigen::Vector3d pc = toCam(pw);
    return Eigen::Vector2d(intr.fx * pc.x() / pc.z() + intr.cx, intr.fy * pc.y() / pc.z() + intr.cy);
  }
  // One step under a twist in the camera's own frame (linear part first).
  void moveBody(const Vector6d& v, double dt) {
    pose.m_pos += pose.m_rot * v.head<3>() * dt;
    const Eigen::Vector3d w = v.tail<3>() * dt;
    if (w.norm() > 0.0) pose.m_rot = pose.m_rot * Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix();
  }
  // One step under a twist in the world frame.
  void moveWorld(const Vector6d& v, double dt) {
    pose.m_pos += v.head<3>() * dt;
    const Eigen::Vector3d w = v.tail<3>() * dt;
    if (w.norm() > 0.0) pose.m_rot = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix() * pose.m_rot;
  }
  // Detection record of the world points: key points and their camera-frame positions.
  QzvObjState detect(const std::vector<Eigen::Vector3d>& world, double stamp) const {
    QzvObjState s;
    s.m_detectedTime = stamp;
    QzvObjMetaData m;
    for (const auto& p : world) {
      m.m_kpts.push_back(project(p));
      m.m_kptsPos.push_back(toCam(p));
    }
    s.m_objMetaData.push_back(m);
    return s;
  }
};

// Camera looking along world +z from (x, y, 0) with a small rotation.
inline QzvFrame cameraPose(const Eigen::Vector3d& pos, const Eigen::Vector3d& rotVec) {
  QzvFrame f;
  f.m_pos = pos;
  f.setAxisAngleRotation(rotVec);
  return f;
}

// Numerical interaction matrix of world points seen by a camera at the origin:
// column k is the change of their normalised coordinates per unit of camera
// twist component k (camera frame), by central differences.
inline Eigen::MatrixXd numericalPointJacobian(const std::vector<Eigen::Vector3d>& world) {
  const double h = 1e-6;
  Eigen::MatrixXd j(2 * world.size(), 6);
  for (int k = 0; k < 6; ++k) {
    Vector6d v = Vector6d::Zero();
    v(k) = 1.0;
    SimCamera plus, minus;
    plus.moveBody(v, h);
    minus.moveBody(v, -h);
    for (size_t i = 0; i < world.size(); ++i) {
      const Eigen::Vector3d a = plus.toCam(world[i]), b = minus.toCam(world[i]);
      j.block<2, 1>(2 * i, k) = (a.head<2>() / a.z() - b.head<2>() / b.z()) / (2 * h);
    }
  }
  return j;
}

}  // namespace qzv::test

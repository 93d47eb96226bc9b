#pragma once
// What the visual servo laws' tests feed them: the pixels of world points on
// the simulated camera, detection records built from pixels or a pose, and a
// closed loop of a law and the camera.
#include <gtest/gtest.h>

#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvObjState.h"
#include "SimCamera.h"

namespace qzv::vstest {

inline std::vector<Eigen::Vector2d> pixelsOf(const test::SimCamera& cam, const std::vector<Eigen::Vector3d>& world) {
  std::vector<Eigen::Vector2d> px;
  for (const auto& p : world) px.push_back(cam.project(p));
  return px;
}

// A detection at stamp of one object with the key points px.
inline QzvObjState keyPointDetection(const std::vector<Eigen::Vector2d>& px, double stamp = 1.0) {
  QzvObjState s;
  s.m_detectedTime = stamp;
  QzvObjMetaData m;
  m.m_kpts = px;
  s.m_objMetaData.push_back(m);
  return s;
}

// A detection at stamp of one object at pose.
inline QzvObjState poseDetection(const QzvFrame& pose, double stamp) {
  QzvObjState s;
  s.m_detectedTime = stamp;
  QzvObjMetaData m;
  m.m_objPose = pose;
  s.m_objMetaData.push_back(m);
  return s;
}

// Runs the law on the simulated camera at 1 kHz for `seconds`, with the
// detection detect(t) every 33 ms; returns err() at the start and at each whole
// second.
template <typename Law, typename Detect, typename Err>
std::vector<double> closedLoop(Law& law, test::SimCamera& cam, int seconds, Detect detect, Err err) {
  std::vector<double> history{err()};
  Vector6d v = Vector6d::Zero();
  for (int k = 1; k <= seconds * 1000; ++k) {
    if (k % 33 == 1) {
      EXPECT_EQ(law.detectUpdate(detect(k * 0.001)), QZV_OK);
    }
    EXPECT_EQ(law.observerUpdate(v), QZV_OK);
    EXPECT_EQ(law.computeTargetVel(v), QZV_OK);
    cam.moveBody(v, 0.001);
    if (k % 1000 == 0) history.push_back(err());
  }
  return history;
}

// A closed loop's error history from the start pose at start: smaller every
// second, below `last` at the end and at least halved within four seconds.
inline void expectDecays(const std::vector<double>& h, double last, const Eigen::Vector3d& start) {
  for (size_t i = 1; i < h.size(); ++i) EXPECT_LT(h[i], h[i - 1]) << i << " s, start " << start.transpose();
  EXPECT_LT(h.back(), last) << start.transpose();
  ASSERT_GT(h.size(), 4u);
  EXPECT_LT(h[4], 0.5 * h[0]) << start.transpose();
}

}  // namespace qzv::vstest

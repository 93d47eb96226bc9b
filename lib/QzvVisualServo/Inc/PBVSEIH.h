#pragma once
// Position-based laws for a camera carried by the robot (the control point is
// the camera). PBVSEIH takes object poses in the camera frame, moves them into
// the world frame with the camera pose it holds and filters them like the
// tracking law; its gains act along the control point's axes and its integral
// action has per-axis gains. PNPVS computes the object pose itself from the
// detected key points and the object's 3-D points (P3P), and the commanded pose
// from a target set of key points.
#include <vector>

#include "P3PSolver.h"
#include "VisualTrack.h"

namespace qzv {

class PBVSEIH : public VisualTrack {
public:
  // Position integral gains along the control point's x, y, z axes.
  static inline const Eigen::Vector3d k_velKi{5.0, 5.0, 0.0};
  // Orientation integral gains.
  static inline const Eigen::Vector3d k_wVelKi{0.0, 0.0, 0.0};

  QzvSt detectUpdate(const QzvObjState& objState) override;
  void reset() override;
  QzvSt computeTargetVel(const QzvFrame& ctrlPose, Vector6d& vel) override;
  // Refreshes the camera pose, then the tracking law's reach test.
  bool reachTargetCheck(const QzvFrame& ctrlPose) override;

  QzvFrame m_camPose;  // world frame
  bool m_isCamPoseSet = false;

protected:
  // Takes in one object pose seen in the camera frame.
  QzvSt detectCamPose(double stamp, const QzvFrame& objInCam);
};

class PNPVS : public PBVSEIH {
public:
  PNPVS();
  QzvSt detectUpdate(const QzvObjState& objState) override;
  // Target key points (pixels) and the object's points (object frame, m):
  // solves the commanded pose and keeps both sets.
  QzvSt setTarget(const std::vector<Eigen::Vector2d>& keyPts, const std::vector<Eigen::Vector3d>& objPts);
  QzvSt computeFeaturePts(const std::vector<Eigen::Vector2d>& keyPts, FeaturePoints* out) const;

  FeaturePoints m_targetFeaturePts;
  std::vector<Eigen::Vector3d> m_objPts;

private:
  FeaturePoints m_detPts;
};

}  // namespace qzv

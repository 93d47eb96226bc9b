#pragma once
// Pose of a known object in the camera frame from the pixels of at least four of
// its points: Gao's perspective-three-point solution (a quartic in the distance
// ratio of the first and third point, solved through the eigenvalues of its
// companion matrix) gives up to four candidates from the first three points; the
// fourth point picks the one with the smallest reprojection error. Fixed-size
// work only; nothing is allocated.
#include <array>
#include <vector>

#include <Eigen/Core>

#include "CameraIntrParams.h"
#include "QzvFrame.h"
#include "VisualServoTypes.h"

namespace qzv {

class P3PSolver {
public:
  // Each candidate holds, column by column, the first three object points in the camera frame.
  struct Candidates {
    std::array<Eigen::Matrix3d, 4> m;
    int count = 0;
  };

  explicit P3PSolver(const CameraIntrParams& cam);
  virtual ~P3PSolver() = default;

  // Pose mapping object into camera coordinates; false (pose untouched) when
  // fewer than four points, unequal counts, coplanar object points (with the
  // test on), coplanar bearings or no admissible root.
  bool calc(const FeaturePoints& featurePts, const std::vector<Eigen::Vector3d>& objPts, QzvFrame& pose,
            bool checkCoplanar);
  // True when the first four object points are not coplanar (planes
  // (O0, O1, O2) and (O0, O1, O3) differ by at least arccos 0.99).
  bool coplanarCheck(const std::vector<Eigen::Vector3d>& objPts) const;
  bool preCalc(const std::array<Eigen::Vector2d, 4>& pixels, const std::vector<Eigen::Vector3d>& objPts,
               Candidates& candidates) const;
  // Writes the candidate whose reprojection of the fourth point is closest;
  // false (pose untouched) when no candidate gives a finite error.
  bool verify(const Candidates& candidates, const std::vector<Eigen::Vector3d>& objPts,
              const std::array<Eigen::Vector2d, 4>& pixels, QzvFrame& pose) const;
  void transObjToCam(Eigen::Matrix3d cand, const std::vector<Eigen::Vector3d>& objPts, QzvFrame& pose) const;

private:
  CameraIntrParams m_cam;
};

}  // namespace qzv

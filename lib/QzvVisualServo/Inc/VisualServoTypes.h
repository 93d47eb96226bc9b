#pragma once
// Types shared by the visual-servo laws. Every per-cycle vector and matrix has a
// fixed maximum size (k_vsMaxFeatures image features), so the laws' cycle
// operations never touch the heap; a law refuses a goal or a detection with
// more features than that.
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"

namespace qzv {

// Most point or line features one law works on.
inline constexpr int k_vsMaxFeatures = 8;
// Rows of an interaction matrix: two per feature.
inline constexpr int k_vsMaxRows = 2 * k_vsMaxFeatures;
// Cycle time of the laws (s).
inline constexpr double k_vsCycleTime = 0.001;

using Vector6i = Eigen::Matrix<int, 6, 1>;
// Interaction matrix: two rows per feature, one column per velocity component.
using VsInteractMat = Eigen::Matrix<double, Eigen::Dynamic, 6, 0, k_vsMaxRows, 6>;
// Pseudo-inverse of an interaction matrix.
using VsInteractInv = Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, k_vsMaxRows>;
// Stacked feature values (two per feature).
using VsFeatVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, k_vsMaxRows, 1>;
// One value per feature (depths).
using VsPerFeatVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, k_vsMaxFeatures, 1>;
// Image points as columns.
using VsPts2 = Eigen::Matrix<double, 2, Eigen::Dynamic, 0, 2, k_vsMaxFeatures>;

// One feature point: pixels, normalised image point, 3-D position reported with
// the detection (camera frame, m). All zero when default-constructed.
struct FeaturePoint {
  Eigen::Vector2d imgPt = Eigen::Vector2d::Zero();
  Eigen::Vector2d normPt = Eigen::Vector2d::Zero();
  Eigen::Vector3d pos = Eigen::Vector3d::Zero();
};
using FeaturePoints = std::vector<FeaturePoint>;

// A straight line x cos(theta) + y sin(theta) = rho in normalised image
// coordinates; plane (A, B, C, D) through it in the camera frame (goal lines only).
struct FeatureLine {
  double theta = 0.0;
  double rho = 0.0;
  Eigen::Vector4d plane = Eigen::Vector4d::Zero();
};
using FeatureLines = std::vector<FeatureLine>;

}  // namespace qzv

#pragma once
// Helpers of the image-based laws: the depth observer of the point features, the
// quadrilateral measures of four image points, the image boundary margin, the
// forward prediction of line parameters and the feature filter of the point law.
#include <Eigen/Core>

#include "CameraIntrParams.h"
#include "KalmanFilterBase.h"
#include "QzvStatus.h"
#include "VisualServoTypes.h"

namespace qzv {

// Estimates the inverse depth of every feature point from its image motion and
// the known camera velocity (states (x^, y^, rho^) per point, one 1 ms step per
// run). Depths stay within [0.15, 1] m.
class IBVSPtsDepthObv {
public:
  virtual ~IBVSPtsDepthObv() = default;

  // One state per point from its normalised point and initial depth; the two
  // counts must agree (assertion).
  QzvSt init(const CameraIntrParams& cam, const FeaturePoints& actImgPts, const VsPerFeatVec& initDepth);
  // One observer step with the current points (same order and number as the
  // states) and the camera velocity; writes the depths.
  QzvSt run(const FeaturePoints& pts, const Vector6d& camVel, VsPerFeatVec& depth);
  // Not started, no states.
  void clear();

  bool m_isInit = false;
  Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, k_vsMaxFeatures> m_states;
  VsPerFeatVec m_initDepth;
  double m_fx = 0.0;
  double m_fy = 0.0;
};

// Side ratios and directions of the quadrilateral P0..P3 (the first four points)
// and its winding: the measure of perspective distortion.
struct imgPtsQuad {
  // Points as columns; fewer than four leave it invalid (QZV_OK).
  QzvSt calc(const VsPts2& pts, bool withWinding);
  // Angular velocity about the camera's x and y axes that turns this quad's side ratios towards
  // those of `goal`, with gain kh on the horizontal ratio and kv on the vertical one; zero when
  // this quad is invalid.
  Eigen::Vector2d ratioAngularVel(const imgPtsQuad& goal, double kh, double kv) const;

  double m_hRatio = 0.0;  // |P1 - P0| / |P2 - P3|
  double m_vRatio = 0.0;  // |P2 - P1| / |P3 - P0|
  Eigen::Vector2d m_hDir = Eigen::Vector2d::Zero();
  Eigen::Vector2d m_vDir = Eigen::Vector2d::Zero();
  bool m_isValid = false;
  bool m_isClockwise = false;  // on the screen (v down)
};

// Backs the camera away along its optical axis when a point comes within the
// margin (a fraction of the image size) of the image border.
class IBVSImgBoundaryConstraint {
public:
  virtual ~IBVSImgBoundaryConstraint() = default;
  // Every goal point must keep more than the margin from each border.
  QzvSt init(const CameraIntrParams& cam, double buffer, const FeaturePoints& goalPts);
  // Lowers vc.z when a point is inside the margin.
  QzvSt run(const FeaturePoints& pts, Vector6d& vc);

  double m_buffer = 0.0;
  int m_imgWidth = 0;
  int m_imgHeight = 0;
};

// Smooths feature parameters at each detection (0.7 new, 0.3 old) and
// extrapolates them between detections by one 1 ms step of L v.
struct IBVSForwardPrediction {
  QzvSt update(const VsFeatVec& features);
  QzvSt predict(const VsInteractMat& L, const Vector6d& camVel);
  bool getFeatures(VsFeatVec& out) const;

  bool m_isInit = false;
  VsFeatVec m_features;
};

// Feature filter of the point law: state (x, x', y, y') per point. The process
// noise of the rates grows with the camera's linear speed, the measurement
// noise with the drift of the prediction since the last correction.
class IBVSKF : public KalmanFilterBase {
public:
  KfMat adaptQ(const MatRef& B, const VecRef& u) override;
  KfMat adaptR() override;
};

}  // namespace qzv

#pragma once
// Image-based visual servoing on point features, partitioned: the rotation about
// the optical axis from the angle of the goal's longest neighbouring pair, the
// motion along it from the polygon area, the rotations about the image axes from
// the perspective distortion of the first four points, and the two remaining
// translations from the pseudo-inverse of the mean interaction matrix. Between
// detections a Kalman filter predicts the points from the camera velocity and a
// nonlinear observer estimates their depths.
//
// At most k_vsMaxFeatures points; every cycle operation allocates nothing.
#include <Eigen/Core>

#include "IBVSAuxiliaries.h"
#include "VisualServoBase.h"

namespace qzv {

class PointIBVS : public IBVSBase {
public:
  PointIBVS();

  QzvSt detectUpdate(const QzvObjState& objState) override;
  QzvSt observerUpdate(const Vector6d& camVel) override;
  void reset() override;
  // True when every predicted point is within m_reachTol pixels of its goal.
  bool reachTargetCheck(const QzvObjState& objState) override;
  QzvSt computeTargetVel(Vector6d& vel) override;
  // 2n x 6 point interaction matrix at the depths m_estDepth.
  virtual QzvSt computeInteractionMatrix(const FeaturePoints& pts, VsInteractMat& L) const;

  // Goal points in pixels and their common depth (m).
  QzvSt setTarget(const std::vector<Eigen::Vector2d>& goalPts, double depth);

  QzvSt computeFeaturePts(const QzvObjMetaData& obj, FeaturePoints* pts) const;
  QzvSt computeTargetFeaturePts(const std::vector<Eigen::Vector2d>& goalPts);
  QzvSt KFInit(const KfVec& x0);
  QzvSt getKFPredict(FeaturePoints& pts);
  double polygonArea(const FeaturePoints& pts) const;
  QzvSt maxDisPtsIndex(const FeaturePoints& pts, Eigen::Vector2i& idx);
  double maxDisPtsAngle(const FeaturePoints& pts, const Eigen::Vector2i& idx) const;
  QzvSt calcXYAngularVel(const FeaturePoints& pts, Eigen::Vector2d& w);

  VsInteractMat m_goalInteractMat;
  FeaturePoints m_goalImgPts;
  double m_reachTol = 0.0;    // pixels
  double m_goalArea = 0.0;    // pixels^2
  double m_goalAngle = 0.0;   // rad
  Eigen::Vector2i m_maxDisIdx = Eigen::Vector2i::Zero();
  imgPtsQuad m_goalQuad;
  IBVSImgBoundaryConstraint m_imgBoundary;
  VsPerFeatVec m_estDepth;    // m
  IBVSPtsDepthObv m_depthObv;
  IBVSKF m_kf;
  double m_kfMeasNoise = 0.0;  // pixels^2

private:
  // Work areas sized at construction (no allocation in the cycle).
  FeaturePoints m_detPts;
  FeaturePoints m_predPts;
  KfVec m_kfWork;
  KfVec m_kfMeas;
  KfMat m_kfB;
  VsInteractMat m_workL;
};

}  // namespace qzv

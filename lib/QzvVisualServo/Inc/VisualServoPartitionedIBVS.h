#pragma once
// Image-based law that moves a held desired camera pose instead of commanding a
// velocity: on each detection of the object it computes a camera twist from the
// point features (depths reported with the key points) and integrates it for
// one cycle into the desired pose, which the owner tracks. It keeps the RMS
// pixel error of the features for the owner's reach test.
//
// The same (stale) detection moves the desired pose for at most
// k_maxStaleSteps cycles; after that the pose is held until a newer detection
// arrives. reset forgets the held pose, so a new run starts from the camera pose.
// At most k_vsMaxFeatures points; computeDesiredMotion allocates nothing.
#include <Eigen/Core>

#include "VisualServoBase.h"

namespace qzv {

class VisualServoPartitionedIBVS : public VisualServoBase {
public:
  static constexpr int k_maxStaleSteps = 50;

  VisualServoPartitionedIBVS();

  QzvSt detectUpdate(const QzvObjState& objState) override;
  QzvSt observerUpdate(const Vector6d& camVel) override;
  void reset() override;
  // Next desired camera pose for the detection and the current camera pose.
  virtual QzvSt computeDesiredMotion(const QzvObjState& objState, const QzvFrame& curPose, const Vector6d& unused,
                                     double stamp, QzvFrame* outPose);
  virtual QzvSt computeInteractionMatrix(const FeaturePoints& pts, VsInteractMat& L) const;

  QzvSt setDefaultDepth(double depth);
  // Goal as (u, v) pixel pairs one after the other, or as points.
  QzvSt setTarget(const Eigen::Ref<const Eigen::VectorXd>& goalFeatures, double tol);
  QzvSt setTarget(const FeaturePoints& goalPts, double tol);
  QzvSt convertFeaturePts(const Eigen::Ref<const Eigen::VectorXd>& features, FeaturePoints* out) const;
  QzvSt extractFeaturePts(const QzvObjMetaData& obj, FeaturePoints* out) const;
  // Pseudo-inverse dropping singular values up to 1e-4.
  QzvSt computeInverseMatrix(const VsInteractMat& A, VsInteractInv* Ainv) const;
  QzvSt computeInverseInteractionM_c1();
  QzvSt computeInverseInteractionM_c2();
  QzvSt computeInverseInteractionM_c3();
  QzvSt computePolygonArea(const FeaturePoints& pts, double& area) const;
  QzvSt computeReferenceAngle(const FeaturePoints& pts, double& angle) const;
  QzvSt computeMotionOpticAxis(const FeaturePoints& cur, const FeaturePoints& goal, Eigen::Vector2d& out);
  QzvSt computeNextMotion(Vector6d& vel);

  VsInteractMat m_goalInteractMat;
  double m_defaultDepth = 0.0;
  FeaturePoints m_curImgPts;
  FeaturePoints m_goalImgPts;
  double m_goalArea = 0.0;
  double m_goalRefAngle = 0.0;
  double m_featErrRms = 0.0;
  double m_convTol = 0.0;
  double m_lastDetTime = 0.0;
  QzvFrame m_desiredPose;
  VsInteractMat m_curInteractMat;
  VsInteractInv m_interactMatInv;
  int m_staleSteps = 0;  // cycles run on the detection of m_lastDetTime
};

}  // namespace qzv

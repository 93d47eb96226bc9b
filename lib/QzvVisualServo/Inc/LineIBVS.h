#pragma once
// Image-based visual servoing on straight-line features (pairs of image points).
// Each line is (theta, rho) in normalised coordinates. Partitioned like the point
// law: rotation about the optical axis from the mean angle error, motion along
// it from the gap of a parallel goal pair (or the area the lines enclose),
// rotations about the image axes from the distortion of the line intersections,
// the remaining translations from the pseudo-inverse of the goal interaction
// matrix. Between detections the line parameters are extrapolated with the
// camera velocity.
//
// At most k_vsMaxFeatures lines; every cycle operation allocates nothing.
#include <Eigen/Core>

#include "IBVSAuxiliaries.h"
#include "VisualServoBase.h"

namespace qzv {

// Two goal lines whose angles differ by at most this (5 deg) are parallel.
inline constexpr double k_paraLinesAngThres = 0.08726646259971647;

class LineIBVS : public IBVSBase {
public:
  LineIBVS();

  QzvSt detectUpdate(const QzvObjState& objState) override;
  QzvSt observerUpdate(const Vector6d& camVel) override;
  void reset() override;
  // Reached when the detected lines' mean angle and distance errors are below the tolerances.
  bool reachTargetCheck(const QzvObjState& objState) override;
  QzvSt computeTargetVel(Vector6d& vel) override;

  // Goal points in pixels (points 2i and 2i+1 span line i) and their depths (m).
  QzvSt setTarget(const std::vector<Eigen::Vector2d>& pts, const Eigen::Ref<const Eigen::VectorXd>& depth);

  QzvSt computeImgLineParams(const Eigen::Vector2d& p1, const Eigen::Vector2d& p2, Eigen::Vector2d& line) const;
  QzvSt computeCamLineParams(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, Eigen::Vector4d& plane) const;
  QzvSt computeTargetFeatureLines(const std::vector<Eigen::Vector2d>& pts, const Eigen::Ref<const Eigen::VectorXd>& depth);
  QzvSt computeFeatureLines(const QzvObjMetaData& obj, FeatureLines& lines) const;
  QzvSt getParaTargetLines();
  QzvSt computeInterVertex(const FeatureLines& lines, VsPts2& vertices) const;
  QzvSt computeInteractionMatrix(const FeatureLines& lines, VsInteractMat& L) const;
  double computeLineArea(const FeatureLines& lines, const Eigen::Vector2i& idx) const;
  QzvSt calcXYAngularVel(const FeatureLines& lines, Eigen::Vector2d& w);
  QzvSt getPredFeatureLines(FeatureLines& lines) const;
  QzvSt computeLinesErr(const FeatureLines& lines, VsFeatVec& err) const;

  VsFeatVec m_goalDepth;  // m, one per goal point
  VsInteractMat m_goalInteractMat;
  FeatureLines m_goalImgLines;
  double m_reachDistTol = 0.0;  // pixels
  double m_reachAngTol = 0.0;   // rad
  IBVSForwardPrediction m_prediction;
  imgPtsQuad m_goalQuad;
  Eigen::Vector2i m_paraIdx = Eigen::Vector2i::Zero();
  double m_goalLineArea = 0.0;

private:
  FeatureLines m_detLines;
  FeatureLines m_predLines;
};

}  // namespace qzv

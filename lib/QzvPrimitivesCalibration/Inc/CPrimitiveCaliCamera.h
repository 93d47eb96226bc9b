#pragma once
// The two camera calibration macros on CPrimitiveCaliCamBase:
// - MacroCaliInhandCamera: a camera carried on the last link; "moveCam" puts
//   the camera at 25 poses on a sphere of 0.45 m about (0.3, 0, 0) m, each
//   looking at the calibration object ("objPosition"); the result is in the
//   last link's frame, and the camera must be configured on "link7".
// - MacroCaliGlobalCamera: a camera fixed in the world; "MoveL" tilts the
//   carried calibration object by random angles (up to 0.5 rad about its X
//   axis and the world Z axis) about "rotationCenter" offset by
//   "rotationShift", "sampleNum" times; the result is in "world", and the
//   camera must have no parent link.
#include <Eigen/Core>

#include "CPrimitiveCaliCamBase.h"

namespace qzv {

class CPrimitiveCaliInHandCamera : public CPrimitiveCaliCamBase {
public:
  CPrimitiveCaliInHandCamera();
  ~CPrimitiveCaliInHandCamera() override { retireJobs(); }
  QzvSt updateInputParams() override;
  QzvSt findMovePrimitive() override;
  QzvSt generateCaliPoses(const CaliPoseInputs& in, std::vector<QzvCoordinate>* poses) const override;
  std::string getParentLinkName() const override;
  QzvSt checkParentLink() const override;
};

class CPrimitiveCaliGlobalCamera : public CPrimitiveCaliCamBase {
public:
  CPrimitiveCaliGlobalCamera();
  ~CPrimitiveCaliGlobalCamera() override { retireJobs(); }
  QzvSt updateInputParams() override;
  QzvSt findMovePrimitive() override;
  QzvSt generateCaliPoses(const CaliPoseInputs& in, std::vector<QzvCoordinate>* poses) const override;
  std::string getParentLinkName() const override;
  QzvSt checkParentLink() const override;

  /// Largest "sampleNum".
  static constexpr std::int32_t k_maxSamples = 1000;
};

}  // namespace qzv

#pragma once
// Image-based visual-servo primitives: every new detection of the object goes
// to the law, the measured camera velocity feeds the law's observer every
// cycle, and the law's camera velocity, integrated over one cycle, becomes the
// new camera (or TCP) pose and the flange goal of "PosOriControl".
// PointIBVS servos image points, DynaPointIBVS the points of an object moving
// at a known velocity (fed forward across gaps of invalid detections),
// LineIBVS image lines.
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveVisualServoBase.h"
#include "VisualServoBase.h"

namespace qzv {

class CPrimitiveIBVSBase : public CPrimitiveVisualServoBase {
public:
  static constexpr int k_predictCycles = 50;   // cycles after a detection that still command
  static constexpr double k_lostAfter = 1.0;   // s without a detection

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Integrates a camera-frame velocity over one cycle into the targets and the task goal.
  virtual QzvSt computeTargetPose(const QzvStateSet& states, const Vector6d& vel);
  /// Measured camera velocity in the camera frame.
  QzvSt computeCamVel(const QzvStateSet& states, Vector6d& vel) const;

  std::shared_ptr<VisualServoBase> m_ibvs;
  Vector6i m_motionAxisIn = Vector6i::Ones();
  std::int32_t m_predictCount = 0;

protected:
  /// Reads "motionAxis" into `m_motionAxisIn`.
  [[nodiscard]] QzvSt readMotionAxis();
  /// The gains shared by the image-based primitives, scaled by the inputs.
  Vector6d gains() const;
};

class CPrimitivePointIBVS : public CPrimitiveIBVSBase {
public:
  CPrimitivePointIBVS();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  std::vector<Eigen::Vector2d> m_targetPts;  // pixels
  double m_imgConvTol = 0.0;                 // pixels
  double m_ptsDepth = 0.0;                   // m
  double m_detectNoise = 0.0;                // pixels^2
};

class CPrimitiveDynaPointIBVS : public CPrimitivePointIBVS {
public:
  static constexpr double k_feedForwardGap = 0.5;  // s after the last valid detection

  CPrimitiveDynaPointIBVS();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  Eigen::Vector3d m_objLinVel = Eigen::Vector3d::Zero();  // m/s, world
  Eigen::Vector3d m_objAngVel = Eigen::Vector3d::Zero();  // rad/s, world
  Vector6d m_ffTwist = Vector6d::Zero();
  std::int32_t m_reverseInput = 0;
  std::int32_t m_stopInput = 0;
};

class CPrimitiveLineIBVS : public CPrimitiveIBVSBase {
public:
  static constexpr std::size_t k_maxLinePoints = 2 * k_vsMaxFeatures;  // two per line, as many lines as the law takes

  CPrimitiveLineIBVS();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  std::vector<Eigen::Vector2d> m_targetLines;  // pixels, points 2i and 2i+1 span line i
  VsFeatVec m_targetLinesDepth;                // m, one per point (room for k_maxLinePoints)
  std::int32_t m_interceptConvTol = 0;         // pixels
  double m_angleConvTol = 0.0;                 // rad
};

}  // namespace qzv

#pragma once
// Position-based visual servoing. PBVSBase is the interface of the laws that
// command the control point's velocity in the world frame from an object pose.
// VisualTrack filters the detected object pose (world frame, a camera that does
// not move with the robot) with a 12-state constant-velocity Kalman filter and
// drives the control point to m_cmdPoseInObj (a pose in the object frame) with
// proportional and integral action. Its cycle operations allocate nothing.
#include <Eigen/Core>

#include "KalmanFilterBase.h"
#include "VisualServoBase.h"

namespace qzv {

class PBVSBase : public VisualServoBase {
public:
  // Velocity command (linear m/s, angular rad/s, world frame) for the control-point pose.
  virtual QzvSt computeTargetVel(const QzvFrame& ctrlPose, Vector6d& vel) = 0;
  virtual bool reachTargetCheck(const QzvFrame& ctrlPose) = 0;

  QzvFrame m_cmdPoseInObj;
  double m_lastDetectTime = 0.0;
  QzvFrame m_lastDetectPose;
};

// Filter of the tracking law: state and measurement (x, x', y, y', z, z',
// gamma, gamma', beta, beta', alpha, alpha') of the object in the world frame;
// the measurement noise grows with the object's speed and the prediction's drift.
class VisualTrackKF : public KalmanFilterBase {
public:
  KfMat adaptR() override;
};

class VisualTrack : public PBVSBase {
public:
  // Below this orientation error the orientation integral runs (10 deg).
  static constexpr double k_wVelInteThres = 0.17453292519943295;

  QzvSt detectUpdate(const QzvObjState& objState) override;
  QzvSt observerUpdate(const Vector6d& ctrlVel) override;
  // Forgets every detection and the estimate made of them (filter, object pose and twist, integrals): the next
  // detections start the filter as in a law never run. Gains, limits and the commanded pose stay.
  void reset() override;
  QzvSt computeTargetVel(const QzvFrame& ctrlPose, Vector6d& vel) override;
  bool reachTargetCheck(const QzvFrame& ctrlPose) override;

  // Starts the filter from the first 12-element measurement.
  QzvSt KFInit(const KfVec& z);
  // Feeds the filter with a pose and its twist (world frame).
  QzvSt KFUpdate(const QzvFrame& pose, const Vector6d& twist);
  // E with w = E (gamma', beta', alpha') for Z-Y-X angles (alpha, beta, gamma).
  Eigen::Matrix3d DEulerToWVel(double alpha, double beta, double gamma) const;

  int m_trackTolLevel = 1;
  double m_detectInterval = 0.001;
  Vector6d m_velIntegral = Vector6d::Zero();
  VisualTrackKF m_kf;
  QzvFrame m_objPose;
  Vector6d m_objTwist = Vector6d::Zero();
  double m_objVel = 0.0;
  double m_objWVel = 0.0;
  double m_objVelCov = 0.0;
  double m_objWVelCov = 0.0;
  double m_detectPosCov = 0.0;
  double m_detectOriCov = 0.0;
  int m_skipCount = 3;

protected:
  // Takes in one detected object pose (world frame) with its time stamp.
  QzvSt detectPose(double stamp, const QzvFrame& pose);
  // Target pose of the control point: filtered object pose times m_cmdPoseInObj.
  QzvFrame targetPose() const;
  // Whether the law commands this cycle: a fault before it is set up; not yet (reported) while the
  // filter waits for its first detections.
  QzvSt commandDue(bool* due) const;
  // Advances the position and orientation integrals by the given steps while the errors are within
  // their ranges (each one reset otherwise) and keeps their norms within m_objVel and m_objWVel.
  void advanceIntegrals(const Eigen::Vector3d& posStep, bool posWithin, const Eigen::Vector3d& oriStep,
                        bool oriWithin);
  // Scales `v` down to the norm `limit` when it is longer.
  static void clampNorm(Eigen::Ref<Eigen::Vector3d> v, double limit);
  // The position integral runs below this position error.
  static constexpr double k_posInteThres = 0.05;  // m

private:
  KfVec m_meas;
  KfVec m_pred;
  KfMat m_zeroB = KfMat::Zero(12, 1);
  KfVec m_zeroU = KfVec::Zero(1);
};

}  // namespace qzv

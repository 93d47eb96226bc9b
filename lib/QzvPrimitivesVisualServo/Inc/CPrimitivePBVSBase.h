#pragma once
// Position-based visual-servo primitives: a control point of the robot is
// driven to a pose given relative to an object whose pose the vision computer
// keeps reporting. Every cycle the newest detection goes to the law (when it
// is new), the law is asked for a world-frame velocity of the control point,
// that velocity is low-pass filtered, integrated over one cycle into new
// targets, and the flange target becomes the goal of "PosOriControl".
//
// VisualTrack: a camera fixed in the world reports the object pose in the
// world frame; the TCP tracks "cmdPoseInObj".
// PBVSEIH: a camera carried by the arm reports the object pose in the camera
// frame; the camera goes first to the approach pose "waypointInObj" (loose
// tolerances), then to "cmdPoseInObj".
// PNPVS: carried camera; the object pose comes from the detected key points
// and the object's 3-D points, the commanded pose from target key points.
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveVisualServoBase.h"
#include "LpfButterworth.h"
#include "MovingAverage.h"
#include "PBVSEIH.h"
#include "VisualTrack.h"

namespace qzv {

class CPrimitivePBVSBase : public CPrimitiveVisualServoBase {
public:
  CPrimitivePBVSBase();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  /// Fills `m_ctrlPose` and `m_ctrlTwist` for this cycle.
  virtual QzvSt getCtrlPointPoseVel(const QzvStateSet& states) = 0;
  /// Turns the law's world-frame command into new targets and the task goal.
  virtual QzvSt computeTargetPose(const QzvStateSet& states, const Vector6d& vel) = 0;
  /// May correct the detected object pose before the law sees it.
  virtual QzvSt objPoseCompensate(QzvObjState& objState);

  QzvFrame m_cmdPose;                 // control point relative to the object
  std::int32_t m_trackTolLevelIn = 1; // multiplier of the law's reach tolerances
  double m_noVisionTime = 0.0;        // s without detection before commanding stops
  QzvFrame m_ctrlPose;                // world
  Vector6d m_ctrlTwist = Vector6d::Zero();
  LpfButterworth<Vector6d> m_velFilter;
  std::shared_ptr<PBVSBase> m_pbvs;

protected:
  Vector6d m_filteredVel = Vector6d::Zero();  // reused every cycle
};

class CPrimitiveVisualTrack : public CPrimitivePBVSBase {
public:
  /// Beyond this age (s) a detection is not moved forward.
  static constexpr double k_maxSyncGap = 0.1;

  CPrimitiveVisualTrack();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt getCtrlPointPoseVel(const QzvStateSet& states) override;
  QzvSt computeTargetPose(const QzvStateSet& states, const Vector6d& vel) override;
  QzvSt objPoseCompensate(QzvObjState& objState) override;

  double m_objVel = 0.0;       // m/s
  double m_objWVel = 0.0;      // rad/s
  double m_objVelCov = 0.0;    // m/s
  double m_objWVelCov = 0.0;   // rad/s
  double m_detectPosCov = 0.0; // m
  double m_detectOriCov = 0.0; // rad

protected:
  /// Reads the object speed limits and noises; the tracking primitive also the detection noises.
  [[nodiscard]] QzvSt readTrackingInputs(bool detectionNoise);
  /// Copies the tracking parameters into the law.
  void fillTrackingParams(VisualTrack& law) const;
  /// Moves `frame` by a world-frame twist over one cycle.
  static void integrateWorld(QzvFrame& frame, const Vector6d& twist);
  /// Seconds on the clock shared with the vision computer.
  virtual double syncedTime() const;
  /// Moves the detected pose forward by half its age times the law's object twist, the twist
  /// expressed in the frame of the pose by `toPoseFrame` (world to that frame).
  [[nodiscard]] QzvSt compensateLatency(QzvObjState& objState, const Eigen::Matrix3d& toPoseFrame);
};

class CPrimitivePBVSEIH : public CPrimitiveVisualTrack {
public:
  static constexpr unsigned int k_smootherWindow = 50;
  static constexpr int k_approachTolLevel = 100;

  CPrimitivePBVSEIH();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt getCtrlPointPoseVel(const QzvStateSet& states) override;
  QzvSt computeTargetPose(const QzvStateSet& states, const Vector6d& vel) override;
  /// The hand camera reports the object in its own frame: the world twist is turned into that frame.
  QzvSt objPoseCompensate(QzvObjState& objState) override;

  QzvFrame m_waypointInObj;
  bool m_waypointReached = false;
  std::shared_ptr<MovingAveragePose> m_poseSmoother;

protected:
  /// Gains of the carried-camera laws, scaled by the inputs.
  Vector6d eyeInHandGains() const;
  /// Empties the pose smoother (made with the standard window at construction).
  [[nodiscard]] QzvSt resetSmoother();
  QzvFrame m_smoothed;  // reused every cycle
};

class CPrimitivePNPVS : public CPrimitivePBVSEIH {
public:
  CPrimitivePNPVS();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;

  std::vector<Eigen::Vector2d> m_targetPts;         // pixels
  std::vector<Eigen::Vector3d> m_featurePtsObjPos;  // m, object frame
};

}  // namespace qzv

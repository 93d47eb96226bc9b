#pragma once
// Common base of the visual-servo primitives: the shared inputs (speed limits,
// gain scales, camera, object, prediction switch), the camera check against the
// robot configuration, the entry set-up of "PosOriControl" and
// "PostureControl", the manual speed cap, the reach decision ("reachedTarget"
// from the fourth consecutive reached detection on) and the final log line.
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CameraIntrParams.h"
#include "QzvFrame.h"
#include "QzvNameTables.h"
#include "QzvObjState.h"

namespace qzv {

class CTaskPosOri;

class CPrimitiveVisualServoBase : public CPrimitiveBase {
public:
  static constexpr double k_degToRad = 0.017453292519943295;
  static constexpr double k_cycle = 0.001;          // s
  static constexpr double k_newDetection = 1e-9;    // s, a newer stamp by more is a new detection
  static constexpr int k_reachedDetections = 3;     // reached while the count exceeds this

  CPrimitiveVisualServoBase();
  ~CPrimitiveVisualServoBase() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override = 0;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Room for a detection of up to k_detectionInstances objects of `points` key points each, made before the
  /// cycle copies one into it; the cycle's copy refuses a detection beyond it.
  static void reserveDetection(QzvObjState* state, std::size_t points);
  /// Key points (key-point positions, grasp poses) of an object of a detection the cycle's copy takes.
  static constexpr std::size_t k_detectionPoints = 64;
  /// Objects of a detection the cycle's copy takes.
  static constexpr std::size_t k_detectionInstances = 8;
  /// Characters of the object's name and of an object's text that the cycle's copy takes.
  static constexpr std::size_t k_detectionText = 64;

  /// Finds the camera of `m_camId` in the robot configuration and sets `m_isWorldCam`.
  [[nodiscard]] QzvSt camTypeCheck();

  double m_maxVel = 0.0;       // m/s
  double m_maxRotVel = 0.0;    // rad/s
  double m_velScale = 1.0;
  double m_rotVelScale = 1.0;
  std::string m_objName;
  QzvCameraId m_camId = QzvCameraId::CAMID_0;
  bool m_isWorldCam = false;
  double m_lastDetectStamp = 0.0;   // s, synchronised clock
  double m_lastDetectPtTime = 0.0;  // s, primitive time
  Vector6d m_targetVel = Vector6d::Zero();
  QzvFrame m_camFrame;
  QzvFrame m_tcpTarget;
  QzvFrame m_flangeTarget;
  bool m_reachedTarget = false;
  std::int32_t m_reachCount = 0;
  CTaskPosOri* m_posOriTask = nullptr;
  QzvFrame m_camToFlange;
  QzvFrame m_camToTcp;
  bool m_openVSPrediction = false;
  CameraIntrParams m_camIntrParams;

protected:
  /// The inputs "camId" (one of CAMID_0..CAMID_7, an unknown name refused; its
  /// camera then checked with `camTypeCheck`) and "objName" (not empty).
  [[nodiscard]] QzvSt readCameraAndObject();
  /// The input `name`, pixel values x0, y0, x1, y1, ..., as points; an odd count is refused with `oddCountMsg`,
  /// more than `maxPoints` points too. Read in place into `pts`, whose storage is reserved at construction.
  [[nodiscard]] QzvSt readImagePoints(const char* name, const char* oddCountMsg, std::size_t maxPoints,
                                      std::vector<Eigen::Vector2d>* pts);
  /// The value of input `name` without a copy (T: a list or a text): null when the set has no such input with a value.
  template <class T>
  [[nodiscard]] const T* inputView(const char* name) const;
  /// The rotation of a rotation vector (the identity for the zero vector).
  static Eigen::Matrix3d rotationOf(const Eigen::Vector3d& r);
  /// Position of the camera in the robot configuration's camera list (set by `camTypeCheck`).
  std::size_t m_camIndex = 0;
  /// The camera's pose in the observer state; false when the list has no entry for it.
  bool cameraPose(const QzvStateSet& states, QzvFrame* pose) const;
  /// The intrinsics configured for the camera, copied into `m_camIntrParams`.
  void copyConfiguredIntrinsics();
  /// Latest state of the object: false when the pool has none (or no pool is wired).
  [[nodiscard]] QzvSt copyDetection(const QzvStateSet& states, bool* found);
  /// Raises or clears the reach count after one judged detection.
  void countReach(bool reached) { m_reachCount = reached ? m_reachCount + 1 : 0; }
  /// The cycle counter of the sensor data (0 without one).
  static std::uint64_t cycleCounter(const QzvStateSet& states);

  QzvObjState m_objState;  // reused every cycle
};

}  // namespace qzv

#pragma once
// VisualServo: moves the in-hand camera so that an object seen by the vision
// computer ends where the plan wants it. Image-based ("IMG"): the object's
// keypoints are driven towards target pixel positions; pose-based ("POSE"):
// the camera is driven towards a pose relative to the object. Every new
// detection in the scene-object pool (recognised by its time stamp) moves a
// running camera goal one step; "PosOriControl" tracks that goal every cycle
// within the velocity limits of the inputs.
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "CPrimitiveBase.h"
#include "CameraIntrParams.h"
#include "QzvFrame.h"
#include "QzvObjState.h"

namespace qzv {

/// Where the image-based law finds the camera intrinsics. The scene-object pool
/// does not carry them yet; the integrator (or a test) installs a source.
class QzvCameraIntrinsicsSource {
public:
  virtual ~QzvCameraIntrinsicsSource() = default;
  /// Copies the intrinsics into `out`; must not allocate.
  [[nodiscard]] virtual QzvSt copyIntrinsics(CameraIntrParams* out) const = 0;
};

class CPrimitiveVisualServo : public CPrimitiveBase {
public:
  /// One keypoint: pixel u, v; normalised x, y; 3-D position X, Y, Z in the camera frame (m).
  struct FeaturePt {
    double u = 0.0, v = 0.0, x = 0.0, y = 0.0, X = 0.0, Y = 0.0, Z = 0.0;
  };
  static constexpr double k_cycleTime = 0.001;       // s
  static constexpr double k_firstDepth = 0.22;       // m, for a first keypoint of depth 0
  static constexpr double k_minSingularValue = 0.1;  // smaller ones are dropped from the pseudo-inverse
  static constexpr double k_areaGain = 0.00001;
  static constexpr std::size_t k_maxFeatures = 16;  // keypoints of a target or a detection; more are refused
  // The law's storage, of the most it takes: an entry and a detection size it without allocating.
  using Interaction = Eigen::Matrix<double, Eigen::Dynamic, 6, 0, 2 * k_maxFeatures, 6>;
  using InteractionInv = Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, 2 * k_maxFeatures>;
  using FeatureVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 2 * k_maxFeatures, 1>;

  CPrimitiveVisualServo();
  ~CPrimitiveVisualServo() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Installs the intrinsics source of all visual servos (null removes it).
  static void setIntrinsicsSource(const QzvCameraIntrinsicsSource* source);

  [[nodiscard]] QzvSt computeFeaturePts(const QzvObjMetaData& meta, std::vector<FeaturePt>* pts) const;
  [[nodiscard]] QzvSt computeTargetFeaturePts();
  [[nodiscard]] static QzvSt polygonArea(const std::vector<FeaturePt>& pts, double* area);
  [[nodiscard]] QzvSt computeInteractionMatrix(const std::vector<FeaturePt>& pts);
  [[nodiscard]] QzvSt computeInverseInteractionMatrix();
  [[nodiscard]] QzvSt computeGoalIBVS(const std::vector<FeaturePt>& current, QzvFrame* goal);
  [[nodiscard]] QzvSt computeGoalPBVS(const QzvFrame& objInGoal, QzvFrame* goal);

  double m_maxVel = 0.0, m_maxRotVel = 0.0;
  std::vector<double> m_targetFeaturePoints;
  Eigen::Vector3d m_kpIbvsPos = Eigen::Vector3d::Zero(), m_kpIbvsRot = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_kpPbvsPos = Eigen::Vector3d::Zero(), m_kpPbvsRot = Eigen::Vector3d::Zero();
  double m_thresholdStop = 0.0;
  double m_posErrorPbvs = 0.0, m_oriErrorPbvs = 0.0;
  int m_camId = 0;
  int m_vsType = 0;  // index into VisualServoTypeName
  std::string m_objName;
  QzvFrame m_camObjPose;  // desired pose of the camera relative to the object

  CameraIntrParams m_intrinsics;
  std::vector<FeaturePt> m_targetPts, m_currentPts;
  double m_targetArea = 0.0;
  Interaction m_interaction;        // 2N x 6
  InteractionInv m_interactionInv;  // 6 x 2N
  QzvFrame m_camPoseEntry, m_goal, m_reference;
  QzvFrame m_camInControlled;  // the camera in the frame that "PosOriControl" drives (fixed on the arm)
  double m_lastStamp = 0.0, m_lastUseTime = 0.0;
  bool m_reached = false;
  bool m_withinTolerance = false;

private:
  /// Hands a camera goal to "PosOriControl" (in the task's own frame) and to the controller's reference.
  [[nodiscard]] QzvSt applyGoal(const QzvFrame& camGoal);
  QzvObjState m_objState;  // copy of the pool's record, reused every cycle
  FeatureVec m_errorVec;
  Vector6d m_velocity = Vector6d::Zero();
  // The pseudo-inverse from the 6 x 6 normal matrix L^T L: its eigenvalues are the squared singular
  // values of L, its eigenvectors L's right singular vectors (fixed size: nothing on the heap).
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> m_normalEig;
};

}  // namespace qzv

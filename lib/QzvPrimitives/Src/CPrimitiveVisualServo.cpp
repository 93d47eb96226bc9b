/*
 * Steers a camera toward a wanted view of a named object, either by image features (type 1) or by
 * the object's pose. enter() fixes where the camera sits relative to the pose task's control point
 * and starts the goal at the current camera pose. execute() moves that goal by at most one
 * gain-scaled step per new detection, and applyGoal() converts it to the control point for the
 * task. Since m_goal accumulates, a step starts from the last commanded goal, not from the
 * measured camera pose.
 */
#include "CPrimitiveVisualServo.h"

#include <atomic>
#include <algorithm>
#include <cmath>

#include <Eigen/Eigenvalues>

#include "CTaskPosOri.h"
#include "ParamData.h"
#include "CTaskPosture.h"
#include "QzvObjPool.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

namespace {
// Shared by all instances and not owned: the source has to outlive its use by enter() and
// execute(), or be replaced first.
std::atomic<const QzvCameraIntrinsicsSource*> g_intrinsics{nullptr};
}  // namespace

void CPrimitiveVisualServo::setIntrinsicsSource(const QzvCameraIntrinsicsSource* source) {
  // The release store pairs with the acquire loads in enter() and execute(): a thread that sees
  // the new pointer also sees the object as it was when the pointer was stored.
  g_intrinsics.store(source, std::memory_order_release);
}

CPrimitiveVisualServo::CPrimitiveVisualServo() {
  m_typeName = "VISUAL_SERVO";
  // What an entry and the cycle fill, made here.
  m_targetFeaturePoints.reserve(2 * k_maxFeatures);
  // With this room reserved, the fills in computeTargetFeaturePts() and computeFeaturePts() need
  // no allocation, as long as the limit of k_maxFeatures points is kept.
  m_targetPts.reserve(k_maxFeatures);
  m_currentPts.reserve(k_maxFeatures);
  m_objName.reserve(64);
  // The cycle's copy of a detection fits it or is refused: up to 8 objects of 4 * k_maxFeatures key points.
  QzvObjPool::reserveRoom(&m_objState, 8, 4 * k_maxFeatures, 64);
}

CPrimitiveVisualServo::~CPrimitiveVisualServo() = default;

QzvSt CPrimitiveVisualServo::updateInputParams() {
  std::string type;
  QzvCoordinate camObj;
  QzvSt st = readInput(m_inputParams, "maxVel", &m_maxVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotVel", &m_maxRotVel);
  if (st == QZV_OK) {
    // Read in place into the storage made at construction; a longer list is refused before it is copied.
    const auto* target = inputInPlace<std::vector<double>>(m_inputParams, "targetFeaturePoints");
    if (target == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [targetFeaturePoints]");
    // Two values, u and v, make one point, hence twice the feature limit.
    if (target->size() > 2 * k_maxFeatures)
      return _QZV_ERROR(QZV_FAULT, "{} target feature values given, at most {} are taken", target->size(),
                        2 * k_maxFeatures);
    m_targetFeaturePoints.assign(target->begin(), target->end());
  }
  if (st == QZV_OK) st = readInput(m_inputParams, "KpIBVS_pos", &m_kpIbvsPos);
  if (st == QZV_OK) st = readInput(m_inputParams, "KpIBVS_rot", &m_kpIbvsRot);
  if (st == QZV_OK) st = readInput(m_inputParams, "KpPBVS_pos", &m_kpPbvsPos);
  if (st == QZV_OK) st = readInput(m_inputParams, "KpPBVS_rot", &m_kpPbvsRot);
  if (st == QZV_OK) st = readInput(m_inputParams, "Threshold_stop", &m_thresholdStop);
  if (st == QZV_OK) st = readInput(m_inputParams, "posErrorPBVS", &m_posErrorPbvs);
  if (st == QZV_OK) st = readInput(m_inputParams, "oriErrorPBVS", &m_oriErrorPbvs);
  if (st == QZV_OK) st = readInput(m_inputParams, "camId", &m_camId);
  if (st == QZV_OK) st = readInput(m_inputParams, "vsType", &type);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_vsType = 0;
  // Index 0 is left out because 0 stands for "no match" in m_vsType; an unknown name therefore
  // ends in the error below.
  for (std::size_t i = 1; i < VisualServoTypeName.size(); ++i) {
    if (VisualServoTypeName[i] == type) m_vsType = static_cast<int>(i);
  }
  if (m_vsType == 0) return _QZV_ERROR(QZV_FAULT, "failed to get visual servo type");
  if ((st = readInput(m_inputParams, "objName", &m_objName)) != QZV_OK) return _QZV_ERROR(st);
  if (m_objName.empty()) return _QZV_ERROR(QZV_FAULT, "did not specify object name yet");
  if ((st = readInput(m_inputParams, "camObjPose", &camObj)) != QZV_OK) return _QZV_ERROR(st);
  m_camObjPose = camObj.frame;
  return QZV_OK;
}

QzvSt CPrimitiveVisualServo::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase* model = m_controller->getDynamics();
  auto* task = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (task == nullptr || posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_camPoseEntry = model->m_camPose;
  m_goal = m_camPoseEntry;
  m_reference = m_camPoseEntry;
  // The task drives its own control point; the camera is fixed relative to it.
  QzvFrame controlled;
  if ((st = model->getTransformationMatrix(task->m_linkId, controlled)) != QZV_OK) return _QZV_ERROR(st);
  // Shifts the origin from the link to the control point and keeps the link's rotation. The
  // product needs the link's old position, so it is evaluated before the assignment.
  controlled.m_pos = controlled * task->m_taskParams.posInParent;
  // Every later conversion rests on this offset. With equal rotations, a camera at z = 0.5 and a
  // control point at z = 0.4 give an offset of 0.1, and a camera goal of z = 0.6 then sends the
  // control point to 0.5.
  m_camInControlled = controlled.inverse() * m_camPoseEntry;
  m_controller->m_desiredTcpPose = m_camPoseEntry;
  task->m_maxLinVel = m_maxVel;
  task->m_maxAngVel = m_maxRotVel;
  task->m_limitVel = true;
  // The first goal works out to the control point's current pose, so entry itself asks for no
  // motion.
  task->setGoalPose(m_camPoseEntry * m_camInControlled.inverse());
  task->m_posTolerance = 0.0002;
  task->m_oriTolerance = 0.005;
  task->resetIntegralForce();
  preferredJointPositions(*m_controller->getRobotData(), &posture->m_goalJntPos);
  // A zero stamp lets the first detection with a positive time count as new in execute().
  m_lastStamp = 0.0;
  m_lastUseTime = 0.0;
  m_withinTolerance = false;
  m_reached = false;
  // Has to come before computeTargetFeaturePts(), which normalises the target pixels with these
  // intrinsics.
  if (m_vsType == 1) {
    const QzvCameraIntrinsicsSource* source = g_intrinsics.load(std::memory_order_acquire);
    if (source == nullptr) return _QZV_ERROR(QZV_FAULT, "camera intrinsics are not available");
    if ((st = source->copyIntrinsics(&m_intrinsics)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = computeTargetFeaturePts()) != QZV_OK) return _QZV_ERROR(st);
  // The area at the target view is the depth reference: computeGoalIBVS() compares the current
  // area with it.
  if ((st = polygonArea(m_targetPts, &m_targetArea)) != QZV_OK) return _QZV_ERROR(st);
  // The storage of the most keypoints is the object's own: sized here without allocating.
  const auto n = static_cast<Eigen::Index>(m_targetPts.size());
  m_interaction.resize(2 * n, 6);
  m_interactionInv.resize(6, 2 * n);
  m_errorVec.resize(2 * n);
  return QZV_OK;
}

// Turns the flat list u0, v0, u1, v1, ... into points. An empty list passes here and is refused by
// computeGoalIBVS() when image-based servoing needs it.
QzvSt CPrimitiveVisualServo::computeTargetFeaturePts() {
  if (m_targetFeaturePoints.size() % 2 != 0)
    return _QZV_ERROR(QZV_FAULT, "the size of feature points cannot be odd number");
  m_targetPts.assign(m_targetFeaturePoints.size() / 2, FeaturePt());
  for (std::size_t i = 0; i < m_targetPts.size(); ++i) {
    FeaturePt& p = m_targetPts[i];
    p.u = m_targetFeaturePoints[2 * i];
    p.v = m_targetFeaturePoints[2 * i + 1];
    // Pose-based servoing needs no intrinsics: the normalised coordinates stay zero then.
    if (m_intrinsics.fx != 0.0f && m_intrinsics.fy != 0.0f) {
      // Pixel to normalised image coordinate: u = 420 with cx = 320 and fx = 500 gives x = 0.2.
      p.x = (p.u - m_intrinsics.cx) / m_intrinsics.fx;
      p.y = (p.v - m_intrinsics.cy) / m_intrinsics.fy;
    }
  }
  return QZV_OK;
}

// All checks come before the list is cleared, so a refused detection leaves the previous points in
// place. The pixel positions give u, v, x and y; the matching 3D positions give the depth Z for
// the interaction matrix.
QzvSt CPrimitiveVisualServo::computeFeaturePts(const QzvObjMetaData& meta, std::vector<FeaturePt>* pts) const {
  if (meta.m_kpts.size() > k_maxFeatures)
    return _QZV_ERROR(QZV_FAULT, "the detection has {:d} keypoints, at most {:d} are taken", meta.m_kpts.size(),
                      k_maxFeatures);
  if (meta.m_kptsPos.size() < meta.m_kpts.size())
    return _QZV_ERROR(QZV_FAULT, "the detection has {:d} keypoints but {:d} keypoint positions", meta.m_kpts.size(),
                      meta.m_kptsPos.size());
  if (m_intrinsics.fx == 0.0f || m_intrinsics.fy == 0.0f)
    return _QZV_ERROR(QZV_FAULT, "camera intrinsics have a zero focal length");
  pts->clear();
  for (std::size_t i = 0; i < meta.m_kpts.size(); ++i) {
    FeaturePt p;
    p.u = meta.m_kpts[i].x();
    p.v = meta.m_kpts[i].y();
    p.x = (p.u - m_intrinsics.cx) / m_intrinsics.fx;
    p.y = (p.v - m_intrinsics.cy) / m_intrinsics.fy;
    p.X = meta.m_kptsPos[i].x();
    p.Y = meta.m_kptsPos[i].y();
    p.Z = meta.m_kptsPos[i].z();
    pts->push_back(p);
  }
  return QZV_OK;
}

// Shoelace formula over the points in list order, in pixels squared; the first point is paired
// with the last to close the outline. The absolute value makes the winding direction irrelevant,
// and fewer than three points give 0. The square (0,0), (10,0), (10,10), (0,10) sums to -200 and
// yields 100.
QzvSt CPrimitiveVisualServo::polygonArea(const std::vector<FeaturePt>& pts, double* area) {
  double sum = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const FeaturePt& prev = pts[i == 0 ? pts.size() - 1 : i - 1];
    sum += (prev.u + pts[i].u) * (prev.v - pts[i].v);
  }
  *area = std::abs(sum) / 2.0;
  return QZV_OK;
}

// Two rows per point relate the camera's velocity (three linear columns, then three angular) to
// the motion of x and y in the image.
QzvSt CPrimitiveVisualServo::computeInteractionMatrix(const std::vector<FeaturePt>& pts) {
  const auto n = static_cast<Eigen::Index>(pts.size());
  if (m_interaction.rows() != 2 * n) m_interaction.resize(2 * n, 6);
  double lastZ = k_firstDepth;
  for (Eigen::Index i = 0; i < n; ++i) {
    const FeaturePt& p = pts[static_cast<std::size_t>(i)];
    // A depth of zero would divide by zero, so it is replaced by the previous point's depth, or by
    // k_firstDepth at the start. Depths 0, 0.5, 0 are used as k_firstDepth, 0.5, 0.5.
    const double Z = p.Z == 0.0 ? lastZ : p.Z;
    lastZ = Z;
    const double x = p.x, y = p.y;
    m_interaction.row(2 * i) << -1.0 / Z, 0.0, x / Z, x * y, -(1.0 + x * x), y;
    m_interaction.row(2 * i + 1) << 0.0, -1.0 / Z, y / Z, 1.0 + y * y, -x * y, -x;
  }
  return QZV_OK;
}

QzvSt CPrimitiveVisualServo::computeInverseInteractionMatrix() {
  // L+ = sum over the singular values s_k > k_minSingularValue of v_k (L v_k)^T / s_k^2, with s_k^2
  // and v_k the eigenvalues and eigenvectors of L^T L: the pseudo-inverse of the dropped-value rule.
  const Eigen::Matrix<double, 6, 6> normal = m_interaction.transpose() * m_interaction;
  m_normalEig.compute(normal);
  m_interactionInv.setZero(6, m_interaction.rows());
  for (Eigen::Index k = 0; k < 6; ++k) {
    const double s2 = m_normalEig.eigenvalues()[k];
    // Rounding can make a zero eigenvalue slightly negative, so the sign is tested before the
    // square root. The negated comparisons also drop NaN. Skipping small values keeps a poorly
    // observed direction from causing a huge velocity.
    if (!(s2 > 0.0) || !(std::sqrt(s2) > k_minSingularValue)) continue;
    const Vector6d v = m_normalEig.eigenvectors().col(k);
    m_interactionInv.noalias() += (v / s2) * (m_interaction * v).transpose();
  }
  return QZV_OK;
}

// Image-based step: the feature error times the pseudo-inverse gives a camera velocity, which the
// gains and the cycle time turn into a small motion. Points are compared by index, so the
// detection must list them in the same order as the target.
QzvSt CPrimitiveVisualServo::computeGoalIBVS(const std::vector<FeaturePt>& current, QzvFrame* goal) {
  if (m_targetPts.empty()) return _QZV_ERROR(QZV_FAULT, "didn't specify the target feature point yet");
  if (current.size() != m_targetPts.size())
    return _QZV_ERROR(QZV_FAULT, "feature point size is not consistent. current feature size = {:d}, target feature size = {:d}",
                      current.size(), m_targetPts.size());
  QzvSt st = computeInteractionMatrix(current);
  if (st == QZV_OK) st = computeInverseInteractionMatrix();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const auto n = static_cast<Eigen::Index>(current.size());
  if (m_errorVec.size() != 2 * n) m_errorVec.resize(2 * n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    m_errorVec[2 * i] = m_targetPts[k].x - current[k].x;
    m_errorVec[2 * i + 1] = m_targetPts[k].y - current[k].y;
  }
  m_velocity.noalias() = m_interactionInv * m_errorVec;
  double area = 0.0;
  if ((st = polygonArea(current, &area)) != QZV_OK) return _QZV_ERROR(st);
  // Travel along z comes from the area difference, not from m_velocity[2]. An object that looks
  // smaller than in the target view gives a positive D and, with a positive gain, a step along the
  // camera's +z.
  const double D = (m_targetArea - area) * k_areaGain;
  QzvFrame step;
  step.m_pos = Eigen::Vector3d(m_kpIbvsPos.x() * k_cycleTime * m_velocity[0],
                               m_kpIbvsPos.y() * k_cycleTime * m_velocity[1], m_kpIbvsPos.z() * k_cycleTime * D);
  step.setAxisAngleRotation(Eigen::Vector3d(m_kpIbvsRot.x() * k_cycleTime * m_velocity[3],
                                            m_kpIbvsRot.y() * k_cycleTime * m_velocity[4],
                                            m_kpIbvsRot.z() * k_cycleTime * m_velocity[5]));
  // Multiplying on the right applies the step in the goal camera's own axes.
  m_goal = m_goal * step;
  *goal = m_goal;
  return QZV_OK;
}

// Pose-based step. m_camObjPose is the wanted camera pose in the object's frame, so E is the
// wanted camera pose seen from the current goal, and it is the identity once both agree.
QzvSt CPrimitiveVisualServo::computeGoalPBVS(const QzvFrame& objInGoal, QzvFrame* goal) {
  if (objInGoal.isEqual(m_camObjPose.inverse(), m_posErrorPbvs, m_oriErrorPbvs)) {
    // Stays set until the next enter(), even if a later detection is out of tolerance again.
    m_withinTolerance = true;
    *goal = m_goal;
    return QZV_OK;
  }
  QzvFrame E = objInGoal * m_camObjPose;
  const Eigen::Vector4d q = E.getQuatVec();  // (w, x, y, z)
  // Rounding can push w just past 1, where acos would return NaN; the clamp prevents that. For w =
  // 0.7071 the angle is about 1.571 rad.
  const double theta = 2.0 * std::acos(std::clamp(q[0], -1.0, 1.0));
  Eigen::Vector3d axis = q.tail<3>();
  if (axis.norm() > 0.0) axis.normalize();
  // The gains scale the rotation vector per axis: 1.571 rad about z with a gain of 0.1 turns the
  // goal by about 0.157 rad in this step. A zero axis gives no rotation.
  E.setAxisAngleRotation(m_kpPbvsRot.cwiseProduct(axis) * theta);
  E.m_pos = m_kpPbvsPos.cwiseProduct(E.m_pos);
  m_goal = m_goal * E;
  *goal = m_goal;
  return QZV_OK;
}

QzvSt CPrimitiveVisualServo::applyGoal(const QzvFrame& camGoal) {
  auto* task = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "no position-orientation task \"PosOriControl\"");
  task->setGoalPose(camGoal * m_camInControlled.inverse());
  m_controller->m_desiredTcpPose = camGoal;
  return QZV_OK;
}

QzvSt CPrimitiveVisualServo::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (states.m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  bool inPool = false;
  QzvSt st = states.m_objPool->copyObjInfo(m_objName, &m_objState, &inPool);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The pool can return the same detection over many cycles. Only a later stamp triggers a step;
  // otherwise the accumulated goal would move repeatedly on one measurement.
  if (inPool && !m_objState.m_objMetaData.empty() && m_objState.m_detectedTime - m_lastStamp > 1e-9) {
    // Stored before the goal is computed, so a detection that fails below is not tried again.
    m_lastStamp = m_objState.m_detectedTime;
    m_lastUseTime = m_ptTime;
    const QzvObjMetaData& meta = m_objState.m_objMetaData.front();
    QzvFrame goal;
    if (m_vsType == 1) {
      const QzvCameraIntrinsicsSource* source = g_intrinsics.load(std::memory_order_acquire);
      // With no source set, the intrinsics copied earlier stay in use.
      if (source != nullptr && (st = source->copyIntrinsics(&m_intrinsics)) != QZV_OK) return _QZV_ERROR(st);
      if ((st = computeFeaturePts(meta, &m_currentPts)) != QZV_OK) return _QZV_ERROR(st);
      if ((st = computeGoalIBVS(m_currentPts, &goal)) != QZV_OK) return _QZV_ERROR(st);
    } else {
      // The object's pose is taken relative to the commanded goal, the frame in which
      // computeGoalPBVS() applies its step.
      if ((st = computeGoalPBVS(m_goal.inverse() * meta.m_objPose, &goal)) != QZV_OK) return _QZV_ERROR(st);
    }
    if ((st = applyGoal(goal)) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  const auto timeIndex = states.m_sensorData != nullptr ? static_cast<long long>(states.m_sensorData->servo_cycle) : 0LL;
  // The modulo thins the warning out to one servo cycle in 1000 while the counter runs.
  if (m_ptTime - m_lastUseTime > 1.0 && timeIndex % 1000 == 0) _QZV_WARNING("object lost track");
  return QZV_OK;
}

QzvSt CPrimitiveVisualServo::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  auto* task = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "no position-orientation task \"PosOriControl\"");
  // The entry pose of the camera, expressed as the pose of the task's control point.
  m_reached = task->reachedPose(m_reference * m_camInControlled.inverse());
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveVisualServo::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::updateStateParams(states, cmds);
  if (st == QZV_OK) st = setStateData("reachedTarget", &m_reached);
  if (st == QZV_OK) st = setStateData("zeroImgError", &m_withinTolerance);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

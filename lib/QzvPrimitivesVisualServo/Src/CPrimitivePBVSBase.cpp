/*
 * Servoes the arm on detected objects with a velocity law held in m_pbvs. The family base runs the
 * cycle: it takes in a new detection, lets the law update its estimate and compute a velocity, and
 * hands that to computeTargetPose(), which integrates it into a flange goal. The derived classes
 * choose the law, the control point and the integrated frame: the TCP for a camera fixed in the
 * world, the camera itself for a carried one. Each enter() must reset and configure the law before
 * the first cycle, because the law outlives a run.
 */
#include "CPrimitivePBVSBase.h"

#include <cmath>

#include <Eigen/Geometry>

#include "CMultiTaskController.h"
#include "CTaskPosOri.h"
#include "ParamData.h"
#include "QzvDynamicsBase.h"
#include "QzvObvData.h"
#include "QzvPtMotionCommon.h"
#include "QzvSingleton.h"
#include "QzvTimeSyncP2P.h"

namespace qzv {

namespace {
// Gains of the carried-camera laws before the input scales.
const Eigen::Vector3d k_velKp(5.0, 5.0, 2.5);
const Eigen::Vector3d k_wVelKp(1.0, 1.0, 2.0);
// Gain of the tracking law before the input scales.
constexpr double k_trackGain = 15.0;
}  // namespace

// ---------------------------------------------------------------------------
// Family base
// ---------------------------------------------------------------------------

QzvSt CPrimitivePBVSBase::updateInputParams() {
  QzvSt st = CPrimitiveVisualServoBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "cmdPoseInObj", &m_cmdPose)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "trackTolLevel", &m_trackTolLevelIn)) != QZV_OK) return _QZV_ERROR(st);
  // A level below 1 makes the reach tolerances zero or negative: the target could never be reached.
  if (m_trackTolLevelIn < 1)
    return _QZV_ERROR_UI(QZV_FAULT, "trackTolLevel must be at least 1, it is {}", m_trackTolLevelIn);
  // How long execute() keeps moving on the law's estimate after the last accepted detection.
  if ((st = readInput(m_inputParams, "motionTimeNoVision", &m_noVisionTime)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePBVSBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveVisualServoBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_velFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  // No velocity of an earlier run is left for a cycle that comes before the law's first result.
  m_targetVel.setZero();
  return QZV_OK;
}

// Hook for correcting a detection before the law takes it in; the family base leaves the pose as
// it is.
QzvSt CPrimitivePBVSBase::objPoseCompensate(QzvObjState& /*objState*/) { return QZV_OK; }

// One control cycle. A new detection updates the law and the reach count; the observer, velocity
// and target steps then run in every cycle, so the arm also moves between detections. An early
// return sets no new goal.
QzvSt CPrimitivePBVSBase::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  bool found = false;
  QzvSt st = copyDetection(states, &found);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_terminated || !found) return QZV_OK;
  if (!m_pbvs) return _QZV_ERROR_UI(QZV_FAULT, "can not find PBVS");
  // Read ahead of the detection because the latency compensation and the reach check below use
  // this cycle's control pose.
  if ((st = getCtrlPointPoseVel(states)) != QZV_OK) return _QZV_ERROR(st);
  const double t = m_objState.m_detectedTime;
  if (t - m_lastDetectStamp > k_newDetection) {
    // A state without object records carries neither a pose nor a valid flag: it is treated as invalid.
    if (m_objState.m_objMetaData.empty() || !m_objState.m_objMetaData[0].m_isValid) {
      // The stamp is not stored here, so an invalid detection neither counts as seen nor restarts
      // the time without vision.
      _QZV_INTERVAL_WARNING(1000U, 1.0, "input AI data is not valid!");
      return QZV_OK;
    }
    m_lastDetectStamp = t;
    m_lastDetectPtTime = m_ptTime;
    if ((st = objPoseCompensate(m_objState)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_pbvs->detectUpdate(m_objState)) != QZV_OK) return _QZV_ERROR(st);
    // Reached only for an accepted detection, so the same image is not counted again in the cycles
    // that follow it.
    countReach(m_pbvs->reachTargetCheck(m_ctrlPose));
  } else if (m_ptTime - m_lastDetectPtTime > m_noVisionTime) {
    if (cycleCounter(states) % 1000U == 0U) _QZV_WARNING("object lost track");
    return QZV_OK;
  }
  if ((st = m_pbvs->observerUpdate(m_ctrlTwist)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_pbvs->computeTargetVel(m_ctrlPose, m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeTargetPose(states, m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_desiredTcpPose = m_tcpTarget;
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Tracking with a camera fixed in the world
// ---------------------------------------------------------------------------

CPrimitivePBVSBase::CPrimitivePBVSBase() {
  // Made here with the cut-off and order every entry sets again: an entry's init finds its storage.
  (void)m_velFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER);  // a table cut-off and order: never refused
}

CPrimitiveVisualTrack::CPrimitiveVisualTrack() {
  m_typeName = "VISUALTRACK";
  // The laws of the derived primitives are VisualTrack objects too, which is why
  // fillTrackingParams() and the casts to VisualTrack work for them.
  m_pbvs = std::make_shared<VisualTrack>();
}

// Reads the limits and covariances of the object's motion, and the detection noise where the
// caller wants it. Angular values come in degrees and are stored in radians; each call reads them
// afresh, so the conversion is not applied twice. The tests are written as a negated comparison so
// that NaN is refused as well.
QzvSt CPrimitiveVisualTrack::readTrackingInputs(bool detectionNoise) {
  QzvSt st = readInput(m_inputParams, "objVel", &m_objVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "objWVel", &m_objWVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_objWVel *= k_degToRad;
  // Negative speed limits would flip the clamped velocities instead of limiting them.
  if (!(m_objVel >= 0.0) || !(m_objWVel >= 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "objVel and objWVel must be at least 0, they are {} and {}", m_objVel, m_objWVel);
  if ((st = readInput(m_inputParams, "objVelCov", &m_objVelCov)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_objVelCov > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "objVelCov must be greater than 0, it is {}", m_objVelCov);
  if ((st = readInput(m_inputParams, "objWVelCov", &m_objWVelCov)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_objWVelCov > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "objWVelCov must be greater than 0, it is {}", m_objWVelCov);
  m_objWVelCov *= k_degToRad;
  // Without detection noise the two covariances are set to zero and their inputs are not read at
  // all.
  if (!detectionNoise) {
    m_detectPosCov = 0.0;
    m_detectOriCov = 0.0;
    return QZV_OK;
  }
  if ((st = readInput(m_inputParams, "detectPosCov", &m_detectPosCov)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_detectPosCov >= 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "detectPosCov must be at least 0, it is {}", m_detectPosCov);
  if ((st = readInput(m_inputParams, "detectOriCov", &m_detectOriCov)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_detectOriCov >= 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "detectOriCov must be at least 0, it is {}", m_detectOriCov);
  m_detectOriCov *= k_degToRad;
  return QZV_OK;
}

QzvSt CPrimitiveVisualTrack::updateInputParams() {
  QzvSt st = CPrimitivePBVSBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readTrackingInputs(true)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Hands the checked inputs, angles already in radians, to the law. Each enter() calls it after the
// law's reset() and init().
void CPrimitiveVisualTrack::fillTrackingParams(VisualTrack& law) const {
  law.m_detectPosCov = m_detectPosCov;
  law.m_detectOriCov = m_detectOriCov;
  law.m_objVel = m_objVel;
  law.m_objWVel = m_objWVel;
  law.m_objVelCov = m_objVelCov;
  law.m_objWVelCov = m_objWVelCov;
}

// Prepares the law for a run: the base's entry first, then reset, gains and limits, tracking
// parameters, commanded pose and tolerance level.
QzvSt CPrimitiveVisualTrack::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitivePBVSBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* law = dynamic_cast<VisualTrack*>(m_pbvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get VisualTrack");
  law->reset();  // nothing of an earlier run's estimate steers this one
  Vector6d gains;
  // One gain for the three linear axes and one for the three angular axes: a velocity scale of 0.2
  // gives 15 * 0.2 = 3.
  gains << Eigen::Vector3d::Constant(k_trackGain * m_velScale), Eigen::Vector3d::Constant(k_trackGain * m_rotVelScale);
  if ((st = law->init(gains, m_maxVel, m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);
  fillTrackingParams(*law);
  law->m_cmdPoseInObj = m_cmdPose;
  law->m_trackTolLevel = m_trackTolLevelIn;
  if (!m_isWorldCam) return _QZV_ERROR_UI(QZV_FAULT, "visual track can only used for world camera!");
  return QZV_OK;
}

// With the camera fixed in the world, the controlled point is the TCP, so its observed pose and
// velocity are used directly.
QzvSt CPrimitiveVisualTrack::getCtrlPointPoseVel(const QzvStateSet& states) {
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer state");
  m_ctrlPose = states.m_obvStateData->tcp_pose;
  m_ctrlTwist = states.m_obvStateData->tcp_vel;
  return QZV_OK;
}

double CPrimitiveVisualTrack::syncedTime() const { return Singleton<QzvTimeSyncP2P>::instance()->makeTimestamp(); }

QzvSt CPrimitiveVisualTrack::objPoseCompensate(QzvObjState& objState) {
  // The detected pose and the object's twist share the same axes here, so no rotation is needed
  // between them.
  const QzvSt st = compensateLatency(objState, Eigen::Matrix3d::Identity());
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Moves the detected pose ahead by half the time since the image, using the object twist the law
// has estimated so far. toPoseFrame turns that twist into the axes of the pose. A gap of 0.04 and
// a speed of 0.1 along x shift the object by 0.04 * 0.5 * 0.1 = 0.002. Only the first object
// record is changed.
QzvSt CPrimitiveVisualTrack::compensateLatency(QzvObjState& objState, const Eigen::Matrix3d& toPoseFrame) {
  if (!m_openVSPrediction || objState.m_objMetaData.empty()) return QZV_OK;
  const auto* law = dynamic_cast<const VisualTrack*>(m_pbvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get VisualTrack");
  const double gap = syncedTime() - objState.m_detectedTime;
  // A negative gap means the detection is stamped later than the synchronized clock. Such a gap,
  // or one that is too long, leaves the pose uncorrected but does not stop the primitive.
  if (gap < 0.0 || gap > k_maxSyncGap) {
    _QZV_INTERVAL_WARNING(1000U, 1.0, "sync time gap is {}, between AI and HLM exceed threshold", gap);
    return QZV_OK;
  }
  QzvFrame& pose = objState.m_objMetaData[0].m_objPose;
  pose.m_pos += gap * 0.5 * (toPoseFrame * law->m_objTwist.head<3>());
  pose.m_rot = rotationOf(0.5 * gap * (toPoseFrame * law->m_objTwist.tail<3>())) * pose.m_rot;
  return QZV_OK;
}

// Advances a frame by one cycle of a twist given in world axes, linear part first. The rotation is
// multiplied from the left for that reason; from the right it would turn about the frame's own
// axes.
void CPrimitiveVisualTrack::integrateWorld(QzvFrame& frame, const Vector6d& twist) {
  frame.m_pos += k_cycle * twist.head<3>();
  frame.m_rot = rotationOf(k_cycle * twist.tail<3>()) * frame.m_rot;
}

// Integrates the filtered velocity into the previous TCP target, not into the measured pose, so a
// lag of the arm does not feed back into the target. The task takes a flange goal, hence the step
// back through the TCP offset.
QzvSt CPrimitiveVisualTrack::computeTargetPose(const QzvStateSet& /*states*/, const Vector6d& vel) {
  QzvSt st = m_velFilter.run(vel, m_filteredVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  integrateWorld(m_tcpTarget, m_filteredVel);
  m_flangeTarget = m_tcpTarget * m_controller->getDynamics()->m_tcpInFlange.inverse();
  m_posOriTask->setGoalPose(m_flangeTarget);
  m_controller->m_desiredTcpPose = m_tcpTarget;
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Carried camera, approach pose first
// ---------------------------------------------------------------------------

CPrimitivePBVSEIH::CPrimitivePBVSEIH() {
  m_typeName = "PBVSEIH";
  // Replaces the law that the base class constructor made.
  m_pbvs = std::make_shared<PBVSEIH>();
  // Made here, off the control cycle, with the storage of its whole window; entries only reset it.
  m_poseSmoother = std::make_shared<MovingAveragePose>();
  (void)m_poseSmoother->init(k_smootherWindow);  // a non-zero window: never refused
}

// Gains along the camera's axes, linear then angular. A velocity scale of 0.5 gives linear gains
// of 2.5, 2.5 and 1.25.
Vector6d CPrimitivePBVSEIH::eyeInHandGains() const {
  Vector6d g;
  g << m_velScale * k_velKp, m_rotVelScale * k_wVelKp;
  return g;
}

// Called by each entry of the carried-camera primitives, so that the average starts without poses
// of an earlier run.
QzvSt CPrimitivePBVSEIH::resetSmoother() {
  if (!m_poseSmoother) return _QZV_ERROR(QZV_FAULT, "no pose smoother");
  m_poseSmoother->reset();
  const QzvSt st = m_poseSmoother->init(k_smootherWindow);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePBVSEIH::updateInputParams() {
  QzvSt st = CPrimitiveVisualTrack::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "waypointInObj", &m_waypointInObj)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Starts the approach: the law first aims at the waypoint with its own tolerance level, and
// checkTermination() later switches it to the commanded pose.
QzvSt CPrimitivePBVSEIH::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_waypointReached = false;
  // Goes past CPrimitiveVisualTrack::enter(), which refuses a camera that is not fixed in the
  // world.
  QzvSt st = CPrimitivePBVSBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* law = dynamic_cast<PBVSEIH*>(m_pbvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get PBVSEIH");
  law->reset();  // nothing of an earlier run's estimate steers this one
  if ((st = law->init(eyeInHandGains(), m_maxVel, m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);
  fillTrackingParams(*law);
  law->m_cmdPoseInObj = m_waypointInObj;
  law->m_trackTolLevel = k_approachTolLevel;
  law->m_camPose = m_camFrame;
  law->m_isCamPoseSet = true;
  if ((st = resetSmoother()) != QZV_OK) return _QZV_ERROR(st);
  if (m_isWorldCam) return _QZV_ERROR_UI(QZV_FAULT, "visual track can only used for hand camera!");
  return QZV_OK;
}

// Switches from the approach to the final target. The first counted reach is enough to leave the
// waypoint; the law then gets the commanded pose and the level from the inputs. The switch happens
// once per run, as m_waypointReached is cleared only on entry.
QzvSt CPrimitivePBVSEIH::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_waypointReached && m_reachCount > 0) {
    auto* law = dynamic_cast<VisualTrack*>(m_pbvs.get());
    if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get PBVSEIH");
    m_waypointReached = true;
    // Cleared before the base's check below, so that reaching the waypoint is not taken for
    // reaching the final pose.
    m_reachCount = 0;
    law->m_cmdPoseInObj = m_cmdPose;
    law->m_trackTolLevel = m_trackTolLevelIn;
  }
  const QzvSt st = CPrimitiveVisualServoBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePBVSEIH::objPoseCompensate(QzvObjState& objState) {
  // m_ctrlPose is this cycle's camera pose (read before the detection is taken in).
  const QzvSt st = compensateLatency(objState, m_ctrlPose.m_rot.transpose());
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePBVSEIH::getCtrlPointPoseVel(const QzvStateSet& states) {
  if (!cameraPose(states, &m_ctrlPose))
    return _QZV_ERROR(QZV_FAULT, "no pose of camera [{}] in the observer state", static_cast<int>(m_camId));
  const QzvObvStateData& obv = *states.m_obvStateData;
  const Eigen::Vector3d u = obv.tcp_vel.head<3>(), w = obv.tcp_vel.tail<3>();
  const Eigen::Vector3d p = m_controller->getDynamics()->m_tcpInFlange.inverse().m_pos;
  m_ctrlTwist.head<3>() = u + w.cross(obv.tcp_pose.m_rot * p);
  // A rigid body has one angular velocity at all its points, so this part needs no offset term.
  m_ctrlTwist.tail<3>() = w;
  return QZV_OK;
}

// Integrates the filtered velocity into the commanded camera frame and derives the flange and TCP
// targets from a smoothed copy. m_camFrame itself stays unsmoothed, so the smoothing delay does
// not build up in it.
QzvSt CPrimitivePBVSEIH::computeTargetPose(const QzvStateSet& /*states*/, const Vector6d& vel) {
  QzvSt st = m_velFilter.run(vel, m_filteredVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  integrateWorld(m_camFrame, m_filteredVel);
  if ((st = m_poseSmoother->run(m_camFrame, &m_smoothed)) != QZV_OK) return _QZV_ERROR(st);
  // Only the depth along the optical axis is smoothed; the lateral position follows the integrated pose.
  const Eigen::Matrix3d& rp = m_smoothed.m_rot;
  // Both positions are taken into the axes of the smoothed rotation, where z is the depth. An
  // integrated (0.10, 0.20, 0.50) and a smoothed (0.08, 0.19, 0.47) give (0.10, 0.20, 0.47). The
  // rotation is used as smoothed.
  const Eigen::Vector3d c = rp.transpose() * m_camFrame.m_pos;
  const Eigen::Vector3d s = rp.transpose() * m_smoothed.m_pos;
  m_smoothed.m_pos = rp * Eigen::Vector3d(c.x(), c.y(), s.z());
  m_flangeTarget = m_smoothed * m_camToFlange;
  m_posOriTask->setGoalPose(m_flangeTarget);
  m_tcpTarget = m_flangeTarget * m_controller->getDynamics()->m_tcpInFlange;
  m_controller->m_desiredTcpPose = m_tcpTarget;
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Carried camera, pose from key points
// ---------------------------------------------------------------------------

CPrimitivePNPVS::CPrimitivePNPVS() {
  m_typeName = "PNPVS";
  m_pbvs = std::make_shared<PNPVS>();
  // Room for the largest accepted point set, so that refilling the lists on a later parameter
  // update needs no new storage.
  m_targetPts.reserve(k_vsMaxFeatures);
  m_featurePtsObjPos.reserve(k_vsMaxFeatures);
}

// Calls the family base directly, so neither a waypoint nor detection noise is read: the target is
// given by image points and their positions on the object.
QzvSt CPrimitivePNPVS::updateInputParams() {
  QzvSt st = CPrimitivePBVSBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readImagePoints("targetFeaturePoints", "Input Points data should not be odd!", k_vsMaxFeatures,
                            &m_targetPts)) != QZV_OK)
    return _QZV_ERROR(st);
  const std::vector<ParamVector3d>* objPts = inputView<std::vector<ParamVector3d>>("featurePointsObjPos");
  if (objPts == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [featurePointsObjPos]");
  // The two lists describe the same points, so their lengths must agree.
  if (objPts->size() != m_targetPts.size())
    return _QZV_ERROR_UI(QZV_FAULT,
                         "Numbers of target feature points image position and relative postion are not consistant");
  m_featurePtsObjPos.assign(objPts->begin(), objPts->end());
  if ((st = readTrackingInputs(false)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePNPVS::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_waypointReached = false;
  // The camera is known only after the inputs are read, so the intrinsics follow the base's entry.
  QzvSt st = CPrimitivePBVSBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  copyConfiguredIntrinsics();
  m_camIntrParams.printInfo();
  // A focal length of practically zero means that no intrinsics have been received for this
  // camera.
  if (m_camIntrParams.fx <= 1e-9f || m_camIntrParams.fy <= 1e-9f)
    return _QZV_ERROR(QZV_FAULT, "Can not get camera intrinsic parameters, Try sending AI command before this primitive!");
  auto* law = dynamic_cast<PNPVS*>(m_pbvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get PNPVS");
  law->reset();  // nothing of an earlier run's estimate steers this one
  if ((st = law->init(eyeInHandGains(), m_maxVel, m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);
  law->m_camIntr = m_camIntrParams;
  law->m_isCamIntrSet = true;
  fillTrackingParams(*law);
  // No commanded pose is copied from the inputs here: setTarget() below derives it from the
  // points, after the intrinsics are in place.
  law->m_trackTolLevel = m_trackTolLevelIn;
  law->m_camPose = m_camFrame;
  law->m_isCamPoseSet = true;
  // A target the solver cannot take leaves the law without a commanded pose: refused, never servoed.
  if ((st = law->setTarget(m_targetPts, m_featurePtsObjPos)) != QZV_OK)
    return _QZV_ERROR_UI(st, "the target feature points do not give a commanded pose");
  if ((st = resetSmoother()) != QZV_OK) return _QZV_ERROR(st);
  if (m_isWorldCam) return _QZV_ERROR_UI(QZV_FAULT, "visual track can only used for hand camera!");
  return QZV_OK;
}

// Goes past CPrimitivePBVSEIH::checkTermination(), whose switch would replace the pose derived
// from the points by m_cmdPose.
QzvSt CPrimitivePNPVS::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveVisualServoBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

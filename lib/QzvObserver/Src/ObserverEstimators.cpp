/*
 * Keeps the slow-changing values around the torque observers: joint torque bias, joint torque
 * sensor offset, link encoder correction, and the camera poses. The bias estimator feeds one
 * sliding window per joint and takes over a window's mean while the robot stands still. The offset
 * and encoder estimators hold a stored value plus a calibration state; their run() changes both on
 * reset and set commands and then copies them out. Camera poses are not stored but worked out from
 * the dynamics model on request. Call init() first, because the sizes set there are what later
 * input is checked against.
 */
#include "ObserverEstimators.h"

#include <algorithm>
#include <cmath>

namespace qzv {

// ---------------------------------------------------------------------------
// Data pool
// ---------------------------------------------------------------------------

ExtJntTrqDataPool::ExtJntTrqDataPool(std::size_t cap) : samples(cap, 0.0), capacity(cap) {}

// The sample buffer keeps its old contents; with count at zero they are overwritten before being
// read again.
void ExtJntTrqDataPool::reset() {
  head = 0;
  count = 0;
  minimum = k_minStart;
  maximum = k_maxStart;
  range = 0.0;
  mean = 0.0;
}

// Adds a sample and keeps minimum, maximum, mean and range true for the samples held. The cost is
// constant unless the sample leaving a full window was an extreme, which forces a scan of the
// rest.
void ExtJntTrqDataPool::updateDataPool(double x) {
  const std::size_t N = capacity;
  if (N == 0 || samples.size() != N) return;
  const std::size_t k = count;
  if (k < N) {
    // While the window grows, the old mean is weighted by its k samples: mean 2 over 3 samples and
    // x = 6 give (3 * 2 + 6) / 4 = 3.
    mean = (static_cast<double>(k) * mean + x) / static_cast<double>(k + 1);
  } else {
    const double o = sample(0);
    // The leaving sample affects the extremes just when it equals one of them, and the scans start
    // at index 1 to leave it out. If it equals both, the whole window holds one value, so the
    // minimum stays right without a scan.
    if (o == maximum) {
      double m = k_maxStart;
      for (std::size_t i = 1; i < k; ++i) m = std::max(m, sample(i));
      maximum = m;
    } else if (o == minimum) {
      double m = k_minStart;
      for (std::size_t i = 1; i < k; ++i) m = std::min(m, sample(i));
      minimum = m;
    }
    // Swaps the oldest sample for the new one without summing again: for 1, 2, 3, 4 and x = 5 this
    // is (4 * 2.5 - 1 + 5) / 4 = 3.5.
    mean = (static_cast<double>(N) * mean - o + x) / static_cast<double>(N);
    head = (head + 1) % N;
    // With a capacity of 1 the count drops to 0 here, so the branch below sets both extremes
    // afresh instead of comparing x with a start value.
    --count;
  }
  if (count == 0) {
    // The first sample of a window is both its minimum and its maximum.
    minimum = x;
    maximum = x;
  } else if (x > maximum) {
    maximum = x;
  } else if (x < minimum) {
    minimum = x;
  }
  // Writes just past the newest sample. In a full window of 4, head has moved from 0 to 1 and
  // count is 3, so the slot is (1 + 3) % 4 = 0, the one just given up.
  samples[(head + count) % N] = x;
  ++count;
  range = maximum - minimum;
}

// ---------------------------------------------------------------------------
// Bias
// ---------------------------------------------------------------------------

QzvSt DynamicJntTrqBias::init(const QzvDynamicsBase* dynamics, const Eigen::VectorXd& jntTrqBiasLimit) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The model supplies the joint count here; the pointer is not kept.
  const int n = dynamics->m_dofs;
  if (jntTrqBiasLimit.size() != n)
    return _QZV_ERROR(QZV_FAULT, "joint torque bias limit has {} entries for {} joints", jntTrqBiasLimit.size(), n);
  m_bias.setZero(n);
  // Magnitudes are stored so that the comparison in run() works whatever the sign of the
  // configured limit.
  m_limit = jntTrqBiasLimit.cwiseAbs();
  // Pools of the right size start over in place (a floating mode's entry restarts the estimate on the cycle).
  const bool reusable = m_pools.size() == static_cast<std::size_t>(n) &&
                        std::all_of(m_pools.begin(), m_pools.end(), [](const ExtJntTrqDataPool& p) {
                          return p.capacity == k_poolCapacity && p.samples.size() == k_poolCapacity;
                        });
  if (reusable) {
    for (ExtJntTrqDataPool& p : m_pools) p.reset();
  } else {
    m_pools.assign(static_cast<std::size_t>(n), ExtJntTrqDataPool(k_poolCapacity));
  }
  return QZV_OK;
}

// The windows are fed on each call, moving or not. After a stop, samples from the motion therefore
// still widen the range and hold the bias back until they have left the window.
QzvSt DynamicJntTrqBias::run(const QzvSensorData& sensor, const Eigen::VectorXd& tauExt, Eigen::VectorXd& bias) {
  if (tauExt.size() != m_bias.size())
    return _QZV_ERROR(QZV_FAULT, "external joint torque vector has {} entries for {} joints", tauExt.size(),
                      m_bias.size());
  for (Eigen::Index i = 0; i < tauExt.size(); ++i) m_pools[static_cast<std::size_t>(i)].updateDataPool(tauExt[i]);
  const double speed = sensor.joint_velocities.norm();
  // The norm covers all joints together, so one moving joint stops the bias update for the whole
  // robot.
  if (speed < k_jntStaticVel) {
    for (Eigen::Index i = 0; i < m_bias.size(); ++i) {
      const auto& p = m_pools[static_cast<std::size_t>(i)];
      // Each joint is judged on its own. With a limit of 2, range 0.2 and mean 0.5 set the bias to
      // 0.5, while range 0.4 or mean 2.5 leaves the previous bias in place.
      if (std::abs(p.range) < 0.3 && std::abs(p.mean) < m_limit[i]) m_bias[i] = p.mean;
    }
  }
  bias = m_bias;
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Joint torque sensor offset
// ---------------------------------------------------------------------------

namespace {
// A precision of 0.0 makes the zero test exact, so even a tiny non-zero entry counts as a stored
// value.
bool holdsValues(const Eigen::VectorXd& v) { return v.size() > 0 && !v.isZero(0.0); }
bool holdsValues(const std::vector<SineFitParams>& v) {
  return std::any_of(v.begin(), v.end(),
                     [](const SineFitParams& s) { return s.amplitude != 0.0 || s.phase != 0.0 || s.offset != 0.0; });
}
}  // namespace

// The length passed in, zeros included, becomes the length that run() demands of later offset
// commands.
QzvSt JointTorqueOffsetEstimator::init(const Eigen::VectorXd& offset) {
  m_offset = offset;
  m_refused = false;
  // Only a stored calibration makes the sensors calibrated; an empty or
  // all-zero vector is the default offset.
  if (holdsValues(offset)) setState(QzvJointTorqueSensorOffsetState::Calibrated);
  return QZV_OK;
}

// Takes the vector without a size check and marks the sensors calibrated even if its entries are
// zero, unlike init().
QzvSt JointTorqueOffsetEstimator::setOffsetAndStd(const Eigen::VectorXd& offset, const Eigen::VectorXd&) {
  m_offset = offset;
  setState(QzvJointTorqueSensorOffsetState::Calibrated);
  return QZV_OK;
}

// setZero() keeps the length, so run() can still check the next command against it. The state is
// assigned directly, which skips the log line of setState().
QzvSt JointTorqueOffsetEstimator::reset() {
  m_offset.setZero();
  m_state = QzvJointTorqueSensorOffsetState::Uncalibrated;
  return QZV_OK;
}

// Returning early on an unchanged state keeps a set command that stays active over many cycles
// from logging each time.
void JointTorqueOffsetEstimator::setState(QzvJointTorqueSensorOffsetState state) {
  if (state == m_state) return;
  _QZV_INFO("[Joint Torque Sensor] changed state from [{:s}] to [{:s}]",
            _EnumName(QzvJointTorqueSensorOffsetStateName, m_state), _EnumName(QzvJointTorqueSensorOffsetStateName, state));
  m_state = state;
}

// Applies the command first and copies out afterwards, so a new offset is visible in the same
// call. A command of the wrong length still returns QZV_OK and the previous offset stays in force.
QzvSt JointTorqueOffsetEstimator::run(const QzvObvCmdData& cmd, QzvJointTorqueSensorOffsetState* state,
                                      Eigen::VectorXd* offset) {
  if (state == nullptr || offset == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (cmd.obv_cmd == QzvObvCmd::ResetJointTorqueSensors) {
    m_offset.setZero();
    m_state = QzvJointTorqueSensorOffsetState::Uncalibrated;
  } else if (cmd.obv_cmd == QzvObvCmd::SetJointTorqueSensorOffset) {
    if (cmd.tau_ext_offset.size() == m_offset.size()) {
      m_offset = cmd.tau_ext_offset;
      setState(QzvJointTorqueSensorOffsetState::Calibrated);
      m_refused = false;
    } else {
      // m_refused limits the report to one per run of refused commands.
      if (!m_refused)
        _QZV_ERROR(QZV_FAULT, "joint torque sensor offset of {} entries refused, the robot has {} joints",
                   cmd.tau_ext_offset.size(), m_offset.size());
      m_refused = true;
    }
  }
  // A different command ends the run, so the next wrong-sized offset is reported again.
  if (cmd.obv_cmd != QzvObvCmd::SetJointTorqueSensorOffset) m_refused = false;
  *state = m_state;
  *offset = m_offset;
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Link encoder correction
// ---------------------------------------------------------------------------

QzvSt JointPositionLinkEncoderCorrectionEstimator::init(const std::vector<SineFitParams>& params) {
  m_jntPosCorrectionSineParams = params;
  m_refused = false;
  // Only stored fit parameters make the correction calibrated.
  if (holdsValues(params) && m_state != QzvJointPositionLinkEncoderCorrectionState::Calibrated)
    setState(QzvJointPositionLinkEncoderCorrectionState::Calibrated);
  return QZV_OK;
}

QzvSt JointPositionLinkEncoderCorrectionEstimator::setSineParams(const std::vector<SineFitParams>& params) {
  m_jntPosCorrectionSineParams = params;
  setState(QzvJointPositionLinkEncoderCorrectionState::Calibrated);
  return QZV_OK;
}

QzvSt JointPositionLinkEncoderCorrectionEstimator::reset() {
  // Overwrites the entries in place; the entry count has to survive because run() compares
  // commands and output with it.
  std::fill(m_jntPosCorrectionSineParams.begin(), m_jntPosCorrectionSineParams.end(), SineFitParams{});
  m_state = QzvJointPositionLinkEncoderCorrectionState::Uncalibrated;
  return QZV_OK;
}

void JointPositionLinkEncoderCorrectionEstimator::setState(QzvJointPositionLinkEncoderCorrectionState state) {
  if (state == m_state) return;
  _QZV_INFO("[Joint Position Link Encoder Correction] changed state from [{:s}] to [{:s}]",
            _EnumName(QzvJointPositionLinkEncoderCorrectionStateName, m_state),
            _EnumName(QzvJointPositionLinkEncoderCorrectionStateName, state));
  m_state = state;
}

QzvSt JointPositionLinkEncoderCorrectionEstimator::run(const QzvObvCmdData& cmd,
                                                       QzvJointPositionLinkEncoderCorrectionState* state,
                                                       std::vector<SineFitParams>* params) {
  // Follows the same command and refusal pattern as the torque offset estimator, with one fit per
  // joint.
  if (state == nullptr || params == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (cmd.obv_cmd == QzvObvCmd::ResetLinkEncoderCorrection) {
    std::fill(m_jntPosCorrectionSineParams.begin(), m_jntPosCorrectionSineParams.end(), SineFitParams{});
    m_state = QzvJointPositionLinkEncoderCorrectionState::Uncalibrated;
  } else if (cmd.obv_cmd == QzvObvCmd::SetLinkEncoderCorrection) {
    if (cmd.sine_fit_params.size() == m_jntPosCorrectionSineParams.size()) {
      m_jntPosCorrectionSineParams = cmd.sine_fit_params;
      setState(QzvJointPositionLinkEncoderCorrectionState::Calibrated);
      m_refused = false;
    } else {
      if (!m_refused)
        _QZV_ERROR(QZV_FAULT, "link encoder correction of {} entries refused, the robot has {} joints",
                   cmd.sine_fit_params.size(), m_jntPosCorrectionSineParams.size());
      m_refused = true;
    }
  }
  if (cmd.obv_cmd != QzvObvCmd::SetLinkEncoderCorrection) m_refused = false;
  *state = m_state;
  // The caller must size the output beforehand, as std::copy does not grow it. The state has
  // already been written when this check fails.
  if (params->size() != m_jntPosCorrectionSineParams.size())
    return _QZV_ERROR(QZV_FAULT, "link encoder correction output holds {} entries instead of {}", params->size(),
                      m_jntPosCorrectionSineParams.size());
  std::copy(m_jntPosCorrectionSineParams.begin(), m_jntPosCorrectionSineParams.end(), params->begin());
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Camera poses
// ---------------------------------------------------------------------------

QzvSt CamMotionEstimator::init(const QzvDynamicsBase* dynamics, const std::vector<QzvCamConfig>& cameras) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_cameras = cameras;
  // The pointer is kept and read on each pose request, so the model has to outlive this estimator.
  m_dynamics = dynamics;
  return QZV_OK;
}

QzvSt CamMotionEstimator::computeCameraPose(std::size_t index, QzvFrame* pose) const {
  if (pose == nullptr || m_dynamics == nullptr || index >= m_cameras.size()) return _QZV_ERROR(QZV_FAULT);
  const QzvCamConfig& cam = m_cameras[index];
  QzvFrame link;
  // A camera without a parent link leaves the link frame at its default value; otherwise the frame
  // of the parent's joint is chained with the mounting pose.
  if (cam.parentLink != nullptr) {
    const QzvSt st = m_dynamics->getTransformationMatrix(cam.parentLink->jointIndex, link);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  *pose = link * cam.poseInLink;
  return QZV_OK;
}

// Fills the caller's vector in place, one entry per configured camera. If a camera fails, the
// entries before it already hold new poses.
QzvSt CamMotionEstimator::getMultiCameraPose(std::vector<QzvFrame>* poses) const {
  if (poses == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (poses->size() != m_cameras.size()) return _QZV_ERROR(QZV_FAULT, "camera number is not consistent!");
  for (std::size_t i = 0; i < m_cameras.size(); ++i) {
    const QzvSt st = computeCameraPose(i, &(*poses)[i]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

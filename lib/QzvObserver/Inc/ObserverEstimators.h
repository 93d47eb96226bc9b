#pragma once
// Estimators beside the external torque observers: the joint torque bias
// learnt while the arm rests, the joint torque sensor offset and the link
// encoder correction with their calibration states, and the camera poses.
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "JointSignal.h"
#include "QzvCamConfig.h"
#include "QzvDynamicsBase.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "QzvStatus.h"

namespace qzv {

/// Sliding window of one joint's samples with its minimum, maximum, range and mean.
struct ExtJntTrqDataPool {
  static constexpr double k_minStart = 2147483647.0;
  static constexpr double k_maxStart = -2147483648.0;

  explicit ExtJntTrqDataPool(std::size_t cap = 0);

  void reset();
  void updateDataPool(double x);

  std::size_t size() const { return count; }
  /// Sample i of the window, oldest first.
  double sample(std::size_t i) const { return samples[(head + i) % samples.size()]; }

  std::vector<double> samples;  ///< ring storage of `capacity` entries
  std::size_t capacity = 0;
  double minimum = k_minStart;
  double maximum = k_maxStart;
  double range = 0.0;
  double mean = 0.0;

private:
  std::size_t head = 0;   ///< storage index of the oldest sample
  std::size_t count = 0;  ///< samples in the window
};

class DynamicJntTrqBias {
public:
  /// Joint speed norm below which the arm counts as static: 6 deg/s in rad/s.
  static constexpr double k_jntStaticVel = 0.10471975511965978;
  static constexpr std::size_t k_poolCapacity = 500;

  DynamicJntTrqBias() = default;
  virtual ~DynamicJntTrqBias() = default;

  QzvSt init(const QzvDynamicsBase* dynamics, const Eigen::VectorXd& jntTrqBiasLimit);
  QzvSt run(const QzvSensorData& sensor, const Eigen::VectorXd& tauExt, Eigen::VectorXd& bias);

  const std::vector<ExtJntTrqDataPool>& pools() const { return m_pools; }

private:
  Eigen::VectorXd m_bias;
  Eigen::VectorXd m_limit;
  std::vector<ExtJntTrqDataPool> m_pools;
};

class JointTorqueOffsetEstimator {
public:
  JointTorqueOffsetEstimator() = default;
  virtual ~JointTorqueOffsetEstimator() = default;

  /// Takes the stored offset; "Calibrated".
  QzvSt init(const Eigen::VectorXd& offset);
  QzvSt setOffsetAndStd(const Eigen::VectorXd& offset, const Eigen::VectorXd& std);
  QzvSt reset();
  void setState(QzvJointTorqueSensorOffsetState state);
  QzvSt run(const QzvObvCmdData& cmd, QzvJointTorqueSensorOffsetState* state, Eigen::VectorXd* offset);

  QzvJointTorqueSensorOffsetState getState() const { return m_state; }
  const Eigen::VectorXd& getOffset() const { return m_offset; }

private:
  Eigen::VectorXd m_offset;
  Eigen::VectorXd m_std;
  QzvJointTorqueSensorOffsetState m_state = QzvJointTorqueSensorOffsetState::Default;
  bool m_refused = false;  ///< a wrong-length command was reported while it stays set
};

class JointPositionLinkEncoderCorrectionEstimator {
public:
  JointPositionLinkEncoderCorrectionEstimator() = default;
  virtual ~JointPositionLinkEncoderCorrectionEstimator() = default;

  QzvSt init(const std::vector<SineFitParams>& params);
  QzvSt setSineParams(const std::vector<SineFitParams>& params);
  QzvSt reset();
  void setState(QzvJointPositionLinkEncoderCorrectionState state);
  QzvSt run(const QzvObvCmdData& cmd, QzvJointPositionLinkEncoderCorrectionState* state,
            std::vector<SineFitParams>* params);

  QzvJointPositionLinkEncoderCorrectionState getState() const { return m_state; }
  const std::vector<SineFitParams>& getSineParams() const { return m_jntPosCorrectionSineParams; }

private:
  std::vector<SineFitParams> m_jntPosCorrectionSineParams;
  QzvJointPositionLinkEncoderCorrectionState m_state = QzvJointPositionLinkEncoderCorrectionState::Uncalibrated;
  bool m_refused = false;
};

class CamMotionEstimator {
public:
  CamMotionEstimator() = default;
  virtual ~CamMotionEstimator() = default;

  QzvSt init(const QzvDynamicsBase* dynamics, const std::vector<QzvCamConfig>& cameras);
  QzvSt computeCameraPose(std::size_t index, QzvFrame* pose) const;
  QzvSt getMultiCameraPose(std::vector<QzvFrame>* poses) const;

private:
  const QzvDynamicsBase* m_dynamics = nullptr;
  std::vector<QzvCamConfig> m_cameras;
};

}  // namespace qzv

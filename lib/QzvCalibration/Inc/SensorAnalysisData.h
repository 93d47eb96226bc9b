#pragma once
// Per-channel statistics of the arm's sensors while it holds still.
#include <Eigen/Core>

namespace qzv {

struct SensorAnalysisData {
  Eigen::VectorXd m_jointPos;
  Eigen::VectorXd m_motorPos;
  Eigen::VectorXd m_jointTorque;
  Eigen::VectorXd m_forceSensor;
  Eigen::VectorXd m_externalTorque;
  Eigen::VectorXd m_motorTemperature;
};

}  // namespace qzv

#include "QzvCaliSensorCommon.h"

namespace qzv::calisensor {

QzvSt checkJointTorqueOffsets(const QzvRobotData& rd, const Eigen::VectorXd& mean, const Eigen::VectorXd& stdDev) {
  if (stdDev.size() != mean.size()) {
    return _QZV_ERROR(QZV_FAULT, "{:d} offsets but {:d} standard deviations", mean.size(), stdDev.size());
  }
  for (Eigen::Index i = 0; i < mean.size(); ++i) {
    _QZV_INFO("[Joint torque sensor] offset[{:d}] = {:.2f}, std[{:d}] = {:.2f}", i, mean[i], i, stdDev[i]);
  }
  for (Eigen::Index i = 0; i < mean.size() && i < 7; ++i) {
    if (std::fabs(mean[i]) > k_jntTrqOffsetWarn[i]) _QZV_WARNING("torque offset [{:d}] exceeds threshold", i);
  }
  for (Eigen::Index i = 0; i < mean.size(); ++i) {
    // A non-finite offset is never applied.
    if (!(std::fabs(mean[i]) <= k_jntTrqOffsetErrorFactor * jointMaxTorque(rd, static_cast<int>(i)))) {
      return _QZV_ERROR(QZV_FAULT, "torque offset [{:d}] is way too large", i);
    }
  }
  return QZV_OK;
}

}  // namespace qzv::calisensor

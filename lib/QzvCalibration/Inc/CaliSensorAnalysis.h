#pragma once
// The noise report of the arm's sensors: per channel the average and the
// standard deviation of six signals. Only written.
#include <string>

#include "CaliIOBase.h"
#include "CaliSensorAnalysis.pb.h"
#include "SensorAnalysisData.h"

namespace qzv {

class CaliSensorAnalysis : protected CaliDataBase {
public:
  std::uint32_t m_timeStamp = 0;
  Eigen::VectorXd m_jointPosAvg, m_motorPosAvg, m_jointTorqueAvg, m_forceSensorAvg, m_externalTorqueAvg,
      m_motorTemperatureAvg;
  Eigen::VectorXd m_jointPosStd, m_motorPosStd, m_jointTorqueStd, m_forceSensorStd, m_externalTorqueStd,
      m_motorTemperatureStd;
};

class CaliIOSensorAnalysis : public CaliIOBase<proto::CaliSensorAnalysis, CaliSensorAnalysis> {
public:
  static constexpr char k_caliFilePrefix[] = "CaliSensorAnalysis_";

  using CaliIOBase::writeToProtoFile;

  QzvSt setSensorAnalysis(const SensorAnalysisData& avg, const SensorAnalysisData& std);
  // Writes ./CaliSensorAnalysis_<tag><date-time>.cali.
  QzvSt writeToProtoFile(const std::string& tag);
  QzvSt convertDataProtoToQzv() override;
  // A standard-deviation vector shorter than its average vector is refused.
  QzvSt convertDataQzvToProto() override;
};

}  // namespace qzv

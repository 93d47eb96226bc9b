#pragma once
// Joint torque sensor calibration records: the per-joint sensor offsets (with
// an applied copy in the configuration folder that the loader reads at
// start-up) and the channel offsets of the two sensor channels, from which new
// arm-driver channel offsets are computed.
#include <Eigen/Core>

#include <string>
#include <vector>

#include "CaliIOBase.h"
#include "CaliJointTorqueChannelOffset.pb.h"
#include "CaliJointTorqueSensorOffset.pb.h"
#include "QzvSystemRobotCfg.h"

namespace qzv {

class CaliDataJointTorqueSensorOffset : protected CaliDataBase {
public:
  TimeStampedVector<double> m_offsets;     // Nm, one per joint
  TimeStampedVector<double> m_offsetsStd;  // Nm
};

class CaliDataJointTorqueChannelOffset : protected CaliDataBase {
public:
  TimeStampedVector<double> m_channelAOffsets;  // raw channel readings
  TimeStampedVector<double> m_channelAOffsetsStd;
  TimeStampedVector<double> m_channelBOffsets;
  TimeStampedVector<double> m_channelBOffsetsStd;
  TimeStampedVector<double> m_torqueCmd;  // Nm
  TimeStampedVector<double> m_torqueCmdStd;
  TimeStampedVector<double> m_torqueOffset;  // Nm
  TimeStampedVector<double> m_torqueOffsetStd;
};

class CaliIOJointTorqueSensorOffset
    : public CaliIOBase<proto::CaliDataJointTorqueSensorOffset, CaliDataJointTorqueSensorOffset> {
public:
  static constexpr char k_caliFilePrefix[] = "CaliDataJointTorqueSensorOffset_";
  static constexpr char k_caliFilePrefixApplied[] = "cali_jointTorqueSensorOffset";
  static constexpr char k_staticTag[] = "Static_";

  using CaliIOBase::writeToProtoFile;

  QzvSt setOffsetAndStd(const Eigen::VectorXd& offsets, const Eigen::VectorXd& offsetsStd);
  QzvSt getOffset(Eigen::VectorXd* out) const;
  // Writes ./CaliDataJointTorqueSensorOffset_<tag><date-time>.cali and, for the
  // tag "Static_", the applied copy dir + "cali_jointTorqueSensorOffset.cali";
  // the operator is told only when the applied copy was written.
  QzvSt writeToProtoFile(const std::string& dir, const std::string& tag);

  // The writer always writes the spread after the offsets.
  const char* lastField() const override { return "offsets_std"; }
  QzvSt convertDataProtoToQzv() override;
  QzvSt convertDataQzvToProto() override;
};

class CaliIOJointTorqueChannelOffset
    : public CaliIOBase<proto::CaliDataJointTorqueChannelOffset, CaliDataJointTorqueChannelOffset> {
public:
  static constexpr char k_caliFilePrefix[] = "CaliDataJointTorqueChannelOffset_";
  static constexpr std::uint32_t k_maxChannelOffset = 65535;

  using CaliIOBase::writeToProtoFile;

  // The eight vectors in schema order, with one common time stamp.
  QzvSt setTorqueChannelCalibrationData(const Eigen::VectorXd& channelAOffsets, const Eigen::VectorXd& channelAOffsetsStd,
                                        const Eigen::VectorXd& channelBOffsets, const Eigen::VectorXd& channelBOffsetsStd,
                                        const Eigen::VectorXd& torqueCmd, const Eigen::VectorXd& torqueCmdStd,
                                        const Eigen::VectorXd& torqueOffset, const Eigen::VectorXd& torqueOffsetStd);
  // New channel offsets: A = tau * gainA + channelA, B = -tau * gainB + channelB,
  // truncated toward zero. A count that differs from the commanded torques, or
  // an offset outside 0..65535, is refused and updated is left unchanged.
  QzvSt calcNewTorqueParams(const std::vector<SysJointParam>& params, std::vector<SysJointParam>* updated) const;
  // The torque each joint's sensor reads from the stored channel values.
  QzvSt calcTorque(const std::vector<SysJointParam>& params, std::vector<float>* torque) const;
  // Writes ./CaliDataJointTorqueChannelOffset_<tag><date-time>.cali; filePath gets the path.
  QzvSt writeToProtoFile(const std::string& tag, std::string* filePath);

  QzvSt convertDataProtoToQzv() override;
  QzvSt convertDataQzvToProto() override;

private:
  QzvSt checkCounts(std::size_t paramCount, const char* function) const;
};

}  // namespace qzv

/*
 * Holds torque sensor calibration data for the joints: the sensor offsets with their spread, and
 * the readings of channels A and B with the torques commanded for them. Setters copy the vectors
 * in under one time stamp, and the conversions move them to the file messages. For the channels,
 * calcNewTorqueParams derives new channel offsets from readings, gains and commanded torques, and
 * calcTorque turns the same readings and a given set of offsets into torques. Both need
 * setTorqueChannelCalibrationData to have been called first and compare the vector lengths before
 * indexing.
 */
#include "CaliJointTorqueSensorOffset.h"

#include <cmath>

#include "QzvTimeUtilities.h"
#include "QzvValueBounds.h"

namespace qzv {

// ---------------------------------------------------------------------------
// Sensor offsets
// ---------------------------------------------------------------------------

QzvSt CaliIOJointTorqueSensorOffset::setOffsetAndStd(const Eigen::VectorXd& offsets, const Eigen::VectorXd& offsetsStd) {
  // The clock is read once, so both vectors carry the same stamp even if the second changes in
  // between.
  const std::uint32_t now = cali::nowSeconds();
  _QzvVectorToQzvTimeStampedVector(offsets, now, m_qzvData.m_offsets);
  _QzvVectorToQzvTimeStampedVector(offsetsStd, now, m_qzvData.m_offsetsStd);
  return QZV_OK;
}

QzvSt CaliIOJointTorqueSensorOffset::getOffset(Eigen::VectorXd* out) const {
  _QZV_ASSERT(out != nullptr, "no vector for the torque sensor offsets");
  *out = _QzvTimeStampedVectorToQzvVector(m_qzvData.m_offsets);
  return QZV_OK;
}

QzvSt CaliIOJointTorqueSensorOffset::writeToProtoFile(const std::string& dir, const std::string& tag) {
  const std::string stamped = std::string(k_caliFileCurPath) + k_caliFilePrefix + tag + getDateTimeStr() + k_caliFileSuffix;
  QzvSt st = writeToProtoFile(stamped, false, false);
  // Returning here leaves the applied file as it was when the time-stamped one could not be
  // written.
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The match is exact, case and underscore included; other tags write the time-stamped file
  // alone.
  if (tag == k_staticTag) {
    const std::string appliedName = std::string(k_caliFilePrefixApplied) + k_caliFileSuffix;
    // The two parts are joined without a separator, so dir must end with one: "cfg/" gives a file
    // inside cfg.
    st = writeToProtoFile(dir + appliedName, false, false);
    if (st != QZV_OK) return _QZV_ERROR(st, "calibration data could not be applied: {} was not saved", appliedName);
    _QzvInfoDisplay("{} is saved. Calibration data has been applied.", appliedName);
  }
  return QZV_OK;
}

QzvSt CaliIOJointTorqueSensorOffset::convertDataProtoToQzv() {
  // The values are all checked before the offsets are replaced, so a refused file leaves the
  // earlier ones in place. The spread is not taken from the file, and m_offsetsStd stays as it
  // was.
  for (int i = 0; i < m_protoData.offsets().values_size(); ++i) {
    const double v = m_protoData.offsets().values(i);
    if (!std::isfinite(v) || std::abs(v) > bounds::k_maxJointTorque)
      return _QZV_ERROR(QZV_FAULT, "torque sensor offset {} of joint {} is not finite or beyond {} N m", v, i,
                        bounds::k_maxJointTorque);
  }
  protoToTimeStampedVector(m_protoData.offsets(), &m_qzvData.m_offsets);
  return QZV_OK;
}

QzvSt CaliIOJointTorqueSensorOffset::convertDataQzvToProto() {
  (void)qzvTimeStampedVectorToProtoTimeStampedVector(m_qzvData.m_offsets, m_protoData.mutable_offsets());
  (void)qzvTimeStampedVectorToProtoTimeStampedVector(m_qzvData.m_offsetsStd, m_protoData.mutable_offsets_std());
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Channel offsets
// ---------------------------------------------------------------------------

QzvSt CaliIOJointTorqueChannelOffset::setTorqueChannelCalibrationData(
    const Eigen::VectorXd& channelAOffsets, const Eigen::VectorXd& channelAOffsetsStd,
    const Eigen::VectorXd& channelBOffsets, const Eigen::VectorXd& channelBOffsetsStd, const Eigen::VectorXd& torqueCmd,
    const Eigen::VectorXd& torqueCmdStd, const Eigen::VectorXd& torqueOffset, const Eigen::VectorXd& torqueOffsetStd) {
  const std::uint32_t now = cali::nowSeconds();
  CaliDataJointTorqueChannelOffset& d = m_qzvData;
  _QzvVectorToQzvTimeStampedVector(channelAOffsets, now, d.m_channelAOffsets);
  _QzvVectorToQzvTimeStampedVector(channelAOffsetsStd, now, d.m_channelAOffsetsStd);
  _QzvVectorToQzvTimeStampedVector(channelBOffsets, now, d.m_channelBOffsets);
  _QzvVectorToQzvTimeStampedVector(channelBOffsetsStd, now, d.m_channelBOffsetsStd);
  _QzvVectorToQzvTimeStampedVector(torqueCmd, now, d.m_torqueCmd);
  _QzvVectorToQzvTimeStampedVector(torqueCmdStd, now, d.m_torqueCmdStd);
  _QzvVectorToQzvTimeStampedVector(torqueOffset, now, d.m_torqueOffset);
  _QzvVectorToQzvTimeStampedVector(torqueOffsetStd, now, d.m_torqueOffsetStd);
  return QZV_OK;
}

// The number of commanded torques sets the joint count n. The parameter list must match it
// exactly, while the channel vectors may be longer, as the loops read just their first n values.
// With nothing set and no parameters, n is 0 and the check passes.
QzvSt CaliIOJointTorqueChannelOffset::checkCounts(std::size_t paramCount, const char* function) const {
  const std::size_t n = m_qzvData.m_torqueCmd.m_values.size();
  if (paramCount != n) {
    return _QZV_ERROR(QZV_FAULT, "{}: {} joint parameter entries for {} commanded torques", function, paramCount, n);
  }
  if (m_qzvData.m_channelAOffsets.m_values.size() < n || m_qzvData.m_channelBOffsets.m_values.size() < n) {
    return _QZV_ERROR(QZV_FAULT, "{}: channel readings ({} A, {} B) do not cover the {} joints", function,
                      m_qzvData.m_channelAOffsets.m_values.size(), m_qzvData.m_channelBOffsets.m_values.size(), n);
  }
  return QZV_OK;
}

// The new offset is the channel reading shifted by gain times commanded torque, up for A and down
// for B. With torque 2, both gains 100 and both readings 30000, A becomes 200 + 30000 = 30200 and
// B becomes -200 + 30000 = 29800.
QzvSt CaliIOJointTorqueChannelOffset::calcNewTorqueParams(const std::vector<SysJointParam>& params,
                                                          std::vector<SysJointParam>* updated) const {
  _QZV_ASSERT(updated != nullptr, "no list for the updated joint parameters");
  if (checkCounts(params.size(), __func__) != QZV_OK) return QZV_FAULT;
  // Working on a copy keeps the output unchanged on failure, lets the caller pass one list as both
  // input and output, and carries the other parameters over untouched.
  std::vector<SysJointParam> result = params;
  for (std::size_t i = 0; i < result.size(); ++i) {
    const double tau = m_qzvData.m_torqueCmd.m_values[i];
    // The fraction is dropped toward zero: -1.5 * 55.5 + 12345.6 = 12262.35 becomes 12262. A
    // result of -0.4 becomes -0, which passes the range check below.
    const double a = std::trunc(tau * static_cast<double>(params[i].torqueSensorGainA) + m_qzvData.m_channelAOffsets.m_values[i]);
    const double b = std::trunc(-tau * static_cast<double>(params[i].torqueSensorGainB) + m_qzvData.m_channelBOffsets.m_values[i]);
    for (const auto& [channel, value] : {std::pair{'A', a}, std::pair{'B', b}}) {
      // Written as a negated range so that a NaN, for which both comparisons are false, is refused
      // too. The casts below need this check, as converting a value that does not fit 16 bits is
      // undefined.
      if (!(value >= 0.0 && value <= k_maxChannelOffset)) {
        return _QZV_ERROR(QZV_FAULT, "joint {} torque sensor channel {} offset {} is outside 0 to {}; the parameters are not updated",
                          i, channel, value, k_maxChannelOffset);
      }
    }
    result[i].torqueSensorOffsetA = static_cast<std::uint16_t>(a);
    result[i].torqueSensorOffsetB = static_cast<std::uint16_t>(b);
  }
  *updated = std::move(result);
  return QZV_OK;
}

QzvSt CaliIOJointTorqueChannelOffset::calcTorque(const std::vector<SysJointParam>& params, std::vector<float>* torque) const {
  _QZV_ASSERT(torque != nullptr, "no list for the sensor torques");
  // Emptied before the count check, so a failed call leaves no old torques behind.
  torque->clear();
  if (checkCounts(params.size(), __func__) != QZV_OK) return QZV_FAULT;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const double a = m_qzvData.m_channelAOffsets.m_values[i] - static_cast<double>(params[i].torqueSensorOffsetA);
    const double b = m_qzvData.m_channelBOffsets.m_values[i] - static_cast<double>(params[i].torqueSensorOffsetB);
    // Each channel gives its own torque; B runs in the opposite sense, so it is subtracted, and
    // the half makes the mean. Readings of 30000 with offsets 30200 and 29800 and gains of 100
    // give (-2 - 2) * 0.5 = -2.
    const double t = (a / static_cast<double>(params[i].torqueSensorGainA) - b / static_cast<double>(params[i].torqueSensorGainB)) * 0.5;
    torque->push_back(static_cast<float>(t));
  }
  return QZV_OK;
}

QzvSt CaliIOJointTorqueChannelOffset::writeToProtoFile(const std::string& tag, std::string* filePath) {
  _QZV_ASSERT(filePath != nullptr, "no string for the channel offset file path");
  *filePath = std::string(k_caliFileCurPath) + k_caliFilePrefix + tag + getDateTimeStr() + k_caliFileSuffix;
  // The path is already stored at this point, so the caller has it even when the write fails.
  const QzvSt st = writeToProtoFile(*filePath, false, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CaliIOJointTorqueChannelOffset::convertDataProtoToQzv() {
  _QZV_WARNING("function not implemented yet");
  return QZV_OK;
}

QzvSt CaliIOJointTorqueChannelOffset::convertDataQzvToProto() {
  const CaliDataJointTorqueChannelOffset& d = m_qzvData;
  proto::CaliDataJointTorqueChannelOffset& m = m_protoData;
  // Pairs each vector with its message field so that one loop converts them all. The mutable_
  // calls also create the fields, so an empty vector still leaves its field present in the
  // message.
  const std::pair<const TimeStampedVector<double>*, proto::TimeStampedVector*> fields[] = {
      {&d.m_channelAOffsets, m.mutable_channel_a_offsets()}, {&d.m_channelAOffsetsStd, m.mutable_channel_a_offsets_std()},
      {&d.m_channelBOffsets, m.mutable_channel_b_offsets()}, {&d.m_channelBOffsetsStd, m.mutable_channel_b_offsets_std()},
      {&d.m_torqueCmd, m.mutable_torque_cmd()},              {&d.m_torqueCmdStd, m.mutable_torque_cmd_std()},
      {&d.m_torqueOffset, m.mutable_torque_offset()},        {&d.m_torqueOffsetStd, m.mutable_torque_offset_std()}};
  for (const auto& [from, to] : fields) {
    const QzvSt st = qzvTimeStampedVectorToProtoTimeStampedVector(*from, to);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

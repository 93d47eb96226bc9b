/*
 * Converts learned object contours to and from their file message, and gathers sensor noise
 * statistics into a report message. Both kinds are filled through a setter and then written by a
 * short writeToProtoFile that builds a dated file name and calls the base writer, which in turn
 * calls the conversion to the message. The message object lives on between writes, so the
 * conversions empty its lists before filling them. Contours are checked point by point on reading,
 * while the report is checked for matching sizes on writing.
 */
#include "CaliObjectContour.h"

#include <cmath>

#include "CaliSensorAnalysis.h"
#include "QzvTimeUtilities.h"
#include "QzvValueBounds.h"

namespace qzv {

// ---------------------------------------------------------------------------
// Object contour
// ---------------------------------------------------------------------------

QzvSt CaliIOObjectContour::setObjContourPts(const std::vector<QzvObjContourPoint>& points) {
  // Replaces the points only. The resolution keeps its earlier value, which is 0.0 in a new record
  // or the one last read.
  m_qzvData.m_objContourPts = points;
  return QZV_OK;
}

QzvSt CaliIOObjectContour::getObjContourPts(std::vector<QzvObjContourPoint>* out) const {
  _QZV_ASSERT(out != nullptr, "no list for the contour points");
  *out = m_qzvData.m_objContourPts;
  return QZV_OK;
}

QzvSt CaliIOObjectContour::writeToProtoFile(const std::string& dir) {
  // dir needs its own trailing separator: "out/" gives out/CaliDataObjectContour_ followed by the
  // date-time and the suffix.
  const QzvSt st = writeToProtoFile(dir + k_caliFilePrefix + getDateTimeStr() + k_caliFileSuffix, false, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CaliIOObjectContour::convertDataProtoToQzv() {
  // Points are collected in a local list, so a bad point late in the file, or a bad resolution,
  // leaves the record's present contour untouched.
  std::vector<QzvObjContourPoint> points;
  points.reserve(static_cast<std::size_t>(m_protoData.objcontourpoints_size()));
  for (int i = 0; i < m_protoData.objcontourpoints_size(); ++i) {
    const proto::CaliDataObjectContourPoint& p = m_protoData.objcontourpoints(i);
    // Must come before data(0) to data(2) are read, since indexing past the end of a repeated
    // field is not allowed.
    if (p.pointpos().data_size() != 3) {
      return _QZV_ERROR(QZV_FAULT, "object contour point {} has {} position values instead of 3", i, p.pointpos().data_size());
    }
    QzvObjContourPoint pt;
    pt.m_pointPos = Eigen::Vector3d(p.pointpos().data(0), p.pointpos().data(1), p.pointpos().data(2));
    pt.m_ILCAngle = p.ilcangle();
    // The angle needs the separate isfinite test because a NaN compares false with any bound and
    // would pass the magnitude test alone.
    if (!bounds::workspacePosition(pt.m_pointPos) || !std::isfinite(pt.m_ILCAngle) ||
        std::abs(pt.m_ILCAngle) > bounds::k_maxAngle) {
      return _QZV_ERROR(QZV_FAULT, "object contour point {} ({}, {}, {}) angle {} is not finite or beyond {} m, {} rad",
                        i, pt.m_pointPos.x(), pt.m_pointPos.y(), pt.m_pointPos.z(), pt.m_ILCAngle,
                        bounds::k_maxWorkspaceDistance, bounds::k_maxAngle);
    }
    points.push_back(pt);
  }
  // Zero is accepted as a resolution. As with the angle, isfinite catches the NaN that both
  // comparisons would let through.
  if (!std::isfinite(m_protoData.contourresolution()) || m_protoData.contourresolution() < 0.0 ||
      m_protoData.contourresolution() > bounds::k_maxWorkspaceDistance)
    return _QZV_ERROR(QZV_FAULT, "object contour resolution {} is not finite or not within 0 to {} m",
                      m_protoData.contourresolution(), bounds::k_maxWorkspaceDistance);
  m_qzvData.m_timeStamp = static_cast<std::uint32_t>(m_protoData.time_stamp());
  m_qzvData.m_contourResolution = m_protoData.contourresolution();
  m_qzvData.m_objContourPts = std::move(points);
  return QZV_OK;
}

QzvSt CaliIOObjectContour::convertDataQzvToProto() {
  m_qzvData.m_timeStamp = cali::nowSeconds();
  m_protoData.set_time_stamp(m_qzvData.m_timeStamp);
  m_protoData.set_contourresolution(m_qzvData.m_contourResolution);
  // add_objcontourpoints appends, so without this a second write of a 3-point contour from the
  // same object would hold 6 points. An empty contour leaves the list empty.
  m_protoData.clear_objcontourpoints();
  for (const QzvObjContourPoint& pt : m_qzvData.m_objContourPts) {
    proto::CaliDataObjectContourPoint* p = m_protoData.add_objcontourpoints();
    // Always adds three values, the exact count the reading side demands.
    for (int k = 0; k < 3; ++k) p->mutable_pointpos()->add_data(pt.m_pointPos[k]);
    p->set_ilcangle(pt.m_ILCAngle);
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Sensor analysis
// ---------------------------------------------------------------------------

QzvSt CaliIOSensorAnalysis::setSensorAnalysis(const SensorAnalysisData& avg, const SensorAnalysisData& std) {
  CaliSensorAnalysis& d = m_qzvData;
  // The time is taken when the statistics are handed over, not when the file is written, unlike
  // the contour's time stamp. Writing the same statistics twice therefore repeats the same time.
  d.m_timeStamp = cali::nowSeconds();
  d.m_jointPosAvg = avg.m_jointPos;
  d.m_motorPosAvg = avg.m_motorPos;
  d.m_jointTorqueAvg = avg.m_jointTorque;
  d.m_forceSensorAvg = avg.m_forceSensor;
  d.m_externalTorqueAvg = avg.m_externalTorque;
  d.m_motorTemperatureAvg = avg.m_motorTemperature;
  d.m_jointPosStd = std.m_jointPos;
  d.m_motorPosStd = std.m_motorPos;
  d.m_jointTorqueStd = std.m_jointTorque;
  d.m_forceSensorStd = std.m_forceSensor;
  d.m_externalTorqueStd = std.m_externalTorque;
  d.m_motorTemperatureStd = std.m_motorTemperature;
  return QZV_OK;
}

QzvSt CaliIOSensorAnalysis::writeToProtoFile(const std::string& tag) {
  // tag goes directly between the prefix and the date-time, so a separator after it has to be part
  // of the tag, as in "Test_".
  const QzvSt st = writeToProtoFile(std::string(k_caliFileCurPath) + k_caliFilePrefix + tag + getDateTimeStr() + k_caliFileSuffix,
                                    false, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CaliIOSensorAnalysis::convertDataProtoToQzv() {
  _QZV_WARNING("function not implemented yet");
  return QZV_OK;
}

QzvSt CaliIOSensorAnalysis::convertDataQzvToProto() {
  const CaliSensorAnalysis& d = m_qzvData;
  proto::CaliSensorAnalysis& m = m_protoData;
  struct Pair {
    const char* name;
    const Eigen::VectorXd* avg;
    const Eigen::VectorXd* std;
    proto::ProtoVectorXd* avgOut;
    proto::ProtoVectorXd* stdOut;
  };
  // Ties each average to its deviation and to the two message fields they fill, so the size check
  // and the copy below run over the same table. A new signal needs one more row here. The mutable_
  // calls also create each submessage, even for a signal with no values.
  const Pair pairs[] = {
      {"joint position", &d.m_jointPosAvg, &d.m_jointPosStd, m.mutable_joint_pos_avg(), m.mutable_joint_pos_std()},
      {"motor position", &d.m_motorPosAvg, &d.m_motorPosStd, m.mutable_motor_pos_avg(), m.mutable_motor_pos_std()},
      {"joint torque", &d.m_jointTorqueAvg, &d.m_jointTorqueStd, m.mutable_joint_torque_avg(), m.mutable_joint_torque_std()},
      {"force sensor", &d.m_forceSensorAvg, &d.m_forceSensorStd, m.mutable_force_sensor_avg(), m.mutable_force_sensor_std()},
      {"external torque", &d.m_externalTorqueAvg, &d.m_externalTorqueStd, m.mutable_external_torque_avg(),
       m.mutable_external_torque_std()},
      {"motor temperature", &d.m_motorTemperatureAvg, &d.m_motorTemperatureStd, m.mutable_motor_temperature_avg(),
       m.mutable_motor_temperature_std()}};
  // All pairs are checked before any value is copied, because the copy loop indexes the deviations
  // by the average's length. With 7 averages, 6 deviations are refused, while 8 are accepted and
  // the eighth is not written.
  for (const Pair& p : pairs) {
    if (p.std->size() < p.avg->size()) {
      return _QZV_ERROR(QZV_FAULT, "sensor analysis: {} standard deviations hold {} values for {} averages", p.name,
                        p.std->size(), p.avg->size());
    }
  }
  m.set_time_stamp(d.m_timeStamp);
  for (const Pair& p : pairs) {
    // Both lists are emptied first so that values from an earlier write do not stay in front of
    // the new ones.
    p.avgOut->clear_data();
    p.stdOut->clear_data();
    for (Eigen::Index i = 0; i < p.avg->size(); ++i) {
      p.avgOut->add_data((*p.avg)[i]);
      p.stdOut->add_data((*p.std)[i]);
    }
  }
  return QZV_OK;
}

}  // namespace qzv

/*
 * Collects the results of single-joint tests (torque sensor offset, friction, step response,
 * command tracking) and converts them for calibration files. Each setter stores its group of
 * values and raises a flag; the conversion for writing adds the flagged groups and lowers their
 * flags, so a result goes out once. Torque analysis entries read from a file go to a separate
 * list, m_results, which the getters index.
 */
#include "CaliJointTest.h"

#include <cmath>

#include "QzvTimeUtilities.h"
#include "QzvValueBounds.h"

namespace qzv {

QzvSt CaliIOJointTorqueAnalysis::setTrqSensorOffsetData(const unsigned int& joint, const TrqSensorOffset& offset) {
  // The offset and friction groups share this joint number, and a write puts both in one entry, so
  // set both for the same joint before writing.
  m_qzvData.m_testDOF = joint;
  m_qzvData.m_torqueSensorOffset = offset.m_offset;
  m_qzvData.m_torqueSensorOffsetStd = offset.m_offsetStd;
  m_hasTrqSensorOffset = true;
  return QZV_OK;
}

QzvSt CaliIOJointTorqueAnalysis::setFrictionData(const unsigned int& joint, const TrqFriction& friction) {
  m_qzvData.m_testDOF = joint;
  m_qzvData.m_dampingCoefficient = friction.m_dampingCoefficient;
  m_qzvData.m_coulombFriction = friction.m_coulombFriction;
  m_qzvData.m_fittingError = friction.m_fittingError;
  m_hasFriction = true;
  return QZV_OK;
}

QzvSt CaliIOJointTorqueAnalysis::writeToProtoFile(std::string& tag, const bool& append) {
  // A new tag starts a new file and goes back to the caller, who passes it in again with append to
  // stay with that file.
  if (!append) tag = getDateTimeStr();
  const QzvSt st = writeToProtoFile(std::string(k_caliFileCurPath) + k_caliFilePrefix + tag + k_caliFileSuffix, append, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CaliIOJointTorqueAnalysis::checkIndex(std::size_t entry) const {
  // Valid entries run from 0 to size - 1. While m_results is empty, index 0 is refused as well,
  // since 0 >= 0.
  if (entry >= m_results.size()) {
    return _QZV_ERROR(QZV_FAULT, "Friction calibration only has {:d} DOFs, cannot access DOF {:d}", m_results.size(), entry);
  }
  return QZV_OK;
}

QzvSt CaliIOJointTorqueAnalysis::getDampingCoefficient(std::size_t entry, double* out) const {
  _QZV_ASSERT(out != nullptr, "no value for the damping coefficient");
  if (checkIndex(entry) != QZV_OK) return QZV_FAULT;
  *out = m_results[entry].m_dampingCoefficient;
  return QZV_OK;
}

QzvSt CaliIOJointTorqueAnalysis::getCoulombFriction(std::size_t entry, double* out) const {
  _QZV_ASSERT(out != nullptr, "no value for the Coulomb friction");
  if (checkIndex(entry) != QZV_OK) return QZV_FAULT;
  *out = m_results[entry].m_coulombFriction;
  return QZV_OK;
}

QzvSt CaliIOJointTorqueAnalysis::convertDataProtoToQzv() {
  int i = 0;
  // This first pass only checks, so a bad value in a late entry leaves the results of an earlier
  // read in place.
  for (const proto::JointTorqueAnalysisResult& r : m_protoData.jointtorqueanalysis()) {
    // Offsets and friction are torques (N m), the damping a torque per joint speed
    // (N m s/rad, held to the same figure), the fitting error a torque.
    const double values[] = {r.torquesensoroffset(), r.torquesensoroffsetstd(), r.dampingcoefficient(),
                             r.coulombfriction(), r.fittingerror()};
    for (double v : values) {
      // A NaN compares false with >, so the limit alone would let it through.
      if (!std::isfinite(v) || std::abs(v) > bounds::k_maxJointTorque)
        return _QZV_ERROR(QZV_FAULT, "joint torque analysis entry {} holds {}, not finite or beyond {}", i, v,
                          bounds::k_maxJointTorque);
    }
    ++i;
  }
  // Entries keep the order of the file: the index the getters take is a position in that list, and
  // the joint number is kept apart in m_testDOF. A file whose first entry has testdof 3 gives that
  // joint's values at index 0.
  m_results.clear();
  for (const proto::JointTorqueAnalysisResult& r : m_protoData.jointtorqueanalysis()) {
    CaliDataJointTorqueAnalysis d;
    d.m_torqueSensorOffset = r.torquesensoroffset();
    d.m_torqueSensorOffsetStd = r.torquesensoroffsetstd();
    d.m_dampingCoefficient = r.dampingcoefficient();
    d.m_coulombFriction = r.coulombfriction();
    d.m_fittingError = r.fittingerror();
    d.m_testDOF = r.testdof();
    m_results.push_back(d);
  }
  return QZV_OK;
}

QzvSt CaliIOJointTorqueAnalysis::convertDataQzvToProto() {
  m_protoData.clear_jointtorqueanalysis();
  // Without this return, a write with no result waiting would add an entry holding just a joint
  // number and a time.
  if (!m_hasTrqSensorOffset && !m_hasFriction) return QZV_OK;
  proto::JointTorqueAnalysisResult* r = m_protoData.add_jointtorqueanalysis();
  r->set_testdof(m_qzvData.m_testDOF);
  r->set_timestamp(cali::nowSeconds());
  if (m_hasTrqSensorOffset) {
    r->set_torquesensoroffset(m_qzvData.m_torqueSensorOffset);
    r->set_torquesensoroffsetstd(m_qzvData.m_torqueSensorOffsetStd);
    // Lowered so that the next conversion leaves this group out unless it has been set again; an
    // append would otherwise repeat it.
    m_hasTrqSensorOffset = false;
  }
  if (m_hasFriction) {
    r->set_dampingcoefficient(m_qzvData.m_dampingCoefficient);
    r->set_coulombfriction(m_qzvData.m_coulombFriction);
    r->set_fittingerror(m_qzvData.m_fittingError);
    m_hasFriction = false;
  }
  return QZV_OK;
}

// The type of the metrics picks the overload and with it the group that is stored. Both groups can
// wait at once, and a write then adds one entry to each list, both with the joint of the last
// call.
QzvSt CaliIOPerformanceTest::setMetrics(const unsigned int& joint, const StepResponseMetrics& metrics) {
  m_qzvData.m_testDOF = joint;
  m_qzvData.m_stepResponseMetrics = metrics;
  m_hasStepResponse = true;
  return QZV_OK;
}

QzvSt CaliIOPerformanceTest::setMetrics(const unsigned int& joint, const TrackingCrossCorrelationMetrics& metrics) {
  m_qzvData.m_testDOF = joint;
  m_qzvData.m_trackingMetrics = metrics;
  m_hasTracking = true;
  return QZV_OK;
}

// Without append, path is an output built from kind and the current time. With append it is an
// input: kind is ignored and the text goes to the file already named there.
QzvSt CaliIOPerformanceTest::writeToProtoFile(std::string& path, const std::string& kind, const bool& append) {
  if (!append) {
    path = std::string(k_caliFileCurPath) + k_caliFilePrefixFirstHalf + kind + k_caliFilePrefixSecondHalf + getDateTimeStr() +
           k_caliFileSuffix;
  }
  const QzvSt st = CaliIOBase::writeToProtoFile(path, append, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CaliIOPerformanceTest::convertDataQzvToProto() {
  // The message is a member and outlives a write, so entries from the previous conversion must go
  // before new ones are added.
  m_protoData.clear_stepresponse();
  m_protoData.clear_commandtracking();
  if (m_hasStepResponse) {
    const StepResponseMetrics& m = m_qzvData.m_stepResponseMetrics;
    proto::StepResponseResult* r = m_protoData.add_stepresponse();
    r->set_testdof(m_qzvData.m_testDOF);
    r->set_timestamp(cali::nowSeconds());
    r->set_risetime(m.riseTime);
    r->set_settlingtime(m.settlingTime);
    r->set_settlingmin(m.settlingMin);
    r->set_settlingmax(m.settlingMax);
    r->set_overshoot(m.overshoot);
    r->set_undershoot(m.undershoot);
    r->set_peak(m.peak);
    r->set_peaktime(m.peakTime);
    r->set_steadystateerror(m.steadyStateError);
    m_hasStepResponse = false;
  }
  if (m_hasTracking) {
    proto::CommandTrackingResult* r = m_protoData.add_commandtracking();
    r->set_testdof(m_qzvData.m_testDOF);
    r->set_timestamp(cali::nowSeconds());
    r->set_lag(m_qzvData.m_trackingMetrics.lag);
    r->set_amplituderatio(m_qzvData.m_trackingMetrics.amplitudeRatio);
    m_hasTracking = false;
  }
  return QZV_OK;
}

}  // namespace qzv

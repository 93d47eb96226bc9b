/*
 * Keeps the sine fit of a joint's link encoder and converts it to and from the entries of a
 * calibration file. An update holds the fit of one joint at a time. A write without append makes a
 * new time-stamped name and hands its tag back, so later calls with append and that tag go to the
 * same file. Reading takes the whole list of entries, once they have passed the range checks.
 */
#include "CaliJointPositionLinkEncoder.h"

#include <cmath>

#include "QzvTimeUtilities.h"
#include "QzvValueBounds.h"

namespace qzv {

QzvSt CaliDataJointPositionLinkEncoder::getSineParams(std::vector<SineFitParams>* out) const {
  _QZV_ASSERT(out != nullptr, "no list for the sine parameters");
  *out = m_sineParams;
  return QZV_OK;
}

QzvSt CaliIOJointPositionLinkEncoder::clearSineParams() {
  m_qzvData.m_sineParams.clear();
  m_qzvData.m_jntIndices.clear();
  return QZV_OK;
}

QzvSt CaliIOJointPositionLinkEncoder::updateSineParams(const unsigned int& joint, const SineFitParams& params) {
  // Replaces both lists instead of growing them, so index 0 in each belongs to the same joint and
  // a write converts just the latest fit.
  m_qzvData.m_sineParams.assign(1, params);
  m_qzvData.m_jntIndices.assign(1, joint);
  return QZV_OK;
}

QzvSt CaliIOJointPositionLinkEncoder::getSineParams(std::vector<SineFitParams>* out) const {
  return m_qzvData.getSineParams(out);
}

std::string CaliIOJointPositionLinkEncoder::getFilename(const std::string& tag) const {
  return std::string(k_caliFileCurPath) + k_caliFilePrefix + tag + k_caliFileSuffix;
}

// The first argument is not used; getFilename sets the folder and the name from the tag.
QzvSt CaliIOJointPositionLinkEncoder::writeToProtoFile(const std::string&, std::string& tag, const bool& append) {
  if (!append) tag = getDateTimeStr();
  const QzvSt st = writeToProtoFile(getFilename(tag), append, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CaliIOJointPositionLinkEncoder::convertDataQzvToProto() {
  m_protoData.clear_sine_parameters();
  // Entries pair up by index, so the shorter list sets the count and neither is read past its end.
  const std::size_t n = std::min(m_qzvData.m_jntIndices.size(), m_qzvData.m_sineParams.size());
  for (std::size_t i = 0; i < n; ++i) {
    proto::SineParameters* s = m_protoData.add_sine_parameters();
    s->set_time_stamp(cali::nowSeconds());
    s->set_jntindex(m_qzvData.m_jntIndices[i]);
    s->set_amplitude(m_qzvData.m_sineParams[i].amplitude);
    s->set_phase(m_qzvData.m_sineParams[i].phase);
    s->set_offset(m_qzvData.m_sineParams[i].offset);
  }
  return QZV_OK;
}

QzvSt CaliIOJointPositionLinkEncoder::convertDataProtoToQzv() {
  // Every entry is checked before any is taken: a file with one bad entry applies nothing.
  int i = 0;
  for (const proto::SineParameters& s : m_protoData.sine_parameters()) {
    // The finite tests are needed beside the limits: a NaN compares false with > and would pass
    // them.
    if (!std::isfinite(s.amplitude()) || std::abs(s.amplitude()) > k_maxAmplitude || !std::isfinite(s.phase()) ||
        std::abs(s.phase()) > bounds::k_maxAngle || !std::isfinite(s.offset()) || std::abs(s.offset()) > k_maxOffset) {
      return _QZV_ERROR(QZV_FAULT,
                        "link encoder entry {} (amplitude {}, phase {}, offset {}) is not finite or beyond |amplitude| "
                        "<= {} rad, |phase| <= {} rad, |offset| <= {} rad",
                        i, s.amplitude(), s.phase(), s.offset(), k_maxAmplitude, bounds::k_maxAngle, k_maxOffset);
    }
    ++i;
  }
  (void)clearSineParams();
  for (const proto::SineParameters& s : m_protoData.sine_parameters()) {
    m_qzvData.m_sineParams.emplace_back(s.amplitude(), s.phase(), s.offset());
  }
  return QZV_OK;
}

}  // namespace qzv

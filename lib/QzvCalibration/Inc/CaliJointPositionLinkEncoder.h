#pragma once
// Link encoder calibration: the sine fit (amplitude, phase, offset) that
// corrects each joint's link-encoder position, one entry per joint in one
// file per run; the first write names the file with the date and time.
#include <string>
#include <vector>

#include "CaliIOBase.h"
#include "CaliJointPositionLinkEncoder.pb.h"
#include "JointSignal.h"

namespace qzv {

class CaliDataJointPositionLinkEncoder : protected CaliDataBase {
public:
  QzvSt getSineParams(std::vector<SineFitParams>* out) const;

  std::vector<SineFitParams> m_sineParams;
  std::vector<std::uint32_t> m_jntIndices;  // parallel to m_sineParams when set by updateSineParams
};

class CaliIOJointPositionLinkEncoder
    : public CaliIOBase<proto::CaliDataJointPositionLinkEncoder, CaliDataJointPositionLinkEncoder> {
public:
  static constexpr char k_caliFilePrefix[] = "CaliDataJointPositionLinkEncoder_";
  static constexpr char k_caliFilePrefixApplied[] = "cali_jointPositionLinkEncoder";
  // Bounds of a stored fit, rad: a link-encoder error of half a turn or more is
  // no error to correct but a wrong file. The phase is held to bounds::k_maxAngle.
  static constexpr double k_maxAmplitude = 3.14159265358979323846;
  static constexpr double k_maxOffset = 3.14159265358979323846;

  using CaliIOBase::writeToProtoFile;

  QzvSt clearSineParams();
  // The record then holds this one joint's fit only.
  QzvSt updateSineParams(const unsigned int& joint, const SineFitParams& params);
  QzvSt getSineParams(std::vector<SineFitParams>* out) const;
  std::string getFilename(const std::string& tag) const;
  // Without append, tag becomes the date-time text of the run. dir is not used.
  QzvSt writeToProtoFile(const std::string& dir, std::string& tag, const bool& append);

  QzvSt convertDataProtoToQzv() override;
  QzvSt convertDataQzvToProto() override;
};

}  // namespace qzv

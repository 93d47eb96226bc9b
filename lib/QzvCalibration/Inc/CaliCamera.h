#pragma once
// Camera mounting calibration: the camera's identifier, the link it is
// mounted on and its pose in that link's frame. Written as a time-stamped
// history file and as the camera's calibration file in the configuration
// folder, which takes effect at the next start.
#include <string>

#include "CaliCamera.pb.h"
#include "CaliIOBase.h"
#include "QzvFrame.h"

namespace qzv {

class CaliDataCamera : protected CaliDataBase {
public:
  std::uint32_t m_timeStamp = 0;
  std::string m_identifier;
  std::string m_parentLinkName;
  QzvFrame m_poseInLink;  // position in m
};

class CaliIOCamera : public CaliIOBase<proto::CaliDataCamera, CaliDataCamera> {
public:
  using CaliIOBase::writeToProtoFile;
  // Writes ./<name>_<date-time>.cali and dir + name + ".cali"; the operator is
  // told to reboot only when both were written.
  QzvSt writeToProtoFile(const std::string& dir, const std::string& name, bool append, bool openOnly);
  QzvSt convertDataProtoToQzv() override;
  QzvSt convertDataQzvToProto() override;
};

}  // namespace qzv

/*
 * Saves a camera's mounting pose and checks it when it is read back. A save goes through the base
 * writer twice, first for the time-stamped history file and then for the configuration file, and
 * each pass converts the record to the message again. Reading runs the other way: the base class
 * parses the file and the conversion here accepts the pose only after its position and quaternion
 * pass their checks.
 */
#include "CaliCamera.h"

#include "QzvTimeUtilities.h"
#include "QzvValueBounds.h"

namespace qzv {

// The history file is written first and in full, whatever append and openOnly say; if that fails,
// the configuration file is not touched. dir is joined to the name as it stands, so it must end
// with a separator.
QzvSt CaliIOCamera::writeToProtoFile(const std::string& dir, const std::string& name, bool append, bool openOnly) {
  const std::string stamped = std::string(k_caliFileCurPath) + name + "_" + getDateTimeStr() + k_caliFileSuffix;
  QzvSt st = writeToProtoFile(stamped, false, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::string fileName = name + k_caliFileSuffix;
  st = writeToProtoFile(dir + fileName, append, openOnly);
  if (st != QZV_OK) return _QZV_ERROR(st, "camera calibration {} was not saved", fileName);
  _QzvInfoDisplay("{} is saved. Please reboot the system to take effect.", fileName);
  return QZV_OK;
}

QzvSt CaliIOCamera::convertDataProtoToQzv() {
  const proto::Pose& p = m_protoData.pose_in_link();
  const Eigen::Vector3d pos(p.pos().x(), p.pos().y(), p.pos().z());
  // A camera sits on one of the arm's links: its pose there lies within the workspace.
  if (!bounds::workspacePosition(pos)) {
    return _QZV_ERROR(QZV_FAULT, "camera mounting pose ({}, {}, {}) is not finite or beyond {} m", pos.x(), pos.y(),
                      pos.z(), bounds::k_maxWorkspaceDistance);
  }
  // The quaternion is checked as the file holds it, then normalised.
  QzvFrame poseInLink;
  if (!poseInLink.setUnitRotVec(Eigen::Vector4d(p.quat().w(), p.quat().x(), p.quat().y(), p.quat().z()))) {
    return _QZV_ERROR(QZV_FAULT, "camera mounting pose quaternion ({}, {}, {}, {}) is not a unit quaternion",
                      p.quat().w(), p.quat().x(), p.quat().y(), p.quat().z());
  }
  // The record is assigned only from here on, after both checks, so a refused pose leaves the old
  // identifier, link and pose together.
  poseInLink.m_pos = pos;
  m_qzvData.m_timeStamp = static_cast<std::uint32_t>(m_protoData.time_stamp());
  m_qzvData.m_identifier = m_protoData.identifier();
  m_qzvData.m_parentLinkName = m_protoData.parent_link_name();
  m_qzvData.m_poseInLink = poseInLink;
  return QZV_OK;
}

QzvSt CaliIOCamera::convertDataQzvToProto() {
  // Stamps the record itself, so a time read from a file is replaced on every write.
  m_qzvData.m_timeStamp = cali::nowSeconds();
  m_protoData.set_time_stamp(m_qzvData.m_timeStamp);
  m_protoData.set_identifier(m_qzvData.m_identifier);
  m_protoData.set_parent_link_name(m_qzvData.m_parentLinkName);
  proto::Pose* pose = m_protoData.mutable_pose_in_link();
  const Eigen::Vector3d& p = m_qzvData.m_poseInLink.m_pos;
  pose->mutable_pos()->set_x(p.x());
  pose->mutable_pos()->set_y(p.y());
  pose->mutable_pos()->set_z(p.z());
  // The order is w, x, y, z, the same as the vector handed to setUnitRotVec on reading.
  const Eigen::Vector4d q = m_qzvData.m_poseInLink.getQuatVec();
  pose->mutable_quat()->set_w(q[0]);
  pose->mutable_quat()->set_x(q[1]);
  pose->mutable_quat()->set_y(q[2]);
  pose->mutable_quat()->set_z(q[3]);
  return QZV_OK;
}

}  // namespace qzv

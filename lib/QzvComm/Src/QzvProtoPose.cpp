/*
 * Copies poses between QzvFrame and the protobuf Pose and writes poses and vectors to the log.
 * Outgoing frames are copied as they are, while an incoming quaternion must pass setUnitRotVec()
 * before the caller's frame is assigned.
 */
#include "QzvProtoPose.h"

#include "QzvStatus.h"

namespace qzv {

void _QzvFrameToProtoPose(QzvFrame const& frame, proto::Pose* pose) {
  if (pose == nullptr) return;
  auto* pos = pose->mutable_pos();
  pos->set_x(frame.m_pos(0));
  pos->set_y(frame.m_pos(1));
  pos->set_z(frame.m_pos(2));
  // Element 0 is w, not x: a half turn about z is (0, 0, 0, 1).
  Eigen::Vector4d q = frame.getQuatVec();
  auto* quat = pose->mutable_quat();
  quat->set_w(q(0));
  quat->set_x(q(1));
  quat->set_y(q(2));
  quat->set_z(q(3));
}

bool _ProtoPoseToQzvFrame(proto::Pose const& pose, QzvFrame* frame) {
  if (frame == nullptr) return false;
  // Absent sub-messages read as their defaults: origin and identity rotation.
  QzvFrame f;
  // The result is built in a local frame, so a refused quaternion leaves nothing half written.
  if (!f.setUnitRotVec(Eigen::Vector4d(pose.quat().w(), pose.quat().x(), pose.quat().y(), pose.quat().z()))) {
    return false;
  }
  f.m_pos = Eigen::Vector3d(pose.pos().x(), pose.pos().y(), pose.pos().z());
  *frame = f;
  return true;
}

void _PrintProtoPose(proto::Pose const& pose, std::string const& title) {
  _QZV_INFO("{:s}", title);
  _QZV_INFO("\t Pos");
  _QZV_INFO("\t\t x: {:f}, y: {:f}, z: {:f}", pose.pos().x(), pose.pos().y(), pose.pos().z());
  _QZV_INFO("\t Quat");
  _QZV_INFO("\t\t w: {:f}, x: {:f}, y: {:f}, z: {:f}", pose.quat().w(), pose.quat().x(), pose.quat().y(),
            pose.quat().z());
}

void _PrintProtoVector(proto::ProtoVectorXd const& vec, std::string const& title, char const* prefix) {
  _QZV_INFO("{:s}", title);
  std::string p = prefix ? prefix : "";
  // An empty vector logs its title alone.
  for (int i = 0; i < vec.data_size(); ++i) _QZV_INFO("{:s} [{:d}]{:f}", p, i, vec.data(i));
}

namespace {
void printFrameBody(QzvFrame& frame) {
  _QZV_INFO("\t Pos");
  for (int i = 0; i < 3; ++i) _QZV_INFO("{:s} [{:d}]{:f}", "\t\t", i, frame.m_pos(i));
  _QZV_INFO("\t Quat");
  Eigen::Vector4d q = frame.getQuatVec();
  for (int i = 0; i < 4; ++i) _QZV_INFO("{:s} [{:d}]{:f}", "\t\t", i, q(i));
}
}  // namespace

void _PrintQzvFrame(QzvFrame& frame, std::string const& title) {
  _QZV_INFO("{:s}", title);
  printFrameBody(frame);
}

void _PrintQzvFrame(std::vector<QzvFrame>& frames, std::string const& title) {
  _QZV_INFO("{:s}", title);
  // Frames carry no index in the log; their order in the vector is the only way to tell them
  // apart.
  for (auto& f : frames) printFrameBody(f);
}

}  // namespace qzv

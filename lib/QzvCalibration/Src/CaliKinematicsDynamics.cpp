/*
 * Converts calibration files into pose corrections per joint and corrections of mass, centre of
 * mass and inertia per link, which callers fetch by index. Values are checked on the way in, but a
 * refused file has different effects: the kinematics end up with no joints, while the dynamics
 * keep what they held. The dynamics can also be converted back for writing, which gives them a new
 * time stamp.
 */
#include "CaliKinematicsDynamics.h"

#include <cmath>

#include <Eigen/Geometry>

#include "QzvMathDefs.h"
#include "QzvValueBounds.h"

namespace qzv {

QzvSt CaliIOKinematics::getJointDelta(std::size_t joint, QzvFrame* out) const {
  _QZV_ASSERT(out != nullptr, "no frame for the joint delta");
  // The list holds one delta per joint of the file, in file order. An empty list refuses index 0
  // as well.
  if (joint >= m_qzvData.m_jointDeltas.size()) {
    return _QZV_ERROR(QZV_FAULT, "Kinematics calibration only has {:d} DOFs, cannot access DOF {:d}",
                      m_qzvData.m_jointDeltas.size(), joint);
  }
  *out = m_qzvData.m_jointDeltas[joint];
  return QZV_OK;
}

QzvSt CaliIOKinematics::convertDataProtoToQzv() {
  m_qzvData.m_timeStamp = static_cast<std::uint32_t>(m_protoData.time_stamp());
  // The old deltas go before the new ones are checked, and a bad entry empties the list again, so
  // a refused file never leaves a mix of old and new or only the first few joints.
  m_qzvData.m_jointDeltas.clear();
  for (int i = 0; i < m_protoData.joint_deltas_size(); ++i) {
    const proto::Pose& pose = m_protoData.joint_deltas(i);
    const Eigen::Vector3d pos(pose.pos().x(), pose.pos().y(), pose.pos().z());
    if (!bounds::workspacePosition(pos)) {
      m_qzvData.m_jointDeltas.clear();
      return _QZV_ERROR(QZV_FAULT, "Joint {:d} delta position ({}, {}, {}) is not finite or beyond {} m", i, pos.x(),
                        pos.y(), pos.z(), bounds::k_maxWorkspaceDistance);
    }
    // The quaternion is checked as the file holds it, then normalised.
    QzvFrame delta;
    // The vector has w first, while the coefficient storage of Eigen::Quaternion has it last, so
    // keep this order when changing the types.
    if (!delta.setUnitRotVec(Eigen::Vector4d(pose.quat().w(), pose.quat().x(), pose.quat().y(), pose.quat().z()))) {
      m_qzvData.m_jointDeltas.clear();
      return _QZV_ERROR(QZV_FAULT, "Joint {:d} delta rotation ({}, {}, {}, {}) from kinematic calibration is not a unit "
                        "quaternion", i, pose.quat().w(), pose.quat().x(), pose.quat().y(), pose.quat().z());
    }
    delta.m_pos = pos;
    m_qzvData.m_jointDeltas.push_back(delta);
  }
  return QZV_OK;
}

// The getters call this before indexing: with 7 links, 0 to 6 pass and 7 is refused.
QzvSt CaliIODynamics::checkIndex(std::size_t link) const {
  if (link >= m_qzvData.m_linkDynamics.size()) {
    return _QZV_ERROR(QZV_FAULT, "Dynamics calibration only has {:d} DOFs, cannot access DOF {:d}",
                      m_qzvData.m_linkDynamics.size(), link);
  }
  return QZV_OK;
}

QzvSt CaliIODynamics::getLinkMass(std::size_t link, double* out) const {
  _QZV_ASSERT(out != nullptr, "no value for the link mass");
  if (checkIndex(link) != QZV_OK) return QZV_FAULT;
  *out = m_qzvData.m_linkDynamics[link].m_linkMass;
  return QZV_OK;
}

QzvSt CaliIODynamics::getCOMPosition(std::size_t link, Eigen::Vector3d* out) const {
  _QZV_ASSERT(out != nullptr, "no vector for the centre of mass");
  if (checkIndex(link) != QZV_OK) return QZV_FAULT;
  const double* c = m_qzvData.m_linkDynamics[link].m_comPosition;
  *out = Eigen::Vector3d(c[0], c[1], c[2]);
  return QZV_OK;
}

QzvSt CaliIODynamics::getInertia(std::size_t link, Eigen::Matrix3d* out) const {
  _QZV_ASSERT(out != nullptr, "no matrix for the inertia");
  if (checkIndex(link) != QZV_OK) return QZV_FAULT;
  // The stored order is xx, yy, zz, xy, xz, yz, and each off-diagonal value is used twice to fill
  // the symmetric matrix row by row. Stored values 1 to 6 give the rows 1 4 5, 4 2 6 and 5 6 3.
  const double* i = m_qzvData.m_linkDynamics[link].m_linkInertia;
  *out << i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2];
  return QZV_OK;
}

namespace {
// Bounds of a link's dynamics correction: mass (kg), centre of mass (m) and
// inertia entries (kg m^2). The arm's links weigh a few kilograms within half a
// metre of their joints; a correction beyond these is a wrong file.
constexpr double k_maxLinkMass = 100.0;
// Applies to the length of the vector, not to each coordinate: (1.5, 1.5, 0) is about 2.12 long
// and is refused.
constexpr double k_maxComOffset = 2.0;
constexpr double k_maxInertia = 100.0;
}  // namespace

QzvSt CaliIODynamics::convertDataProtoToQzv() {
  int i = 0;
  // This pass only checks. Time stamp, version and links are replaced after it, so one bad link
  // leaves the whole earlier record in place.
  for (const proto::CaliDataLinkDynamics& l : m_protoData.link_dynamics()) {
    const proto::Inertia& in = l.link_inertia();
    const Eigen::Vector3d com(l.com_position().x(), l.com_position().y(), l.com_position().z());
    const Eigen::Matrix<double, 6, 1> inertia =
        (Eigen::Matrix<double, 6, 1>() << in.xx(), in.yy(), in.zz(), in.xy(), in.xz(), in.yz()).finished();
    // The mass is compared by absolute value because a correction may be negative: -0.5 passes.
    // The finite tests catch NaN, which the > comparisons would let through.
    if (!std::isfinite(l.link_mass()) || std::abs(l.link_mass()) > k_maxLinkMass || !com.allFinite() ||
        com.norm() > k_maxComOffset || !inertia.allFinite() || inertia.cwiseAbs().maxCoeff() > k_maxInertia) {
      return _QZV_ERROR(QZV_FAULT,
                        "link {} dynamics (mass {}, centre of mass ({}, {}, {})) is not finite or beyond {} kg, {} m, "
                        "{} kg m^2",
                        i, l.link_mass(), com.x(), com.y(), com.z(), k_maxLinkMass, k_maxComOffset, k_maxInertia);
    }
    ++i;
  }
  m_qzvData.m_timeStamp = static_cast<std::uint32_t>(m_protoData.time_stamp());
  m_qzvData.m_version = m_protoData.version();
  m_qzvData.m_linkDynamics.clear();
  for (const proto::CaliDataLinkDynamics& l : m_protoData.link_dynamics()) {
    CaliDataDynamics::LinkDynamicsAdjustment a;
    a.m_linkMass = l.link_mass();
    a.m_comPosition[0] = l.com_position().x();
    a.m_comPosition[1] = l.com_position().y();
    a.m_comPosition[2] = l.com_position().z();
    const proto::Inertia& in = l.link_inertia();
    // getInertia and convertDataQzvToProto index m_linkInertia by this order, so a change here
    // must be made in both of them too.
    const double values[6] = {in.xx(), in.yy(), in.zz(), in.xy(), in.xz(), in.yz()};
    std::copy(std::begin(values), std::end(values), a.m_linkInertia);
    m_qzvData.m_linkDynamics.push_back(a);
  }
  return QZV_OK;
}

QzvSt CaliIODynamics::convertDataQzvToProto() {
  // add_link_dynamics appends, so without this a second write would repeat the links of the first.
  m_protoData.clear_link_dynamics();
  // The time of this conversion replaces the stamp in the record as well as in the message, so one
  // read earlier from a file is not kept.
  m_qzvData.m_timeStamp = cali::nowSeconds();
  m_protoData.set_time_stamp(m_qzvData.m_timeStamp);
  m_protoData.set_version(m_qzvData.m_version);
  for (const CaliDataDynamics::LinkDynamicsAdjustment& a : m_qzvData.m_linkDynamics) {
    proto::CaliDataLinkDynamics* l = m_protoData.add_link_dynamics();
    l->set_link_mass(a.m_linkMass);
    l->mutable_com_position()->set_x(a.m_comPosition[0]);
    l->mutable_com_position()->set_y(a.m_comPosition[1]);
    l->mutable_com_position()->set_z(a.m_comPosition[2]);
    proto::Inertia* in = l->mutable_link_inertia();
    in->set_xx(a.m_linkInertia[0]);
    in->set_yy(a.m_linkInertia[1]);
    in->set_zz(a.m_linkInertia[2]);
    in->set_xy(a.m_linkInertia[3]);
    in->set_xz(a.m_linkInertia[4]);
    in->set_yz(a.m_linkInertia[5]);
  }
  return QZV_OK;
}

}  // namespace qzv

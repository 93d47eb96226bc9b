#pragma once
// Kinematics calibration (one pose correction per joint) and dynamics
// calibration (per-link mass, centre-of-mass and inertia corrections), read
// by the configuration loader at start-up.
#include <Eigen/Core>

#include <string>
#include <vector>

#include "CaliDynamics.pb.h"
#include "CaliIOBase.h"
#include "CaliKinematics.pb.h"
#include "QzvFrame.h"

namespace qzv {

class CaliDataKinematics : protected CaliDataBase {
public:
  std::uint32_t m_timeStamp = 0;
  std::vector<QzvFrame> m_jointDeltas;  // one per joint
};

class CaliDataDynamics : protected CaliDataBase {
public:
  struct LinkDynamicsAdjustment {
    double m_linkMass = 0.0;                           // kg
    double m_comPosition[3] = {0.0, 0.0, 0.0};         // m
    double m_linkInertia[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // xx, yy, zz, xy, xz, yz, kg m^2
  };
  std::vector<LinkDynamicsAdjustment> m_linkDynamics;
  std::uint32_t m_timeStamp = 0;
  double m_version = 0.0;
};

class CaliIOKinematics : public CaliIOBase<proto::CaliDataKineamtics, CaliDataKinematics> {
public:
  QzvSt getJointDelta(std::size_t joint, QzvFrame* out) const;
  // Number of deltas of the message last read.
  int getJointDeltaNum() const { return m_protoData.joint_deltas_size(); }
  QzvSt convertDataProtoToQzv() override;
};

class CaliIODynamics : public CaliIOBase<proto::CaliDataDynamics, CaliDataDynamics> {
public:
  QzvSt getLinkMass(std::size_t link, double* out) const;
  QzvSt getCOMPosition(std::size_t link, Eigen::Vector3d* out) const;
  // Symmetric: rows (xx, xy, xz), (xy, yy, yz), (xz, yz, zz).
  QzvSt getInertia(std::size_t link, Eigen::Matrix3d* out) const;
  double getVersion() const { return m_qzvData.m_version; }
  std::size_t getLinkNum() const { return m_qzvData.m_linkDynamics.size(); }
  // The writer writes the version and then every link: a file without a link was cut.
  const char* lastField() const override { return "link_dynamics"; }
  QzvSt convertDataProtoToQzv() override;
  QzvSt convertDataQzvToProto() override;

private:
  QzvSt checkIndex(std::size_t link) const;
};

}  // namespace qzv

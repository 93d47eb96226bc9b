#pragma once
// A joint move to a Cartesian target: the TCP's target and via-points as
// coordinates, resolved into world poses from the TCP at entry (start first,
// target last), and the entry that starts the joint path at the measured joint
// positions. MovePTP (on MoveJ) and MoveIK (on TimeOptimalMoveJ) build on it;
// each turns the poses into joints its own way in its background job.
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveJointMoveBase.h"
#include "QzvCoordinate.h"
#include "QzvObjPool.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

template <class JointMove>
class CPrimitiveCartesianTargetJointMove : public JointMove {
public:
  /// The joint move's load, then the joint vectors an entry fills, sized for the arm.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override {
    const QzvSt st = JointMove::init(cfg, controller, led);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const QzvRobotData* data = this->m_controller ? this->m_controller->getRobotData() : nullptr;
    if (data != nullptr && data->dof > 0) {
      m_preferJntPos.setZero(data->dof);
      m_startJntPos.setZero(data->dof);
    }
    return QZV_OK;
  }
  /// The start (the TCP at entry), the via-points and the target resolved into
  /// m_waypointsWrd; the joint path starts again at the measured joints.
  [[nodiscard]] QzvSt setUpWaypoints(const QzvStateSet& states);
  [[nodiscard]] QzvSt getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord, QzvFrame& pose) const {
    const QzvSt st = resolver().getWaypointPoseInWorld(index, coord, m_waypointsWrd, pose);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  [[nodiscard]] QzvSt getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const {
    const QzvSt st = resolver().getPoseInWorld(coord, pose);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  /// What one entry hands its job of the Cartesian target, in storage sized at load, and
  /// the world poses that job resolves from it (a move's job slot derives from it).
  struct TargetSlot {
    QzvCoordinate target;
    std::vector<QzvCoordinate> vias;  // the first viaCount are this entry's (kept, with their names' storage)
    std::size_t viaCount = 0;
    QzvFrame startTcp;
    Eigen::VectorXd startJnt, prefer;    // rad
    Eigen::VectorXd lowerDeg, upperDeg;  // joint limits
    const QzvObjPool* objPool = nullptr;
    QzvCoordResolver resolve;            // the entry's resolver (its object pool)
    std::vector<QzvCoordinate> coords;   // written by the job: start, via-points, target
    std::vector<QzvFrame> waypointsWrd;  // written by the job

    /// At load: room for `vias` via-points with reference names up to `refLength` characters.
    void reserve(Eigen::Index dofs, std::size_t viaRoom, std::size_t refLength) {
      target.coordRef.reserve(refLength);
      vias.resize(viaRoom);
      for (QzvCoordinate& c : vias) c.coordRef.reserve(refLength);
      viaCount = 0;
      startJnt.setZero(dofs);
      prefer.setZero(dofs);
      lowerDeg.setZero(dofs);
      upperDeg.setZero(dofs);
    }
    /// In the job: the start, the via-points and the target resolved into world poses.
    [[nodiscard]] QzvSt resolveWaypoints() {
      QzvCoordinate start;
      start.frame = startTcp;
      start.coordType = CoordinateType::WORLD;
      start.coordRef = k_worldOrigin;
      coords.assign(1, start);
      const auto firstVia = vias.begin();
      coords.insert(coords.end(), firstVia, firstVia + static_cast<std::ptrdiff_t>(viaCount));
      coords.push_back(target);
      waypointsWrd.assign(coords.size(), QzvFrame());
      waypointsWrd.front() = startTcp;
      const QzvSt st = resolve.resolveAll(coords, waypointsWrd);
      if (st != QZV_OK) return _QZV_ERROR(st);
      return QZV_OK;
    }
  };

  QzvCoordinate m_targetCoord;
  std::vector<QzvCoordinate> m_viaCoords;
  std::vector<QzvCoordinate> m_coords;  // start, via-points, target
  std::vector<QzvFrame> m_waypointsWrd;
  const QzvObjPool* m_objPool = nullptr;
  Eigen::VectorXd m_preferJntPos;
  QzvFrame m_startTcpPose;        // the controller model's TCP pose at entry
  Eigen::VectorXd m_startJntPos;  // measured at entry

protected:
  /// An entry's waypoints are the start alone (the job builds the path into its own slot):
  /// sized so at load, so that an entry sets the start without dropping, and so freeing, a point.
  void reserveEntryStorage(Eigen::Index dofs) override {
    JointMove::reserveEntryStorage(dofs);
    this->m_jntWaypoints.resize(1);
    m_viaCoords.reserve(this->m_viaRoom);
  }
  QzvCoordResolver resolver() const {
    QzvCoordResolver r;
    r.m_paramPool = this->m_paramPool;
    r.m_objPool = m_objPool;
    r.m_requireParamPool = true;
    return r;
  }
  /// At entry: this entry's target, via-points, start, preferred joints, limits and
  /// resolver copied into `p` (the job reads no member a later entry writes).
  void fillTargetSlot(TargetSlot& p) const {
    p.target = m_targetCoord;
    p.viaCount = m_viaCoords.size();
    for (std::size_t i = 0; i < p.viaCount; ++i) {
      if (i < p.vias.size()) {
        p.vias[i] = m_viaCoords[i];
      } else {
        p.vias.push_back(m_viaCoords[i]);  // not reached: the entry refuses more than the room (checkViaCount)
      }
    }
    p.startTcp = m_startTcpPose;
    p.startJnt = m_startJntPos;
    p.prefer = m_preferJntPos.head(this->m_dofs);
    p.lowerDeg = this->m_lowerLimitDeg;
    p.upperDeg = this->m_upperLimitDeg;
    p.objPool = m_objPool;
    p.resolve = resolver();
  }
  /// After the joint move's own entry: the path starts and is held at the measured
  /// joints, the TCP pose of the start is taken from the controller's model.
  [[nodiscard]] QzvSt enterAtMeasuredStart(const QzvStateSet& states);
};

template <class JointMove>
QzvSt CPrimitiveCartesianTargetJointMove<JointMove>::enterAtMeasuredStart(const QzvStateSet& states) {
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_positions.size() != this->m_dofs)
    return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  m_startJntPos = states.m_sensorData->joint_positions;
  m_objPool = states.m_objPool;
  if (m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  const QzvSt st = this->initPostureTask(m_startJntPos);
  if (st != QZV_OK) return _QZV_ERROR(st);
  this->m_controller->m_refJntPos = m_startJntPos;
  this->m_controller->m_refJntVel.setZero(this->m_dofs);
  m_startTcpPose = this->m_controller->getDynamics()->m_tcpPose;
  this->m_jntWaypoints.assign(1, m_startJntPos);
  this->m_desPos = m_startJntPos;
  this->m_desVel.setZero(this->m_dofs);
  this->m_desAcc.setZero(this->m_dofs);
  return QZV_OK;
}

template <class JointMove>
QzvSt CPrimitiveCartesianTargetJointMove<JointMove>::setUpWaypoints(const QzvStateSet&) {
  QzvCoordinate start;
  start.frame = m_startTcpPose;
  start.coordType = CoordinateType::WORLD;
  start.coordRef = k_worldOrigin;
  m_coords.assign(1, start);
  m_coords.insert(m_coords.end(), m_viaCoords.begin(), m_viaCoords.end());
  m_coords.push_back(m_targetCoord);
  m_waypointsWrd.assign(m_coords.size(), QzvFrame());
  m_waypointsWrd.front() = m_startTcpPose;
  const QzvSt st = resolver().resolveAll(m_coords, m_waypointsWrd);
  if (st != QZV_OK) return _QZV_ERROR(st);
  this->m_jntWaypoints.assign(1, m_startJntPos);
  return QZV_OK;
}

}  // namespace qzv

#include "QzvPtMotionCommon.h"

#include <atomic>
#include <cmath>

namespace qzv {

bool isManualState(SystemState s) {
  return s == SystemState::STOPPED_MANUAL || s == SystemState::WORKING_MANUAL_EXECUTE ||
         s == SystemState::FREEDRIVE_MANUAL || s == SystemState::RECOVERY;
}

bool isManualState(const SystemState* s) {
  // The state machine publishes the state with an atomic store; jobs off the cycle read it too.
  return s != nullptr &&
         isManualState(std::atomic_ref<SystemState>(*const_cast<SystemState*>(s)).load(std::memory_order_acquire));
}

bool isReducedSafetyState(std::int32_t s) {
  return s == static_cast<std::int32_t>(SafetyBoardState::REDUCED) ||
         s == static_cast<std::int32_t>(SafetyBoardState::TRANSITION);
}

void jointLimitsDeg(const QzvRobotData& data, Eigen::VectorXd* lower, Eigen::VectorXd* upper) {
  const Eigen::Index n = data.dof;
  lower->resize(n);
  upper->resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const std::size_t link = static_cast<std::size_t>(i) + 1;
    if (link < data.links.size()) {
      (*lower)[i] = data.links[link].jointLimitLower * k_rad2deg;
      (*upper)[i] = data.links[link].jointLimitUpper * k_rad2deg;
    } else {
      (*lower)[i] = (*upper)[i] = NAN;  // an arm without that joint accepts nothing there
    }
  }
}

void preferredJointPositions(const QzvRobotData& data, Eigen::VectorXd* out) {
  out->resize(data.dof);
  for (Eigen::Index i = 0; i < out->size(); ++i) {
    const std::size_t link = static_cast<std::size_t>(i) + 1;
    (*out)[i] = link < data.links.size() ? data.links[link].preferJointPosition : 0.0;
  }
}

bool withinJointLimitsDeg(const Eigen::VectorXd& q, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  if (q.size() < lower.size()) return false;
  for (Eigen::Index i = 0; i < lower.size(); ++i) {
    if (!(q[i] <= upper[i] && q[i] >= lower[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

QzvSt PtBackgroundJob::start(BackgroundJobGuard::Work work, std::string_view name, int priority) {
  m_guard.abandon();
  const QzvSt st = m_guard.enqueue(std::move(work), name, priority);
  if (st != QZV_OK) return _QZV_ERROR(st, "Couldn't add task into TaskPool");
  return QZV_OK;
}

void PtBackgroundJob::stop() {
  m_guard.rearm();
  m_guard.cancel();  // until the next start, cancelled() reads true
}

struct PtJobSlots::Lease::Flags {
  std::array<std::atomic<bool>, k_maxSlots> held{};
};

void PtJobSlots::Lease::release() {
  if (m_flags) m_flags->held[m_index].store(false, std::memory_order_release);
  m_flags.reset();
}

PtJobSlots::PtJobSlots() : m_flags(std::make_shared<Lease::Flags>()) {}

PtJobSlots::Lease PtJobSlots::claim(std::size_t count) {
  for (std::size_t i = 0; i < count && i < k_maxSlots; ++i) {
    bool free = false;
    if (m_flags->held[i].compare_exchange_strong(free, true, std::memory_order_acq_rel)) return Lease(m_flags, i);
  }
  return Lease();
}

bool PtJobSlots::held(std::size_t index) const {
  return index < k_maxSlots && m_flags->held[index].load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------

QzvSt QzvCoordResolver::getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const {
  const QzvSt st = resolve(coord, pose, 0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt QzvCoordResolver::variable(const ParamSet* set, const QzvCoordinate& coord, QzvFrame& ref, int depth) const {
  const ParamBase* p = set ? set->getParams(coord.coordRef) : nullptr;
  if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the variable reference [{:s}]", coord.coordRef);
  QzvCoordinate value;
  if (p->m_type != ParamType::COORD)
    return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", coord.coordRef);
  if (p->getData(&value) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", coord.coordRef);
  if (m_checkVarSelfReference && coord.coordType == CoordinateType::VAR && value.coordRef == coord.coordRef)
    return _QZV_ERROR_UI(QZV_FAULT, "pose cannot be dependent on itself.");
  const QzvSt st = resolve(value, ref, depth + 1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt QzvCoordResolver::resolve(const QzvCoordinate& coord, QzvFrame& pose, int depth) const {
  if (depth > k_maxReferenceDepth) {
    return _QZV_ERROR_UI(QZV_FAULT, "coordinate reference [{:s}] is part of a reference cycle (more than {:d} steps)",
                         coord.coordRef, k_maxReferenceDepth);
  }
  const CoordinateType type = coord.coordType;
  const bool needsPool = type == CoordinateType::VAR || type == CoordinateType::USER ||
                         type == CoordinateType::WORK || type == CoordinateType::GVAR;
  if (needsPool && m_paramPool == nullptr) {
    if (m_requireParamPool) return _QZV_ERROR(QZV_FAULT, "param pool pointer did not initialize");
    if (type == CoordinateType::USER || type == CoordinateType::WORK)
      return _QZV_ERROR(QZV_FAULT, "cannot find the user reference [{:s}]", coord.coordRef);
    return _QZV_ERROR(QZV_FAULT, "cannot find the variable reference [{:s}]", coord.coordRef);
  }
  QzvFrame ref;
  QzvSt st = QZV_OK;
  switch (type) {
    case CoordinateType::WORLD:
      pose = coord.frame;
      return QZV_OK;
    case CoordinateType::TRAJ:
      return _QZV_ERROR(QZV_FAULT, "{:s}", m_trajMessage);
    case CoordinateType::OBJ: {
      if (m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
      QzvObjState obj;
      bool found = false;
      st = m_objPool->copyObjInfo(coord.coordRef, &obj, &found);
      if (st != QZV_OK) return _QZV_ERROR(st);
      if (!found || obj.m_objMetaData.empty()) return _QZV_ERROR(QZV_FAULT);
      if (obj.m_objMetaData.front().m_coordinateId != 0)
        return _QZV_ERROR(QZV_FAULT, "object pose is not in world coordinate");
      ref = obj.m_objMetaData.front().m_objPose;
      break;
    }
    case CoordinateType::VAR:
      st = variable(m_paramPool->m_planVariables, coord, ref, depth);
      break;
    case CoordinateType::GVAR:
      st = variable(m_paramPool->m_globalVariables, coord, ref, depth);
      break;
    case CoordinateType::USER:
    case CoordinateType::WORK: {
      const QzvCoordinate* c = type == CoordinateType::USER ? m_paramPool->getCoordinate(coord.coordRef)
                                                            : m_paramPool->getWorkpieceCoordinate(coord.coordRef);
      if (c == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the user reference [{:s}]", coord.coordRef);
      st = resolve(*c, ref, depth + 1);
      break;
    }
    default: {
      const auto idx = static_cast<std::size_t>(type);
      const std::string_view name = idx < CoordTypeName.size() ? CoordTypeName[idx] : std::string_view("UNKNOWN");
      return _QZV_ERROR(QZV_FAULT, "cannot find the matched coordinate type [{:s}]", name);
    }
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  pose = ref * coord.frame;
  return QZV_OK;
}

QzvSt QzvCoordResolver::getWaypointPoseInWorld(std::size_t i, const QzvCoordinate& coord,
                                               const std::vector<QzvFrame>& poses, QzvFrame& pose) const {
  if (coord.coordType != CoordinateType::TRAJ) {
    const QzvSt st = resolve(coord, pose, 0);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if (poses.empty() || i >= poses.size()) return _QZV_ERROR(QZV_FAULT, "waypoint index {:d} out of range", i);
  const bool last = i + 1 == poses.size();
  const QzvFrame* ref = nullptr;
  if (coord.coordRef == k_startPoseVariable) {
    ref = &poses.front();
  } else if (coord.coordRef == k_goalPoseVariable) {
    if (last) return _QZV_ERROR_UI(QZV_FAULT, "Goal pose cannot be dependent on itself.");
    ref = &poses.back();
  } else if (coord.coordRef == k_previousPoseVariable) {
    if (last || i == 0) return _QZV_ERROR_UI(QZV_FAULT, "Goal pose cannot be dependent on a previous waypoint");
    ref = &poses[i - 1];
  } else {
    return _QZV_ERROR(QZV_FAULT, "cannot find the matched reference name [{:s}]", coord.coordRef);
  }
  pose = *ref * coord.frame;
  return QZV_OK;
}

QzvSt QzvCoordResolver::resolveAll(const std::vector<QzvCoordinate>& coords, std::vector<QzvFrame>& poses) const {
  const std::size_t n = coords.size();
  if (n < 2 || poses.size() != n) return _QZV_ERROR(QZV_FAULT, "a move needs a start and a target");
  QzvSt st = getWaypointPoseInWorld(n - 1, coords[n - 1], poses, poses[n - 1]);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if ((st = getWaypointPoseInWorld(i, coords[i], poses, poses[i])) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"

namespace qzv {
QzvSt makeDynamicsModel(const QzvRobotData& data, std::unique_ptr<QzvDynamicsBase>* model) {
  if (model == nullptr) return _QZV_ERROR(QZV_FAULT);
  model->reset();
  std::unique_ptr<QzvDynamicsBase> m;
  if (data.dynamics == "rbdl") {
    m = std::make_unique<RbdlDynamics>();
  } else if (data.dynamics == "rbdyn") {
    m = std::make_unique<RigidBodyDyn>();
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not support the dynamics engine {:s}", data.dynamics);
  }
  const QzvSt st = m->init(data);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *model = std::move(m);
  return QZV_OK;
}
}  // namespace qzv

namespace qzv {
QzvSt makeJobModel(const QzvDynamicsBase& like, const QzvRobotData& data, std::unique_ptr<QzvDynamicsBase>* model) {
  QzvSt st = makeDynamicsModel(data, model);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (like.m_tool != nullptr && (st = (*model)->addTool(like.m_tool)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = (*model)->setTcpIndex(like.m_tcpIndex)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}
}  // namespace qzv

namespace qzv {
void resizeJointPoints(std::vector<Eigen::VectorXd>* to, std::size_t n, std::vector<Eigen::VectorXd>* parked) {
  while (to->size() > n) {
    // Moved out, the point left behind holds no storage; with the parking full it is freed here.
    if (parked->size() < parked->capacity()) parked->push_back(std::move(to->back()));
    to->pop_back();
  }
  while (to->size() < n) {
    if (parked->empty()) {
      to->emplace_back();
    } else {
      to->push_back(std::move(parked->back()));
      parked->pop_back();
    }
  }
}

void copyJointPoints(const std::vector<Eigen::VectorXd>& from, std::vector<Eigen::VectorXd>* to,
                     std::vector<Eigen::VectorXd>* parked) {
  resizeJointPoints(to, from.size(), parked);
  for (std::size_t i = 0; i < from.size(); ++i) (*to)[i] = from[i];
}

void refillJointPoints(const std::vector<Eigen::VectorXd>& in, std::vector<Eigen::VectorXd>* parked,
                       std::size_t total, Eigen::Index size) {
  const std::size_t wanted = total > in.size() ? total - in.size() : 0;
  if (parked->size() > wanted) parked->resize(wanted);
  for (Eigen::VectorXd& p : *parked) {
    if (p.size() != size) p.setZero(size);
  }
  while (parked->size() < wanted && parked->size() < parked->capacity()) parked->push_back(Eigen::VectorXd::Zero(size));
}

QzvSt buildJointWaypoints(const Eigen::VectorXd& start, const std::vector<Eigen::VectorXd>& viasDeg,
                          const Eigen::VectorXd& targetDeg, bool relative, std::vector<Eigen::VectorXd>* out,
                          std::vector<Eigen::VectorXd>* parked) {
  const Eigen::Index n = start.size();
  for (std::size_t i = 0; i <= viasDeg.size(); ++i) {
    const Eigen::VectorXd& p = i < viasDeg.size() ? viasDeg[i] : targetDeg;
    if (p.size() < n) {
      resizeJointPoints(out, 0, parked);
      return _QZV_ERROR(QZV_FAULT, "joint waypoint has {:d} values for {:d} joints", p.size(), n);
    }
  }
  // The points in the list and in its parking keep their storage: an entry with no more
  // waypoints than the two hold needs none.
  resizeJointPoints(out, viasDeg.size() + 2, parked);
  (*out)[0] = start;
  for (std::size_t i = 0; i <= viasDeg.size(); ++i) {
    const Eigen::VectorXd& p = i < viasDeg.size() ? viasDeg[i] : targetDeg;
    Eigen::VectorXd& q = (*out)[i + 1];
    q = p.head(n) * k_deg2rad;
    if (relative) q += (*out)[i];
  }
  return QZV_OK;
}

QzvSt checkJointWaypoints(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& lowerDeg,
                          const Eigen::VectorXd& upperDeg) {
  const std::size_t n = waypoints.size();
  for (std::size_t i = 1; i < n; ++i) {
    // In degrees, one joint at a time (no converted copy of the waypoint).
    const Eigen::VectorXd& q = waypoints[i];
    bool within = q.size() >= lowerDeg.size();
    for (Eigen::Index j = 0; within && j < lowerDeg.size(); ++j) {
      const double deg = q[j] * k_rad2deg;
      within = deg <= upperDeg[j] && deg >= lowerDeg[j];
    }
    if (within) continue;
    if (i + 1 == n) return _QZV_ERROR_UI(QZV_FAULT, "Goal joint position is not within safety param");
    return _QZV_ERROR_UI(QZV_FAULT, "Waypoint position {} is not within safety param", i - 1);
  }
  return QZV_OK;
}

void holdPostureAt(CTaskPosture& posture, const Eigen::VectorXd& q0, int tolLevel) {
  posture.m_goalJntPos = q0;
  posture.m_goalJntVel = Eigen::VectorXd::Zero(q0.size());
  posture.m_goalJntAcc = Eigen::VectorXd::Zero(q0.size());
  posture.m_addJntTerms = Eigen::VectorXd::Zero(q0.size());
  posture.m_reachTolerance = tolLevel * k_jntTolPerLevel;
}
}  // namespace qzv

#include <Eigen/Eigenvalues>

namespace qzv {
void rightPseudoInverse(const Eigen::Matrix<double, 6, Eigen::Dynamic>& J, Eigen::Matrix<double, Eigen::Dynamic, 6>* pinv) {
  Eigen::Matrix<double, 6, 6> JJt = J * J.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> eig(JJt, Eigen::EigenvaluesOnly);
  const double lo = eig.eigenvalues().minCoeff();
  const double hi = std::max(1.0, eig.eigenvalues().maxCoeff());
  if (!(lo > k_minJJtEigen * hi)) JJt.diagonal().array() += k_pinvDamping;
  *pinv = J.transpose() * JJt.ldlt().solve(Eigen::Matrix<double, 6, 6>::Identity());
}
}  // namespace qzv

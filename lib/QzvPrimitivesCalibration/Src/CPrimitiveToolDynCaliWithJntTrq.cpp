#include "CPrimitiveToolDynCaliWithJntTrq.h"

#include <cmath>
#include <limits>

#include "CPrimitiveJointStep.h"
#include "CPrimitiveMoveJointSpace.h"
#include "QzvDynamicsBase.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveToolDynCaliWithJntTrq::CPrimitiveToolDynCaliWithJntTrq() { m_typeName = "TOOLDYNCALIWITHJNTTRQ"; }
CPrimitiveToolDynCaliWithJntTrq::~CPrimitiveToolDynCaliWithJntTrq() { m_jobs.retire(); }

void CPrimitiveToolDynCaliWithJntTrq::reserveRecordings(std::size_t postures, std::size_t samples) {
  const Eigen::VectorXd z = Eigen::VectorXd::Zero(m_dofs);
  m_comJntTrq.assign(postures, z);
  m_comRegMat.assign(postures, Eigen::MatrixXd::Zero(m_dofs, 4));
  m_actJntPos.assign(samples, z);
  m_actJntVel.assign(samples, z);
  m_inerJntTrq.assign(samples, z);
  m_comCount = m_inerCount = 0;
}

void CPrimitiveToolDynCaliWithJntTrq::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveToolDynCaliBase::reserveEntryStorage(dofs);
  m_dofs = static_cast<int>(dofs);
  reserveRecordings(k_comPostures, k_trajSamples + 1);
  m_comJntTrqSum = Eigen::VectorXd::Zero(dofs);
  m_jac = Eigen::MatrixXd::Zero(6, dofs);
  m_regWork = Eigen::MatrixXd::Zero(dofs, 4);
  m_wrench6 = Eigen::VectorXd::Zero(6);
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                            QzvLEDController* led) {
  QzvSt st = CPrimitiveToolDynCaliBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase* model = controller != nullptr ? controller->getDynamics() : nullptr;
  if (model == nullptr) return QZV_OK;  // no arm known yet: refused at entry
  // A wrist the regression cannot take is refused at entry, where it is reported to the operator.
  m_wristFromModel = QzvWristGeometry::fromModel(*model, &m_wrist);
  QzvRobotData armOnly = model->m_robotData;
  if ((st = makeDynamicsModel(armOnly, &m_armModel)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

bool CPrimitiveToolDynCaliWithJntTrq::record(std::vector<Eigen::VectorXd>& list, std::size_t& count,
                                             const Eigen::VectorXd& v) {
  if (count >= list.size() || list[count].size() != v.size()) return false;
  list[count] = v;  // same size: no allocation
  return true;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::beginRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveToolDynCaliBase::beginRun(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Zeroed in place: the storage was sized at load for this arm (the base's entry refuses another).
  if (m_wristFromModel != QZV_OK || m_armModel == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}]: the wrist of the loaded arm cannot be identified", m_ptName);
  for (auto* list : {&m_comJntTrq, &m_actJntPos, &m_actJntVel, &m_inerJntTrq})
    for (Eigen::VectorXd& v : *list) v.setZero();
  for (Eigen::MatrixXd& m : m_comRegMat) m.setZero();
  m_comCount = m_inerCount = 0;
  m_comJntTrqSum.setZero();
  m_jac.setZero();
  m_regWork.setZero();
  m_wrench6.setZero();
  return QZV_OK;
}

bool CPrimitiveToolDynCaliWithJntTrq::comCaliDataRecord(const QzvStateSet& states) {
  if (m_staticSampleCount >= k_staticSamples) {
    m_comJntTrqSum /= static_cast<double>(k_staticSamples);
    m_staticSampleCount = 0;
    return true;
  }
  m_comJntTrqSum -= states.m_obvStateData->tau_ext;
  ++m_staticSampleCount;
  return false;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::caliToolCOM(const QzvStateSet& states) {
  if (m_comCalcQueued) return QZV_OK;
  bool finished = false;
  if (moveReachedTarget() && standingStill(states)) {
    const Eigen::VectorXd* src = states.m_obvStateData != nullptr ? &states.m_obvStateData->tau_ext : nullptr;
    if (src == nullptr || src->size() != m_comJntTrqSum.size())
      return _QZV_ERROR(QZV_FAULT, "the external joint torque has {} entries, the arm {} joints",
                        src != nullptr ? src->size() : 0, m_comJntTrqSum.size());
    finished = comCaliDataRecord(states);
  }
  return advanceComStage(finished);
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::advanceComStage(bool finished) {
  if (m_curStage == QzvToolInertialCaliState::caliToolCOM && finished) {
    if (!record(m_comJntTrq, m_comCount, m_comJntTrqSum)) return _QZV_ERROR(QZV_FAULT, "too many postures");
    QzvSt st = calcCOMRegMat();
    if (st != QZV_OK) return _QZV_ERROR(st);
    ++m_comCount;
    m_nextPtName = "Hold";
    m_nextStage = QzvToolInertialCaliState::caliPause;
  } else if (m_curStage == QzvToolInertialCaliState::caliPause) {
    m_comJntTrqSum.setZero();
    m_staticSampleCount = 0;
    if (!m_comCaliPostures.empty()) {
      moveToTargetPosture(m_comCaliPostures.front());
      m_comCaliPostures.pop_front();
      m_nextPtName = "move_jntspace";
      m_nextStage = QzvToolInertialCaliState::caliToolCOM;
    } else {
      QzvSt st = queueJobOf("calcCOMWithJntTrqSensor", &CPrimitiveToolDynCaliWithJntTrq::calcCOMWithJntTrqSensor);
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_comCalcQueued = true;
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::getLocalJointAxis(int linkId, Eigen::Vector3d& axis) const {
  for (const auto& l : m_robotModel->m_robotData.links) {
    if (l.jointIndex != linkId || l.parentLinkName.empty()) continue;
    switch (l.jointType) {
      case 0: axis = Eigen::Vector3d::UnitX(); return QZV_OK;
      case 1: axis = Eigen::Vector3d::UnitY(); return QZV_OK;
      case 2: axis = Eigen::Vector3d::UnitZ(); return QZV_OK;
      case 3: case 4: case 5: axis.setZero(); return QZV_OK;
      default:
        return _QZV_ERROR(QZV_FAULT, "we did not implement the joint type {:s} in RBDL dynamics yet",
                          l.jointType == 6 ? "fixed" : "unknown");
    }
  }
  return _QZV_ERROR(QZV_FAULT, "Can't find the link parameters of linkId [{:d}] in robot model", linkId);
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::calcCOMRegMat() {
  const int n = m_dofs;
  const Eigen::Vector3d g = m_robotModel->m_robotData.gravity;
  const Eigen::Matrix3d& R = m_robotModel->m_flangePose.m_rot;
  const Eigen::Vector3d p = m_robotModel->m_flangePose.m_pos;
  int flangeId = 0;
  QzvSt st = m_robotModel->getLinkId("flange", &flangeId);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_robotModel->getJacobian(flangeId, p, m_jac)) != QZV_OK) return _QZV_ERROR(st);
  Eigen::MatrixXd& M = m_comRegMat[m_comCount];
  M.setZero();
  const auto& links = m_robotModel->m_robotData.links;
  for (int i = 0; i < n; ++i) {
    M(i, 0) = g.dot(m_jac.col(i).head<3>());
    // Joint i belongs to the link whose joint index is i.
    int id = -1;
    for (const auto& l : links)
      if (l.jointIndex == i) id = l.jointIndex;
    if (id < 0) return _QZV_ERROR(QZV_FAULT, "Can't find the link parameters of linkId [{:d}] in robot model", i);
    QzvFrame T;
    if ((st = m_robotModel->getTransformationMatrix(id, T)) != QZV_OK) return _QZV_ERROR(st);
    Eigen::Vector3d a;
    if ((st = getLocalJointAxis(id, a)) != QZV_OK) return _QZV_ERROR(st);
    const Eigen::Vector3d z = T.m_rot * a;
    const Eigen::Vector3d w = g.cross(z);
    M.block<1, 3>(i, 1) = (R.transpose() * w).transpose();
  }
  M = -M;
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::calcCOMWithJntTrqSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  const std::size_t K = std::min(m_comCount, m_comJntTrq.size());
  if (K == 0) return _QZV_ERROR(QZV_FAULT, "no posture was recorded");
  std::vector<Eigen::VectorXd> b;
  std::vector<Eigen::MatrixXd> A;
  for (std::size_t k = 0; k < K; ++k) {
    b.emplace_back(m_comJntTrq[k].segment(4, 3));
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(3, 7);
    a.leftCols(4) = m_comRegMat[k].block(4, 0, 3, 4);
    a.rightCols(3).setIdentity();
    A.push_back(a);
  }
  constexpr double big = std::numeric_limits<double>::max();
  Eigen::VectorXd lb(7), ub(7), x;
  lb << -big, -big, -big, -big, -0.5, -0.5, -0.5;
  ub << big, big, big, big, 0.5, 0.5, 0.5;
  QzvSt st = BVLSSolver(b, A, lb, ub, 0.0001, x, [this] { return jobCancelled(); });
  if (jobCancelled()) return QZV_OK;
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("!!!!!COM res is {},{},{},{},{},{},{}", x[0], x[1], x[2], x[3], x[4], x[5], x[6]);
  if (!(std::abs(x[0]) > 1e-6)) return _QZV_ERROR(QZV_FAULT, "identified mass {} is too small to place a centre", x[0]);
  m_toolDynParams[0] = x[0];
  for (int i = 0; i < 3; ++i) m_toolDynParams[static_cast<std::size_t>(1 + i)] = x[1 + i] / x[0];
  m_jntTrqOffset = x.tail<3>();
  m_comCaliDone.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::queueInertialFit() {
  return queueJobOf("calcInertialWithJntTrqSensor", &CPrimitiveToolDynCaliWithJntTrq::calcInertialWithJntTrqSensor);
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::inertialCaliDataRecord(const QzvStateSet& states) {
  const QzvSensorData* s = states.m_sensorData;
  if (s == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  if (m_inerCount >= m_actJntPos.size())
    return _QZV_ERROR(QZV_FAULT, "more than {} inertia samples", m_actJntPos.size());
  if (!record(m_actJntPos, m_inerCount, s->joint_positions) || !record(m_actJntVel, m_inerCount, s->joint_velocities) ||
      s->joint_torques.size() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "the sensor data do not have {} joints", m_dofs);
  int flangeId = 0;
  QzvSt st = m_robotModel->getLinkId("flange", &flangeId);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Vector3d p = m_robotModel->m_flangePose.m_pos;
  if ((st = m_robotModel->getJacobian(flangeId, p, m_jac)) != QZV_OK) return _QZV_ERROR(st);
  const double m = m_toolDynParams[0];
  const Eigen::Vector3d c(m_toolDynParams[1], m_toolDynParams[2], m_toolDynParams[3]);
  const Eigen::Vector3d F = m * m_robotModel->m_robotData.gravity;
  const Eigen::Vector3d cb = m_robotModel->m_flangePose.m_rot * c;
  m_wrench6.head<3>() = F;
  m_wrench6.tail<3>() = cb.cross(F);
  Eigen::VectorXd& t = m_inerJntTrq[m_inerCount];
  t = s->joint_torques;
  t.noalias() += m_jac.transpose() * m_wrench6;
  ++m_inerCount;
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::removeArmDynamics(const std::vector<Eigen::VectorXd>& pos,
                                                         const std::vector<Eigen::VectorXd>& vel,
                                                         const std::vector<Eigen::VectorXd>& acc,
                                                         std::vector<Eigen::VectorXd>& trq) {
  if (m_armModel == nullptr) return _QZV_ERROR(QZV_FAULT, "no arm model for the inverse dynamics");
  Eigen::VectorXd tau;
  for (std::size_t k = 0; k < trq.size(); ++k) {
    if ((k & 255) == 0 && jobCancelled()) return _QZV_ERROR(QZV_FAULT, "the tool identification was left");
    QzvSt st = m_armModel->computeInverseDynamics(pos[k], vel[k], acc[k], tau);
    if (st != QZV_OK) return _QZV_ERROR(st);
    trq[k] -= tau;
  }
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::fitInertia(const std::vector<Eigen::VectorXd>& pos,
                                                  const std::vector<Eigen::VectorXd>& vel,
                                                  const std::vector<Eigen::VectorXd>& acc,
                                                  const std::vector<Eigen::VectorXd>& trq,
                                                  const Eigen::Vector3d& offset, bool centre) {
  if (pos.size() != trq.size() || vel.size() != trq.size() || acc.size() != trq.size())
    return _QZV_ERROR(QZV_FAULT, "inertia samples of different lengths: {} positions, {} velocities, {} accelerations, "
                      "{} torques", pos.size(), vel.size(), acc.size(), trq.size());
  const double m = m_toolDynParams[0];
  const Eigen::Vector3d c(m_toolDynParams[1], m_toolDynParams[2], m_toolDynParams[3]);
  Eigen::Vector4d phi(m, m * c.x(), m * c.y(), m * c.z());
  std::vector<Eigen::VectorXd> b;
  std::vector<Eigen::MatrixXd> A;
  b.reserve(trq.size());
  A.reserve(trq.size());
  Eigen::Matrix<double, 3, 6> Ak;
  Eigen::Matrix<double, 3, 4> Bk;
  for (std::size_t k = 0; k < trq.size(); ++k) {
    inertialRegMat(pos[k], vel[k], acc[k], Ak, Bk);
    b.emplace_back(trq[k].segment(4, 3) - Bk * phi - offset);
    A.emplace_back(Ak);
  }
  const auto t = static_cast<std::size_t>(static_cast<double>(b.size()) * 0.15);
  b.erase(b.end() - static_cast<std::ptrdiff_t>(t), b.end());
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(t));
  A.erase(A.end() - static_cast<std::ptrdiff_t>(t), A.end());
  A.erase(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(t));
  if (centre && !b.empty()) {
    // An unknown constant torque per joint is taken out by centring the observations and the
    // regressors on their means (the same fit as one with three offset unknowns). Subtracting only
    // the middle of the observations' range would also shift the inertial torque itself.
    Eigen::Vector3d bMean = Eigen::Vector3d::Zero();
    Eigen::Matrix<double, 3, 6> aMean = Eigen::Matrix<double, 3, 6>::Zero();
    for (std::size_t k = 0; k < b.size(); ++k) {
      bMean += b[k];
      aMean += A[k];
    }
    bMean /= static_cast<double>(b.size());
    aMean /= static_cast<double>(b.size());
    for (std::size_t k = 0; k < b.size(); ++k) {
      b[k] -= bMean;
      A[k] -= aMean;
    }
  }
  const Eigen::Matrix3d P = m * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
  Eigen::VectorXd lb(6), ub(6), x;
  lb << P(0, 0), P(1, 1), P(2, 2), -100, -100, -100;
  ub << 100, 100, 100, 100, 100, 100;
  if (jobCancelled()) return QZV_OK;
  QzvSt st = inertiaCaliSolver(b, A, lb, ub, P, x);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (jobCancelled()) return QZV_OK;
  setInertiaTensor(x);
  if ((st = toolDynmParamsConvert()) != QZV_OK) return _QZV_ERROR(st);
  finishRun();
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithJntTrq::calcInertialWithJntTrqSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  // The fit works on copies of the samples: the recordings keep their size for the next run.
  std::vector<Eigen::VectorXd> pos = recorded(m_actJntPos, m_inerCount), vel = recorded(m_actJntVel, m_inerCount),
                               trq = recorded(m_inerJntTrq, m_inerCount);
  const std::size_t N = vel.size();
  if (N < 3) return _QZV_ERROR(QZV_FAULT, "{} inertia samples, at least 3 are needed", N);
  if (trq.size() != N) {
    _QZV_INFO("!!!!!!!!!!!!!!!!m_inerJntTrq.size()!=m_actJntVel.size() are different!!!!!!!!!!!");
    return _QZV_ERROR(QZV_FAULT, "{} torque samples for {} velocity samples", trq.size(), N);
  }
  std::vector<Eigen::VectorXd> acc;
  for (std::size_t k = 0; k + 2 < N; ++k) acc.push_back((vel[k + 2] - vel[k]) / 0.002);
  acc.insert(acc.begin(), acc.front());
  acc.push_back(acc.back());
  for (auto* list : {&acc, &vel, &pos, &trq}) {
    if (jobCancelled()) return QZV_OK;
    QzvSt st = filtfilt(CutoffFreqType::FREQ_15, *list);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  QzvSt st = removeArmDynamics(pos, vel, acc, trq);
  if (jobCancelled()) return QZV_OK;
  if (st != QZV_OK) return _QZV_ERROR(st);
  return fitInertia(pos, vel, acc, trq, m_jntTrqOffset, false);
}

void CPrimitiveToolDynCaliWithJntTrq::inertialRegMat(const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                                                     const Eigen::VectorXd& ddq, Eigen::Matrix<double, 3, 6>& A,
                                                     Eigen::Matrix<double, 3, 4>& B) const {
  wristInertialRegression(m_wrist, q, dq, ddq, A, B);
}

}  // namespace qzv

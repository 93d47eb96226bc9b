/*
 * Identifies a tool's mass, centre and inertia, and the sensor's bias, from a wrench sensor at the
 * flange. caliToolCOM averages the wrench at still postures, and a queued job solves the forces
 * for mass and force bias, then the torques for centre and torque bias. inertialCaliDataRecord
 * uses those results to strip weight and bias from the torques of the motion, so it needs the
 * first fit to be done. A second job differentiates and filters the samples and solves for the
 * inertia within bounds. The lists are sized at load and reused by each run, with m_comCount and
 * m_inerCount marking how much of them is valid.
 */
#include "CPrimitiveToolDynCaliWithWrench.h"

#include <algorithm>
#include <cmath>

#include "CPrimitiveJointStep.h"
#include "QzvDynamicsBase.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

namespace {
// Matrix form of the cross product: skew(v) * u equals v x u.
Eigen::Matrix3d skew(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

// n zeroed entries of the given shape; allocates only when the storage was not sized before.
template <class M>
void zeroInPlace(std::vector<M>& v, std::size_t n, Eigen::Index rows, Eigen::Index cols) {
  if (v.size() != n) v.resize(n);
  // setZero with a shape also resizes; Eigen keeps the storage when the number of coefficients is
  // unchanged, so no allocation follows for entries already in shape.
  for (M& m : v) m.setZero(rows, cols);
}
}  // namespace

void CPrimitiveToolDynCaliWithWrench::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveToolDynCaliBase::reserveEntryStorage(dofs);
  for (auto& q : m_jntPosToCaliForceSensor) q.reserve(static_cast<std::size_t>(dofs));
  zeroInPlace(m_forceDataSampled, k_comPostures, 3, 1);
  // Sized for both uses: the postures fill it from index 0 and the inertia samples later overwrite
  // it from index 0 again.
  zeroInPlace(m_torqueDataSampled, k_trajSamples + k_comPostures, 3, 1);
  zeroInPlace(m_forceRegMat, k_comPostures, 3, 4);
  zeroInPlace(m_torqueRegMat, k_comPostures, 3, 6);
  zeroInPlace(m_toolVelInFlange, k_trajSamples + k_comPostures, 6, 1);
  m_jac.setZero(6, dofs);
}

CPrimitiveToolDynCaliWithWrench::CPrimitiveToolDynCaliWithWrench() { m_typeName = "TOOLDYNCALIWITHWRENCH"; }
CPrimitiveToolDynCaliWithWrench::~CPrimitiveToolDynCaliWithWrench() { m_jobs.retire(); }

QzvSt CPrimitiveToolDynCaliWithWrench::updateInputParams() {
  const char* names[3] = {"jntPosToCaliForceSensorX", "jntPosToCaliForceSensorY", "jntPosToCaliForceSensorZ"};
  // The arm's joint count from its data: m_dofs belongs to the run, which may not have begun yet.
  const int dofs = m_controller->getRobotData()->dof;
  for (int i = 0; i < 3; ++i) {
    QzvSt st = readInput(m_inputParams, names[i], &m_jntPosToCaliForceSensor[i]);  // the name compared in place
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Checked here, before the postures serve as joint targets, so a list of the wrong length is
    // refused with the inputs.
    if (static_cast<int>(m_jntPosToCaliForceSensor[i].size()) != dofs)
      return _QZV_ERROR(QZV_FAULT, "input joint posture size is not align with robot DOFs!");
  }
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithWrench::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveToolDynCaliBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_controller->getRobotData()->force_sensor.enable) {
    _QZV_WARNING("Please install wrench sensor!");
    // A disabled sensor is no fault: the primitive marks itself terminated, goes to Hold and still
    // returns QZV_OK.
    m_terminated = true;
    if ((st = transit("Hold", states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithWrench::beginRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveToolDynCaliBase::beginRun(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_wrenchSum.setZero();
  // Zeroed in place: the storage was sized at load (the fits work on copies of it).
  zeroInPlace(m_forceDataSampled, k_comPostures, 3, 1);
  zeroInPlace(m_torqueDataSampled, k_trajSamples + k_comPostures, 3, 1);
  zeroInPlace(m_forceRegMat, k_comPostures, 3, 4);
  zeroInPlace(m_torqueRegMat, k_comPostures, 3, 6);
  zeroInPlace(m_toolVelInFlange, k_trajSamples + k_comPostures, 6, 1);
  // Both counts start at zero because they are at once the next free index and the number of valid
  // entries that the fits copy.
  m_comCount = m_inerCount = 0;
  // Sized from m_dofs, so it has to follow the base beginRun.
  m_jac.setZero(6, m_dofs);
  return QZV_OK;
}

// Closes a posture: stores the mean wrench and the matching regressors under one index, then asks
// for the pause. A posture without samples is skipped and the index stays, so the lists have no
// gaps.
QzvSt CPrimitiveToolDynCaliWithWrench::recordPosture() {
  if (m_staticSampleCount > 0) {
    if (m_comCount >= m_forceDataSampled.size()) return _QZV_ERROR(QZV_FAULT, "too many postures");
    // Divided by the samples really taken, which may be fewer than k_staticSamples: a move that
    // ended after 3 still samples gives the mean of those 3.
    const Eigen::Matrix<double, 6, 1> mean = m_wrenchSum / static_cast<double>(m_staticSampleCount);
    m_forceDataSampled[m_comCount] = mean.head<3>();
    m_torqueDataSampled[m_comCount] = mean.tail<3>();
    // Has to run before the count moves on, since it writes at m_comCount, and while the arm still
    // stands at the posture, since it reads the current flange rotation.
    QzvSt st = calcCOMRegMat();
    if (st != QZV_OK) return _QZV_ERROR(st);
    ++m_comCount;
  } else {
    _QZV_WARNING("a centre-of-mass posture ended without a still sample; it is left out");
  }
  m_staticSampleCount = 0;
  m_nextPtName = "Hold";
  m_nextStage = QzvToolInertialCaliState::caliPause;
  return QZV_OK;
}

// Called every cycle. While a posture is held it collects samples and closes the posture once
// there are enough; in the pause it starts the next move, or queues the fit when no posture is
// left. The other cases return early, so the code after the branches runs in the pause alone.
QzvSt CPrimitiveToolDynCaliWithWrench::caliToolCOM(const QzvStateSet& states) {
  if (m_comCalcQueued) return QZV_OK;
  const bool pause = m_curStage == QzvToolInertialCaliState::caliPause;
  if (moveReachedTarget() && standingStill(states)) {
    if (m_staticSampleCount < k_staticSamples) {
      m_wrenchSum += states.m_sensorData->ft_wrench;
      ++m_staticSampleCount;
      // In the pause the sample just added is of no use; control falls through and the sum is
      // cleared below.
      if (!pause) return QZV_OK;
    } else if (m_curStage == QzvToolInertialCaliState::caliToolCOM) {
      return recordPosture();
    } else if (!pause) {
      return QZV_OK;
    }
  } else {
    // The move has ended without enough still samples. The posture is closed with what was
    // collected, so the run cannot wait there forever.
    if (m_curStage == QzvToolInertialCaliState::caliToolCOM && m_curPt != nullptr && m_curPt->m_terminated)
      return recordPosture();
    if (!pause) return QZV_OK;
  }
  // Cleared before each move, so that no wrench of the last posture enters the next mean.
  m_wrenchSum.setZero();
  m_staticSampleCount = 0;
  if (m_comCaliPostures.empty()) {
    QzvSt st = queueJobOf("calcCOMWithWrenchSensor", &CPrimitiveToolDynCaliWithWrench::calcCOMWithWrenchSensor);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_comCalcQueued = true;
  } else {
    // The posture is used before it is popped, since front() refers into the list.
    moveToTargetPosture(m_comCaliPostures.front());
    m_comCaliPostures.pop_front();
    m_nextPtName = "move_jntspace";
    m_nextStage = QzvToolInertialCaliState::caliToolCOM;
    _QZV_INFO("tool calibration points data recorded");
  }
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithWrench::calcCOMRegMat() {
  // Gravity turned into flange axes, the axes in which the mass centre is constant whatever the
  // posture.
  const Eigen::Vector3d gf = m_robotModel->m_flangePose.m_rot.transpose() * m_robotModel->m_robotData.gravity;
  Eigen::MatrixXd& F = m_forceRegMat[m_comCount];
  // Force model: f = m * gf + bias, with the unknowns in the order mass, then the three bias
  // forces.
  F.col(0) = gf;
  F.rightCols(3).setIdentity();
  Eigen::MatrixXd& T = m_torqueRegMat[m_comCount];
  // Torque model per unit mass: c x gf equals -skew(gf) * c, which is linear in c. With gf = (0,
  // 0, -9.81) and c = (0.1, 0, 0) both give (0, 0.981, 0). The job scales these columns by the
  // mass later.
  T.leftCols(3) = -skew(gf);
  T.rightCols(3).setIdentity();
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithWrench::calcCOMWithWrenchSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  const std::size_t K = m_comCount;
  // One posture gives three force equations for four unknowns, so weight and bias could not be
  // told apart.
  if (K < 2) return _QZV_ERROR(QZV_FAULT, "{} centre-of-mass postures recorded, at least 2 are needed", K);
  std::vector<Eigen::VectorXd> fb(m_forceDataSampled.begin(), m_forceDataSampled.begin() + static_cast<std::ptrdiff_t>(K));
  std::vector<Eigen::VectorXd> tb(m_torqueDataSampled.begin(), m_torqueDataSampled.begin() + static_cast<std::ptrdiff_t>(K));
  std::vector<Eigen::MatrixXd> fA(m_forceRegMat.begin(), m_forceRegMat.begin() + static_cast<std::ptrdiff_t>(K));
  std::vector<Eigen::MatrixXd> tA(m_torqueRegMat.begin(), m_torqueRegMat.begin() + static_cast<std::ptrdiff_t>(K));
  Eigen::VectorXd xf, xt;
  QzvSt st = OLSSolver(fb, fA, xf);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double m = std::abs(xf[0]);
  // The torque depends on mass times centre. With the mass known from the forces, scaling the
  // columns leaves the centre itself as the unknown, which is why the force fit comes first. tA is
  // a copy, so the stored regressors stay per unit mass.
  for (auto& a : tA) a.leftCols(3) *= m;
  if ((st = WLSSolver(tb, tA, xt)) != QZV_OK) return _QZV_ERROR(st);
  if (jobCancelled()) return QZV_OK;
  m_toolDynParams[0] = m;
  for (int i = 0; i < 3; ++i) m_toolDynParams[static_cast<std::size_t>(1 + i)] = xt[i];
  // Force bias first, torque bias last, the order in which the measured wrench is split.
  m_wrenchBias << xf[1], xf[2], xf[3], xt[3], xt[4], xt[5];
  _QZV_INFO("!!mass and mass centers is {},{},{},{}", m, xt[0], xt[1], xt[2]);
  _QZV_INFO("!!wrench sensor bias is {},{},{},{},{},{}", m_wrenchBias[0], m_wrenchBias[1], m_wrenchBias[2],
            m_wrenchBias[3], m_wrenchBias[4], m_wrenchBias[5]);
  // Stored after mass, centre and bias, so whoever sees it with an acquire load finds them
  // complete.
  m_comCaliDone.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliWithWrench::queueInertialFit() {
  return queueJobOf("calcInertialWithWrenchSensor", &CPrimitiveToolDynCaliWithWrench::calcInertialWithWrenchSensor);
}

// Stores the torque left after weight and bias, and the flange twist in flange axes, under the
// same index. Mass, centre and bias have to be in place before the first call.
QzvSt CPrimitiveToolDynCaliWithWrench::inertialCaliDataRecord(const QzvStateSet& states) {
  const QzvSensorData* s = states.m_sensorData;
  if (s == nullptr || s->joint_velocities.size() != m_dofs) return _QZV_ERROR(QZV_FAULT, "no joint velocities");
  if (m_inerCount >= m_torqueDataSampled.size())
    return _QZV_ERROR(QZV_FAULT, "more than {} inertia samples", m_torqueDataSampled.size());
  const Eigen::Matrix3d& R = m_robotModel->m_flangePose.m_rot;
  const double m = m_toolDynParams[0];
  const Eigen::Vector3d c(m_toolDynParams[1], m_toolDynParams[2], m_toolDynParams[3]);
  const Eigen::Vector3d Fg = m * (R.transpose() * m_robotModel->m_robotData.gravity);
  // At rest the sensor reads c x Fg plus the bias, so this is zero; in motion it holds the torque
  // that accelerates the tool. It overwrites the posture torques, which the first fit must have
  // copied by then.
  m_torqueDataSampled[m_inerCount] = c.cross(Fg) - (s->ft_wrench.tail<3>() - m_wrenchBias.tail<3>());
  int flangeId = 0;
  QzvSt st = m_robotModel->getLinkId("flange", &flangeId);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_robotModel->getJacobian(flangeId, m_robotModel->m_flangePose.m_pos, m_jac)) != QZV_OK)
    return _QZV_ERROR(st);
  // noalias writes straight into m_twist without a temporary, which is correct because m_twist
  // does not appear on the right.
  m_twist.noalias() = m_jac * s->joint_velocities;
  Eigen::VectorXd& v = m_toolVelInFlange[m_inerCount];
  // The linear part comes first and the angular part last; the fit splits the vector the same way.
  v.head<3>() = R.transpose() * m_twist.head<3>();
  v.tail<3>() = R.transpose() * m_twist.tail<3>();
  // Not reached when the link or the Jacobian fails, so the torque already written there is not
  // counted.
  ++m_inerCount;
  return QZV_OK;
}

// Writes I * a + w x (I * w) as a matrix times the six inertia entries, in the column order xx,
// yy, zz, xy, xz, yz. The off-diagonal entries are those of the tensor itself, without a sign
// change. For w = (0, 0, 2) and a = 0, yz contributes -4 times its value to the x torque.
Eigen::Matrix<double, 3, 6> CPrimitiveToolDynCaliWithWrench::eulerRegressor(const Eigen::Vector3d& a,
                                                                           const Eigen::Vector3d& w) {
  Eigen::Matrix<double, 3, 6> r;
  r << a.x(), -w.y() * w.z(), w.y() * w.z(), a.y() - w.x() * w.z(), a.z() + w.x() * w.y(), w.y() * w.y() - w.z() * w.z(),
      w.x() * w.z(), a.y(), -w.x() * w.z(), a.x() + w.y() * w.z(), w.z() * w.z() - w.x() * w.x(), a.z() - w.x() * w.y(),
      -w.x() * w.y(), w.x() * w.y(), a.z(), w.x() * w.x() - w.y() * w.y(), a.x() - w.y() * w.z(), a.y() + w.x() * w.z();
  return r;
}

QzvSt CPrimitiveToolDynCaliWithWrench::calcInertialWithWrenchSensor() {
  if (jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
  // The fit works on copies of the samples: the recordings keep their size for the next run.
  const auto n = static_cast<std::ptrdiff_t>(std::min({m_inerCount, m_torqueDataSampled.size(), m_toolVelInFlange.size()}));
  std::vector<Eigen::VectorXd> torque(m_torqueDataSampled.begin(), m_torqueDataSampled.begin() + n);
  std::vector<Eigen::VectorXd> vel(m_toolVelInFlange.begin(), m_toolVelInFlange.begin() + n);
  const std::size_t N = vel.size();
  if (N < 3) return _QZV_ERROR(QZV_FAULT, "{} inertia samples, at least 3 are needed", N);
  // A member, so it still holds the accelerations of an earlier fit.
  m_toolAccInFlange.clear();
  // Central difference: entry i belongs to sample i + 1. The first and last samples are then
  // dropped from the other lists, so N = 5 leaves three aligned entries in each.
  for (std::size_t i = 0; i + 2 < N; ++i) m_toolAccInFlange.push_back((vel[i + 2] - vel[i]) / 0.002);
  for (auto* l : {&torque, &vel}) {
    l->pop_back();
    l->erase(l->begin());
  }
  if (torque.size() != vel.size() || m_toolAccInFlange.size() != vel.size()) {
    _QZV_INFO("!!!!!!!!!!!!!!!!m_torqueDataSampled.size()!=m_toolVelInFlange.size() are different!!!!!!!!!!!");
    return _QZV_ERROR(QZV_FAULT, "inertia samples of different lengths");
  }
  for (auto* l : {&m_toolAccInFlange, &vel, &torque}) {
    if (jobCancelled()) return QZV_OK;
    QzvSt st = filtfilt(CutoffFreqType::FREQ_15, *l);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  const double m = m_toolDynParams[0];
  const Eigen::Vector3d c(m_toolDynParams[1], m_toolDynParams[2], m_toolDynParams[3]);
  std::vector<Eigen::VectorXd> b;
  std::vector<Eigen::MatrixXd> A;
  for (std::size_t j = 0; j < torque.size(); ++j) {
    // The derivative of the linear velocity in (turning) flange axes misses w x v of the
    // acceleration of the flange origin.
    const Eigen::Vector3d v = vel[j].head<3>(), w = vel[j].tail<3>();
    const Eigen::Vector3d alin = m_toolAccInFlange[j].head<3>() + w.cross(v);
    // Takes out the torque caused by accelerating the mass centre along with the flange origin.
    // What remains depends only on the inertia about that origin.
    b.emplace_back(torque[j] - m * c.cross(alin));
    A.emplace_back(eulerRegressor(m_toolAccInFlange[j].tail<3>(), vel[j].tail<3>()));
  }
  // Cuts 15 percent, rounded down, from each end, where filtering has samples on one side only. N
  // = 112 gives k = 16 and leaves 78 of 110 entries; below N = 9 nothing is cut. b and A must be
  // cut alike to stay paired.
  const auto k = static_cast<std::ptrdiff_t>(std::floor(0.15 * static_cast<double>(N - 2)));
  b.erase(b.end() - k, b.end());
  b.erase(b.begin(), b.begin() + k);
  A.erase(A.end() - k, A.end());
  A.erase(A.begin(), A.begin() + k);
  // Inertia about the flange origin of the whole mass placed at its centre. A real body has at
  // least these diagonal values, so they serve as lower bounds. With m = 2 and c = (0, 0, 0.1) the
  // diagonal is 0.02, 0.02, 0.
  const Eigen::Matrix3d Ref = m * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
  Eigen::VectorXd lb(6), ub(6), x;
  lb << Ref(0, 0), Ref(1, 1), Ref(2, 2), -100, -100, -100;
  ub << 100, 100, 100, 100, 100, 100;
  if (jobCancelled()) return QZV_OK;
  QzvSt st = inertiaCaliSolver(b, A, lb, ub, Ref, x);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The run may have been left while the solver worked; its tensor must then not be stored.
  if (jobCancelled()) return QZV_OK;
  setInertiaTensor(x);
  if ((st = toolDynmParamsConvert()) != QZV_OK) return _QZV_ERROR(st);
  // Comes last, so the run is finished only with the tensor stored and converted.
  finishRun();
  return QZV_OK;
}

}  // namespace qzv

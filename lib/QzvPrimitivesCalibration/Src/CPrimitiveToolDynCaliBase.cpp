#include "CPrimitiveToolDynCaliBase.h"

#include <cmath>

#include "CPrimitiveJointStep.h"
#include "CPrimitiveMoveJointSpace.h"
#include "QzvDynamicsBase.h"

namespace qzv {

CPrimitiveToolDynCaliBase::CPrimitiveToolDynCaliBase() { m_typeName = "TOOLDYNCALIBASE"; }

CPrimitiveToolDynCaliBase::~CPrimitiveToolDynCaliBase() {
  m_jobs.retire();
  m_fileJob.retire();
}

QzvSt CPrimitiveToolDynCaliBase::queueRefused(QzvSt st, const char* name) const {
  return _QZV_ERROR(st, "cannot queue the job [{:s}]", name);
}

QzvSt CPrimitiveToolDynCaliBase::jobFailed(QzvSt st, const char* name) const {
  return _QZV_ERROR(st, "job [{:s}] failed", name);
}

bool CPrimitiveToolDynCaliBase::standingStill(const QzvStateSet& states) {
  return states.m_sensorData != nullptr && states.m_sensorData->joint_velocities.norm() < k_staticJointVel;
}

bool CPrimitiveToolDynCaliBase::moveReachedTarget() const {
  if (m_curPt == nullptr || m_curPt != m_moveJntSpacePt) return false;
  return m_moveJntSpacePt->m_reached;
}

void CPrimitiveToolDynCaliBase::reserveEntryStorage(Eigen::Index dofs) {
  m_moveVel.assign(static_cast<std::size_t>(dofs), k_maxJntMoveVel);
  m_moveAcc.assign(static_cast<std::size_t>(dofs), k_maxJntMoveAcc);
  m_moveTarget.assign(static_cast<std::size_t>(dofs), 0.0);
  m_q0.setZero(dofs);
  m_comCaliPostures.size(k_comPostures, dofs);
}

QzvSt CPrimitiveToolDynCaliBase::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                      QzvLEDController* led) {
  QzvSt st = CPrimitiveMacro::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_moveVel.empty()) return QZV_OK;  // no arm known yet: nothing to size
  CPrimitiveBase* move = getPrimitive("move_jntspace");
  if (move == nullptr) return QZV_OK;  // reported at entry
  // The move's limits are the same at every entry; the target is replaced before each move.
  if ((st = move->setInputParamsData("maxJntVel", &m_moveVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = move->setInputParamsData("maxJntAcc", &m_moveAcc)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A job of an earlier run is abandoned, never waited for: a queued one will not run, a
  // running one ends at its next poll. Until none is left the run does not begin (below).
  m_jobs.abandon();
  ++m_runNumber;  // a job of an earlier run that the pool drops reports a run no cycle reads
  m_runBegun = false;
  m_terminated = false;
  const QzvRobotData* data = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  if (data == nullptr || m_controller->getDynamics() == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no controller model", m_ptName);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_enteredAt = m_ptTime;
  m_jointStepPt = dynamic_cast<CPrimitiveJointStep*>(getPrimitive("jointstep"));
  if (m_jointStepPt == nullptr) return _QZV_ERROR(QZV_FAULT, "Can not find primitive jointstep");
  m_moveJntSpacePt = dynamic_cast<CPrimitiveMoveJointSpace*>(getPrimitive("move_jntspace"));
  if (m_moveJntSpacePt == nullptr) return _QZV_ERROR(QZV_FAULT, "Can not find primitive move_jntspace");
  if (m_moveVel.size() != static_cast<std::size_t>(data->dof))
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] was loaded for another arm", m_ptName);
  if ((st = m_moveJntSpacePt->setInputParamsData("maxJntVel", &m_moveVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_moveJntSpacePt->setInputParamsData("maxJntAcc", &m_moveAcc)) != QZV_OK) return _QZV_ERROR(st);
  const int tol = 10;
  (void)m_moveJntSpacePt->setInputParamsData("targetTolLevel", &tol);  // the move's default applies otherwise
  m_curPtName = m_nextPtName = "Hold";
  m_curStage = m_nextStage = QzvToolInertialCaliState::caliPause;
  if ((st = transit("Hold", states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  // No job of an earlier run left (the usual case): the run begins now.
  if (m_jobs.idle() && (st = beginRun(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::beginRun(const QzvStateSet&, QzvCmdSet*) {
  const QzvRobotData* data = m_controller->getRobotData();
  m_dofs = data->dof;
  m_hasWristSensor = data->force_sensor.enable;
  m_robotModel = m_controller->getDynamics();
  for (int k = 4; k < 13; ++k) m_toolDynParams[k] = 0.0;
  m_comCaliDone.store(false);
  m_trajGenDone.store(false);
  m_runFinished.store(false);
  m_jobFailed.store(false);
  m_jobsRunning.store(0);
  m_trajGenQueued = m_inertialCalcQueued = m_comCalcQueued = false;
  m_staticSampleCount = 0;
  m_stageEnteredAt = m_ptTime;
  m_pendingJob = "";
  const QzvSt st = toolCOMCaliPostureGenerate();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_runBegun = true;
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::caliToolInertial(const QzvStateSet& states, QzvCmdSet*) {
  if (m_inertialCalcQueued) return QZV_OK;
  if (m_curStage == QzvToolInertialCaliState::caliToolInertial) {
    QzvSt st = inertialCaliDataRecord(states);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (inertialTrajLeft() == 0) {
      m_nextPtName = "Hold";
      m_nextStage = QzvToolInertialCaliState::caliPause;
      _QZV_INFO("finish data recording process for inertial calibration");
    } else {
      const jointTrajPoint& p = m_inertialCaliTraj[m_inertialTrajNext];
      if ((st = m_jointStepPt->setTargetPosture(p.q, p.dq, p.ddq)) != QZV_OK) return _QZV_ERROR(st);
      ++m_inertialTrajNext;
    }
  } else if (m_curStage == QzvToolInertialCaliState::caliPause) {
    if (inertialTrajLeft() == 0) {
      QzvSt st = queueInertialFit();
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_inertialCalcQueued = true;
    } else {
      m_inerCount = 0;
      m_nextPtName = "jointstep";
      m_nextStage = QzvToolInertialCaliState::caliToolInertial;
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_terminated) return QZV_OK;
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no current primitive", m_ptName);
  if (!m_runBegun) {
    // A job of an earlier run still holds this run's storage: hold until it has let go.
    if (!m_jobs.idle()) {
      if (m_ptTime - m_enteredAt > k_jobTimeLimit)
        return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: a job of an earlier run did not end within {} s",
                          m_ptName, k_jobTimeLimit);
      QzvSt st = m_curPt->checkTermination(states, cmds);
      if (st == QZV_OK) st = CPrimitiveBase::checkTermination(states, cmds);
      if (st != QZV_OK) return _QZV_ERROR(st);
      return QZV_OK;
    }
    const QzvSt st = beginRun(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (m_jobFailed.load(std::memory_order_acquire))
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: a job failed, the run is abandoned", m_ptName);
  if (m_drops->run.load(std::memory_order_acquire) == m_runNumber)
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: the task pool dropped the job [{:s}], the run is abandoned",
                      m_ptName, m_drops->name.load(std::memory_order_relaxed));
  if (m_runFinished.load(std::memory_order_acquire)) {
    m_terminated = true;
    return CPrimitiveBase::checkTermination(states, cmds);
  }
  if (m_jobsRunning.load(std::memory_order_acquire) > 0 && m_ptTime - m_jobQueuedAt > k_jobTimeLimit)
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: job [{:s}] did not finish within {} s", m_ptName,
                      m_pendingJob, k_jobTimeLimit);
  if (m_curStage == QzvToolInertialCaliState::caliToolCOM && m_ptTime - m_stageEnteredAt > k_postureTimeLimit)
    return _QZV_ERROR(QZV_FAULT, "tool identification [{:s}]: a posture was not sampled within {} s (the arm did not "
                      "come to rest at it)", m_ptName, k_postureTimeLimit);
  m_curPtName = m_curPt->getPtName();
  m_nextPtName = m_curPtName;
  m_nextStage = m_curStage;
  QzvSt st = m_curPt->checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_comCaliDone.load(std::memory_order_acquire)) {
    st = caliToolCOM(states);
  } else if (m_trajGenDone.load(std::memory_order_acquire)) {
    st = caliToolInertial(states, cmds);
  } else if (!m_trajGenQueued) {
    if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
    m_q0 = states.m_sensorData->joint_positions;
    st = queueWork("toolInertialCaliTrajGenerate", [this]() { return toolInertialCaliTrajGenerate(m_q0); });
    if (st == QZV_OK) m_trajGenQueued = true;
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_nextPtName != m_curPtName || m_nextStage != m_curStage) {
    _QZV_INFO("From motion stage [{:s}] to [{:s}], {}", _EnumName(QzvToolInertialCaliStateName, m_curStage),
              _EnumName(QzvToolInertialCaliStateName, m_nextStage), m_nextPtName);
    if ((st = transit(m_nextPtName, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    m_curPtName = m_nextPtName;
    m_curStage = m_nextStage;
    m_stageEnteredAt = m_ptTime;
  }
  st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::toolCOMCaliPostureGenerate() {
  const double s7[7] = {0, 0, 0, 90, -50, -30, -60};
  const double e7[7] = {0, 0, 0, 90, 50, 30, 60};
  m_comCaliPostures.size(k_comPostures, m_dofs);  // sized at load: nothing changes here
  for (std::size_t i = 0; i < k_comPostures; ++i) {
    Eigen::VectorXd& p = m_comCaliPostures.slot(i);
    p.setZero();
    for (int j = 0; j < m_dofs && j < 7; ++j) p[j] = s7[j] + static_cast<double>(i) * ((e7[j] - s7[j]) * 0.125);
  }
  m_comCaliPostures.restart();
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::toolInertialCaliTrajGenerate(const Eigen::VectorXd& q0) {
  const int n = m_dofs;
  if (q0.size() != n) return _QZV_ERROR(QZV_FAULT, "start posture has {} joints, the arm {}", q0.size(), n);
  std::deque<jointTrajPoint> traj;
  double w = 3.0;
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, 3);
  if (n >= 7) {
    if (m_hasWristSensor) {
      w = 2.0;
      const double d = M_PI / 180.0;
      A.block<3, 3>(4, 0) << -35 * d, -50 * d, 60 * d, 45 * d, 50 * d, -50 * d, -25 * d, -30 * d, 20 * d;
    } else {
      A.block<3, 3>(4, 0) << -1, -1, 1, 1, 1, -1, 0, 0, 0;
    }
  }
  if (m_toolDynParams[0] > 2.5) A *= 0.6;
  std::vector<jointTrajPoint> exc(2500);
  for (int i = 0; i < 2500; ++i) {
    if ((i & 255) == 0 && jobCancelled()) return QZV_OK;  // the run was left: nothing is handed over
    const double t = i * 0.001;
    jointTrajPoint& p = exc[static_cast<std::size_t>(i)];
    p.q = Eigen::VectorXd::Zero(n);
    p.dq = Eigen::VectorXd::Zero(n);
    p.ddq = Eigen::VectorXd::Zero(n);
    for (int k = 1; k <= 3; ++k) {
      const double wk = k * w, s = std::sin(wk * t), c = std::cos(wk * t);
      p.q += A.col(k - 1) * ((s - c + 1.0) / wk);
      p.dq += A.col(k - 1) * (c + s);
      p.ddq += A.col(k - 1) * (wk * (c - s));
    }
  }
  const Eigen::VectorXd as = 4.0 * exc[0].dq;
  for (int k = 0; k < 250; ++k) {
    const double t = k * 0.001;
    traj.push_back({q0 + 0.5 * as * t * t, as * t, as});
  }
  const Eigen::VectorXd qs = traj.back().q;
  for (auto& p : exc) {
    p.q += qs;
    traj.push_back(p);
  }
  const Eigen::VectorXd qe = exc.back().q, ve = exc.back().dq, ae = 4.0 * ve;
  for (int k = 0; k < 250; ++k) {
    const double t = k * 0.001;
    traj.push_back({qe + ve * t - 0.5 * ae * t * t, ve - ae * t, -ae});
  }
  if (jobCancelled()) return QZV_OK;
  m_inertialCaliTraj = std::move(traj);
  m_inertialTrajNext = 0;
  m_trajGenDone.store(true, std::memory_order_release);
  return QZV_OK;
}

void CPrimitiveToolDynCaliBase::moveToTargetPosture(const Eigen::VectorXd& postureDeg) {
  if (m_moveJntSpacePt == nullptr) return;
  // In place in the storage sized at load (the move's copy keeps its capacity from the first posture on).
  m_moveTarget.resize(static_cast<std::size_t>(std::min<Eigen::Index>(m_dofs, postureDeg.size())));
  for (std::size_t i = 0; i < m_moveTarget.size(); ++i) m_moveTarget[i] = postureDeg[static_cast<Eigen::Index>(i)];
  if (m_moveJntSpacePt->setInputParamsData("target", &m_moveTarget) != QZV_OK)
    _QZV_WARNING("failed to set data for parameter [{:s}]", "target");
}

QzvSt CPrimitiveToolDynCaliBase::filtfilt(CutoffFreqType cutoff, std::vector<Eigen::VectorXd>& data) {
  if (data.empty()) return QZV_OK;
  constexpr std::size_t pad = 100;
  std::vector<Eigen::VectorXd> ext;
  ext.reserve(data.size() + 2 * pad);
  for (std::size_t i = 0; i < pad; ++i) ext.push_back(data.front());
  for (const auto& v : data) ext.push_back(v);
  for (std::size_t i = 0; i < pad; ++i) ext.push_back(data.back());
  LpfButterworth<Eigen::VectorXd> fwd, bwd;
  QzvSt st = fwd.init(cutoff, SECOND_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = bwd.init(cutoff, SECOND_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  Eigen::VectorXd out;
  for (auto& v : ext) {
    if ((st = fwd.run(v, out)) != QZV_OK) return _QZV_ERROR(st);
    v = out;
  }
  for (std::size_t i = ext.size(); i-- > 0;) {
    if ((st = bwd.run(ext[i], out)) != QZV_OK) return _QZV_ERROR(st);
    ext[i] = out;
  }
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = ext[i + pad];
  return QZV_OK;
}

void CPrimitiveToolDynCaliBase::setInertiaTensor(const Eigen::VectorXd& x) {
  // Column by column: Ixx Iyx Izx Ixy Iyy Izy Ixz Iyz Izz.
  m_toolDynParams[4] = x[0];
  m_toolDynParams[5] = x[3];
  m_toolDynParams[6] = x[4];
  m_toolDynParams[7] = x[3];
  m_toolDynParams[8] = x[1];
  m_toolDynParams[9] = x[5];
  m_toolDynParams[10] = x[4];
  m_toolDynParams[11] = x[5];
  m_toolDynParams[12] = x[2];
}

QzvSt CPrimitiveToolDynCaliBase::toolDynmParamsConvert() {
  auto& b = m_toolDynParams;
  _QZV_INFO("!!!tool inertial at flange is [{:f},{:f},{:f},{:f},{:f},{:f}]", b[4], b[8], b[12], b[7], b[10], b[11]);
  const QzvDeviceParams* tool = m_robotModel != nullptr ? m_robotModel->m_tool : nullptr;
  if (tool == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "no tool has been installed on the flange");
  const Eigen::Matrix3d R = tool->m_poseInLink.m_rot;
  const Eigen::Vector3d p = tool->m_poseInLink.m_pos;
  const double m = b[0];
  const Eigen::Vector3d c(b[1], b[2], b[3]);
  Eigen::Matrix3d I;
  I << b[4], b[7], b[10], b[5], b[8], b[11], b[6], b[9], b[12];
  Eigen::Matrix3d Ic = I - m * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
  Ic = R.transpose() * Ic * R;
  for (int i = 0; i < 3; ++i)
    if (Ic(i, i) < 1e-6) Ic(i, i) = 1e-6;
  const Eigen::Vector3d ct = R.transpose() * (c - p);
  b[1] = ct.x();
  b[2] = ct.y();
  b[3] = ct.z();
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) b[static_cast<std::size_t>(4 + 3 * col + row)] = Ic(row, col);
  _QZV_INFO("!!!tool inertial at COM is [{:f},{:f},{:f},{:f},{:f},{:f}]", b[4], b[8], b[12], b[7], b[10], b[11]);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::writeResultToFile() {
  _QZV_INFO("Output Tool calibration result");
  return writeToolCaliResultFile(toolCaliFileName(k_toolCaliResultFile), m_toolDynParams);
}

QzvSt CPrimitiveToolDynCaliBase::caliResultOutput(QzvCmdSet* cmds) {
  _QZV_ASSERT(cmds != nullptr && cmds->m_expandPlanSysOut.m_toolMassCaliRet != nullptr,
              "cmds->m_expandPlanSysOut.m_toolMassCaliRet != nullptr");
  const std::array<double, 13> block = m_toolDynParams;
  // The file is written from this copy: a new run may start before the job runs.
  QzvSt st = m_fileJob.enqueue(
      [block]() -> QzvSt {
        _QZV_INFO("Output Tool calibration result");
        return writeToolCaliResultFile(toolCaliFileName(k_toolCaliResultFile), block);
      },
      "writeResultToFile", k_jobPriority);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot queue the job [writeResultToFile]");
  cmds->m_expandPlanSysOut.m_toolMassCaliRet->values = block;
  cmds->m_expandPlanSysOut.m_toolMassCaliRet->valid = true;
  const auto& b = block;
  _QZV_INFO(
      "Tool gravity parameter calibrated. [m,x,y,z, Ixx, Iyy, Izz, Ixy, Ixz, Iyz] is "
      "[{:f},{:f},{:f},{:f},{:f},{:f},{:f},{:f},{:f},{:f}]",
      b[0], b[1], b[2], b[3], b[4], b[8], b[12], b[7], b[10], b[11]);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (m_terminated && m_runBegun && m_runFinished.load(std::memory_order_acquire) && producesResult()) {
    st = caliResultOutput(cmds);
  } else if (producesResult()) {
    _QZV_WARNING("tool identification [{:s}] left before it finished: no result is written", m_ptName);
  }
  const QzvSt ex = CPrimitiveMacro::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (ex != QZV_OK) return _QZV_ERROR(ex);
  return QZV_OK;
}

}  // namespace qzv

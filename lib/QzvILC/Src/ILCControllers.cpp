#include "ILCControllers.h"

#include <algorithm>
#include <limits>

namespace qzv {

namespace {
constexpr const char* k_src = "lib/QzvILC/Src/ILCControllers";

const char* taskClassName(IlcTaskKind kind) {
  switch (kind) {
    case IlcTaskKind::UnifiedMotionForce: return "CTaskILCUnifiedMotionForce";
    case IlcTaskKind::UnifiedImpedanceMotionForce: return "CTaskILCUnifiedImpedanceMotionForce";
    case IlcTaskKind::MotionForceAdmit: return "CTaskMotionForceAdmit";
  }
  return "unknown";
}

LearningRateParam uniformRate(int type, double initial, double decay) {
  LearningRateParam p;
  p.type = type;
  p.initialRate.setConstant(initial);
  p.decayRate.setConstant(decay);
  return p;
}
}  // namespace

// ---- ILCBase ------------------------------------------------------------------

bool ILCBase::ILCInitCheck() { return m_ilcModule.m_isSaved.load() && m_ilcModule.m_isDataReady.load(); }

QzvSt ILCBase::checkTask(const IlcUnifiedTaskLink* task, const char* function) const {
  if (task == nullptr || task->kind() != expectedKind()) {
    return _QzvErrorHandler(QZV_FAULT, k_src, function, __LINE__, QZV_FAULT, "the task is not a {:s}",
                            taskClassName(expectedKind()));
  }
  return QZV_OK;
}

void ILCBase::reserveRecord() {
  if (m_errorRecord.capacity() < k_maxRecord) m_errorRecord.reserve(k_maxRecord);
}

void ILCBase::record(const IlcVector6d& e) {
  if (m_errorRecord.size() < m_errorRecord.capacity()) m_errorRecord.push_back(e);
}

QzvSt ILCBase::configureILC(IlcUnifiedTaskLink* task) {
  if (!m_enableILC) return QZV_OK;
  QzvSt st = checkTask(task, "configureILC");
  if (st != QZV_OK) return st;
  reserveRecord();
  st = m_ilcModule.init(uniformRate(m_learningRateType, m_learningRate, m_decayRate), m_ILCForwardSteps, m_ILCFile,
                        m_enableILCTraining, m_restartILCTraining.load());
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "configureILC", __LINE__, st);
  m_restartILCTraining.store(false);
  return QZV_OK;
}

QzvSt ILCBase::updateUnified(IlcUnifiedTaskLink* task) {
  if (!m_enableILC) return QZV_OK;
  QzvSt st = checkTask(task, "updateILC");
  if (st != QZV_OK) return st;
  const IlcVector6d e = task->ilcError();
  IlcVector6d c;
  st = m_ilcModule.run(e, c);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  task->setIlcFeedforward(c);
  record(e);
  return QZV_OK;
}

QzvSt ILCBase::saveUnified(IlcUnifiedTaskLink* task) {
  QzvSt st = checkTask(task, "saveILCFiles");
  if (st != QZV_OK) return st;
  task->setIlcFeedforward(IlcVector6d::Zero());
  st = m_ilcModule.saveILCToFile(m_ILCFile, true, m_enableILCTraining);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "saveILCFiles", __LINE__, st);
  m_maxError.setZero();
  m_avgError.setZero();
  m_errorRecord.clear();
  return QZV_OK;
}

QzvSt ILCBase::updateILC(IlcUnifiedTaskLink* task) { return updateUnified(task); }
QzvSt ILCBase::saveILCFiles(IlcUnifiedTaskLink* task) { return saveUnified(task); }

void ILCBase::runAnalysis(const std::array<int, 6>& axes) {
  _QzvInfoHandler("=====================================");
  _QzvInfoHandler(" Wrench Tracking Error After ILC Control Cycles ");
  for (int i = 0; i < 6; ++i) {
    if (axes[static_cast<std::size_t>(i)] != 1) continue;
    if (m_errorRecord.empty()) {
      // Nothing recorded: the results of this axis are zero, not a mean of nothing.
      m_avgError[i] = 0.0;
      m_maxError[i] = 0.0;
      _QzvInfoHandler(" |-- Dir:{} no error recorded", i);
      continue;
    }
    double sum = 0.0;
    double mx = -std::numeric_limits<double>::infinity();
    for (const IlcVector6d& e : m_errorRecord) {
      sum += e[i];
      mx = std::max(mx, e[i]);
    }
    m_avgError[i] = sum / static_cast<double>(m_errorRecord.size());
    m_maxError[i] = mx;
    _QzvInfoHandler(" |-- Dir:{} avg Error: {} N or Nm", i, m_avgError[i]);
    _QzvInfoHandler(" |-- Dir:{} Max Error: {} N or Nm", i, m_maxError[i]);
  }
  _QzvInfoHandler("=====================================");
}

// ---- ILCImpedance -------------------------------------------------------------

QzvSt ILCImpedance::updateILC(IlcUnifiedTaskLink* task) { return updateUnified(task); }
QzvSt ILCImpedance::saveILCFiles(IlcUnifiedTaskLink* task) { return saveUnified(task); }

// ---- ILCAdmit -----------------------------------------------------------------

bool ILCAdmit::ILCInitCheck() {
  for (ILCModule* m : {&m_ilcModuleAcc, &m_ilcModuleVel, &m_ilcModulePos}) {
    if (!m->m_isSaved.load() || !m->m_isDataReady.load()) return false;
  }
  return true;
}

bool ILCAdmit::ILCFilesSavedCheck() {
  return m_ilcModuleAcc.m_isSaved.load() && m_ilcModuleVel.m_isSaved.load() && m_ilcModulePos.m_isSaved.load();
}

QzvSt ILCAdmit::checkAdmit(const IlcAdmitTaskLink* task, const char* function) const {
  if (task == nullptr || task->kind() != IlcTaskKind::MotionForceAdmit) {
    return _QzvErrorHandler(QZV_FAULT, k_src, function, __LINE__, QZV_FAULT, "the task is not a {:s}",
                            taskClassName(IlcTaskKind::MotionForceAdmit));
  }
  return QZV_OK;
}

QzvSt ILCAdmit::refuseUnified(const char* function) const {
  return _QzvErrorHandler(QZV_FAULT, k_src, function, __LINE__, QZV_FAULT, "the task is not a {:s}",
                          taskClassName(IlcTaskKind::MotionForceAdmit));
}

QzvSt ILCAdmit::configureILC(IlcUnifiedTaskLink*) { return refuseUnified("configureILC"); }
QzvSt ILCAdmit::updateILC(IlcUnifiedTaskLink*) { return refuseUnified("updateILC"); }
QzvSt ILCAdmit::saveILCFiles(IlcUnifiedTaskLink*) { return refuseUnified("saveILCFiles"); }

QzvSt ILCAdmit::configureILC(IlcAdmitTaskLink* task) {
  QzvSt st = checkAdmit(task, "configureILC");
  if (st != QZV_OK) return st;
  task->zeroLearningVectors();
  if (!m_enableILC) return QZV_OK;
  reserveRecord();
  const bool restart = m_restartILCTraining.load();
  struct Channel {
    ILCModule* module;
    const std::string* file;
    std::size_t rate;
  };
  const Channel channels[] = {{&m_ilcModuleAcc, &m_ILCFileAcc, 0},
                              {&m_ilcModuleVel, &m_ILCFileVel, 2},
                              {&m_ilcModulePos, &m_ILCFilePos, 4}};
  for (const Channel& c : channels) {
    st = c.module->init(uniformRate(m_learningRateType, m_admitRates[c.rate], m_admitRates[c.rate + 1]),
                        m_ILCForwardSteps, *c.file, m_enableILCTraining, restart);
    if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "configureILC", __LINE__, st);
  }
  m_restartILCTraining.store(false);
  return QZV_OK;
}

QzvSt ILCAdmit::updateILC(IlcAdmitTaskLink* task) {
  if (!m_enableILC) return QZV_OK;
  QzvSt st = checkAdmit(task, "updateILC");
  if (st != QZV_OK) return st;
  IlcVector6d c;
  st = m_ilcModuleAcc.run(task->admitForceTerm(), c);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  task->setIlcForceFeedforward(c);
  st = m_ilcModulePos.run(task->admitPosChange(), c);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  task->setIlcPosCorrection(c);
  st = m_ilcModuleVel.run(task->admitVelChange(), c);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  task->setIlcVelCorrection(c);
  record(task->wrenchError());
  return QZV_OK;
}

QzvSt ILCAdmit::saveILCFiles(IlcAdmitTaskLink* task) {
  QzvSt st = checkAdmit(task, "saveILCFiles");
  if (st != QZV_OK) return st;
  task->zeroLearningVectors();
  task->resetFeedForwardAndAdmittance();
  st = m_ilcModuleAcc.saveILCToFile(m_ILCFileAcc, true, m_enableILCTraining);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "saveILCFiles", __LINE__, st);
  st = m_ilcModulePos.saveILCToFile(m_ILCFilePos, true, m_enableILCTraining);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "saveILCFiles", __LINE__, st);
  st = m_ilcModuleVel.saveILCToFile(m_ILCFileVel, true, m_enableILCTraining);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "saveILCFiles", __LINE__, st);
  m_maxError.setZero();
  m_avgError.setZero();
  m_errorRecord.clear();
  return QZV_OK;
}

}  // namespace qzv

/*
 * Connects a force task to learning modules that store a correction sequence from one run to the
 * next. A run starts with configureILC, which queues the file read; updateILC then passes the
 * task's error through the module each cycle and writes the result back to the task, and
 * saveILCFiles queues the write. File work runs in pool jobs, so cycles have to wait until
 * ILCInitCheck returns true, as a module refuses to run before that. The unified controllers share
 * one path and differ in the task class they bind, while the admittance controller drives three
 * modules side by side.
 */
#include "ILCControllers.h"

#include <algorithm>
#include <limits>

#include "CTaskILCUnifiedImpedanceMotionForce.h"
#include "CTaskILCUnifiedMotionForce.h"
#include "CTaskMotionForceAdmit.h"

namespace qzv {

namespace {
constexpr const char* k_src = "lib/QzvILC/Src/ILCControllers";

const char* taskClassName(QzvTaskType type) {
  switch (type) {
    case QzvTaskType::TASK_ILCUNIFIED: return "CTaskILCUnifiedMotionForce";
    case QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE: return "CTaskILCUnifiedImpedanceMotionForce";
    case QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT: return "CTaskMotionForceAdmit";
    default: return "learning force task";
  }
}

// `task` as T when its type is `type`: the type is checked before the
// down-cast, and the cast itself must agree (a class that claims a type it
// does not implement is refused too).
template <class T>
T* taskAs(CTaskCartForce* task, QzvTaskType type) {
  if (task == nullptr || task->type() != type) return nullptr;
  return dynamic_cast<T*>(task);
}

}  // namespace

// ---- ILCBase ------------------------------------------------------------------

bool ILCBase::ILCInitCheck() { return m_ilcModule.isSaved() && m_ilcModule.isDataReady(); }

// The null case has its own message because the general one reads the task's name and type.
QzvSt ILCBase::refuseTask(const CTaskCartForce* task, const char* function) const {
  const QzvTaskType want = taskType();
  if (task == nullptr) {
    return _QzvErrorHandler(QZV_FAULT, k_src, function, __LINE__, QZV_FAULT, "the task is not a {:s} ({:s}): no task",
                            taskClassName(want), _EnumName(QzvTaskTypeName, want));
  }
  return _QzvErrorHandler(QZV_FAULT, k_src, function, __LINE__, QZV_FAULT,
                          "the task is not a {:s} ({:s}): task \"{:s}\" is of type {:s}", taskClassName(want),
                          _EnumName(QzvTaskTypeName, want), task->name(), _EnumName(QzvTaskTypeName, task->type()));
}

// The link receives pointers into the task itself, so it must not outlive the task. On refusal the
// link is left unfilled, and callers have to check the status before using it.
QzvSt ILCBase::unifiedLink(CTaskCartForce* task, const char* function, UnifiedLink& link) const {
  auto* t = taskAs<CTaskILCUnifiedMotionForce>(task, QzvTaskType::TASK_ILCUNIFIED);
  if (t == nullptr) return refuseTask(task, function);
  link.error = &t->m_ilcError;
  link.feedforward = &t->m_ilcFeedforward;
  return QZV_OK;
}

void ILCBase::reserveRecord() {
  if (m_errorRecord.capacity() < k_maxRecord) m_errorRecord.reserve(k_maxRecord);
}

// Errors beyond the reserved capacity are dropped, so that a cycle never allocates memory. Without
// an earlier reserveRecord the capacity may be zero and nothing would be kept.
void ILCBase::record(const IlcVector6d& e) {
  if (m_errorRecord.size() < m_errorRecord.capacity()) m_errorRecord.push_back(e);
}

QzvSt ILCBase::configureILC(CTaskCartForce* task) {
  if (!m_enableILC) return QZV_OK;
  UnifiedLink link;
  QzvSt st = unifiedLink(task, "configureILC", link);  // only checked: the run's set-up does not touch the task
  if (st != QZV_OK) return st;
  reserveRecord();
  // On a restart the module's read job empties the file first, and the module takes default rates
  // instead of those given here.
  st = m_ilcModule.init(LearningRateParam::uniform(m_learningRateType, m_learningRate, m_decayRate), m_ILCForwardSteps, m_ILCFile,
                        m_enableILCTraining, m_restartILCTraining.load());
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "configureILC", __LINE__, st);
  // Cleared after init has succeeded, so a failed start keeps the restart request for the next
  // attempt.
  m_restartILCTraining.store(false);
  return QZV_OK;
}

QzvSt ILCBase::updateUnified(CTaskCartForce* task) {
  if (!m_enableILC) return QZV_OK;
  UnifiedLink link;
  QzvSt st = unifiedLink(task, "updateILC", link);
  if (st != QZV_OK) return st;
  const IlcVector6d e = *link.error;
  IlcVector6d c;
  // Without a loaded sequence the module stores the rate-weighted error and returns zero.
  // Otherwise it reads ahead and learns at the current sample: with 3 forward steps, sample 10
  // returns entry 13 and adds its weighted error to entry 10. Past the end it returns the last
  // entry.
  st = m_ilcModule.run(e, c);
  // A failed run leaves the feed-forward of the previous cycle in the task.
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  *link.feedforward = c;
  record(e);
  return QZV_OK;
}

QzvSt ILCBase::saveUnified(CTaskCartForce* task) {
  UnifiedLink link;
  QzvSt st = unifiedLink(task, "saveILCFiles", link);
  if (st != QZV_OK) return st;
  // Zeroed before the save is queued, so the task drops the learned feed-forward even when the
  // save is refused.
  link.feedforward->setZero();
  st = m_ilcModule.saveILCToFile(m_ILCFile, true, m_enableILCTraining);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "saveILCFiles", __LINE__, st);
  // Reached when the save was accepted or had nothing to do, as with training off. After a refusal
  // the record stays available for analysis.
  m_maxError.setZero();
  m_avgError.setZero();
  m_errorRecord.clear();
  return QZV_OK;
}

QzvSt ILCBase::updateILC(CTaskCartForce* task) { return updateUnified(task); }
QzvSt ILCBase::saveILCFiles(CTaskCartForce* task) { return saveUnified(task); }

// Needs the record, so it has to run before saveILCFiles clears it. Axes not marked 1 keep their
// earlier results. Errors count with their sign: samples of -3, 1 and 2 give an average of 0 and a
// maximum of 2.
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
    // Starting below every finite value lets an axis with only negative errors report its own
    // largest one: -3 and -1 give -1, where a start at 0 would give 0.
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

QzvSt ILCImpedance::unifiedLink(CTaskCartForce* task, const char* function, UnifiedLink& link) const {
  auto* t = taskAs<CTaskILCUnifiedImpedanceMotionForce>(task, QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE);
  if (t == nullptr) return refuseTask(task, function);
  link.error = &t->m_ilcError;
  link.feedforward = &t->m_ilcFeedforward;
  return QZV_OK;
}

QzvSt ILCImpedance::updateILC(CTaskCartForce* task) { return updateUnified(task); }
QzvSt ILCImpedance::saveILCFiles(CTaskCartForce* task) { return saveUnified(task); }

// ---- ILCAdmit -----------------------------------------------------------------

bool ILCAdmit::ILCInitCheck() {
  // One channel with a pending save or read holds back all three, since updateILC runs them
  // together.
  for (ILCModule* m : {&m_ilcModuleAcc, &m_ilcModuleVel, &m_ilcModulePos}) {
    if (!m->isSaved() || !m->isDataReady()) return false;
  }
  return true;
}

// True means that no save is pending, not that the files were written: a failed write job sets the
// same flag. Pending reads are not considered here.
bool ILCAdmit::ILCFilesSavedCheck() {
  return m_ilcModuleAcc.isSaved() && m_ilcModuleVel.isSaved() && m_ilcModulePos.isSaved();
}

// A null result comes with the refusal in st, which callers return unchanged.
CTaskMotionForceAdmit* ILCAdmit::admitTask(CTaskCartForce* task, const char* function, QzvSt& st) const {
  auto* t = taskAs<CTaskMotionForceAdmit>(task, QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT);
  st = t != nullptr ? QZV_OK : refuseTask(task, function);
  return t;
}

namespace {
// The three learning inputs and the three corrections of the admittance task.
void zeroLearningVectors(CTaskMotionForceAdmit& t) {
  t.m_admitPosChange.setZero();
  t.m_admitVelChange.setZero();
  t.m_admitForceTerm.setZero();
  t.m_ilcPosCorrection.setZero();
  t.m_ilcVelCorrection.setZero();
  t.m_ilcForceFeedforward.setZero();
}
}  // namespace

QzvSt ILCAdmit::configureILC(CTaskCartForce* task) {
  QzvSt st = QZV_OK;
  CTaskMotionForceAdmit* t = admitTask(task, "configureILC", st);
  if (t == nullptr) return st;
  // Done before the enable check, so a run with learning off does not start with corrections left
  // from an earlier one. The task type is therefore checked in that case too.
  zeroLearningVectors(*t);
  if (!m_enableILC) return QZV_OK;
  reserveRecord();
  // Read once, so that the three channels get the same decision even if the flag changes
  // meanwhile.
  const bool restart = m_restartILCTraining.load();
  struct Channel {
    ILCModule* module;
    const std::string* file;
    std::size_t rate;
  };
  // The last number is the index of the channel's initial rate, with its decay rate in the next
  // entry: velocity takes m_admitRates[2] and [3].
  const Channel channels[] = {{&m_ilcModuleAcc, &m_ILCFileAcc, 0},
                              {&m_ilcModuleVel, &m_ILCFileVel, 2},
                              {&m_ilcModulePos, &m_ILCFilePos, 4}};
  for (const Channel& c : channels) {
    st = c.module->init(LearningRateParam::uniform(m_learningRateType, m_admitRates[c.rate], m_admitRates[c.rate + 1]),
                        m_ILCForwardSteps, *c.file, m_enableILCTraining, restart);
    // Channels before the failing one are already started, but the restart flag stays set, so a
    // repeated call passes it to all three again.
    if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "configureILC", __LINE__, st);
  }
  m_restartILCTraining.store(false);
  return QZV_OK;
}

QzvSt ILCAdmit::updateILC(CTaskCartForce* task) {
  if (!m_enableILC) return QZV_OK;
  QzvSt st = QZV_OK;
  CTaskMotionForceAdmit* t = admitTask(task, "updateILC", st);
  if (t == nullptr) return st;
  IlcVector6d c;
  // Each correction is written as soon as its module succeeds. If the position module fails, the
  // force term is new while the position and velocity corrections are those of the previous cycle.
  st = m_ilcModuleAcc.run(t->m_admitForceTerm, c);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  t->m_ilcForceFeedforward = c;
  st = m_ilcModulePos.run(t->m_admitPosChange, c);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  t->m_ilcPosCorrection = c;
  st = m_ilcModuleVel.run(t->m_admitVelChange, c);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "updateILC", __LINE__, st);
  t->m_ilcVelCorrection = c;
  // Reached when all three modules have run, so a cycle that failed part-way adds no entry.
  record(t->m_wrenchError);
  return QZV_OK;
}

QzvSt ILCAdmit::saveILCFiles(CTaskCartForce* task) {
  QzvSt st = QZV_OK;
  CTaskMotionForceAdmit* t = admitTask(task, "saveILCFiles", st);
  if (t == nullptr) return st;
  // The task is cleared before any save is queued, so it is left without learned terms whatever
  // the saves return.
  zeroLearningVectors(*t);
  t->resetFFForceAndRatio();
  t->reset();
  // An OK status means the write was queued or there was nothing to save; the outcome of the write
  // itself comes later from the job. A refusal stops the remaining channels but does not withdraw
  // jobs already queued.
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

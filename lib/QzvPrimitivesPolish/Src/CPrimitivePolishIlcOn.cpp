/*
 * Adds ILC to a polishing primitive given as the template's Base. execute() holds until the
 * learned data are ready, then runs the move and updates the ILC with the unified task. Once the
 * target is reached, checkReachTarget() analyses the run, saves the result and delays termination
 * until the ILC reports ready again.
 */
#include "CPrimitivePolishIlcOn.h"

#include "CPrimitiveComposedMove.h"
#include "CTaskCartForce.h"
#include "QzvPolishIlcCommon.h"

namespace qzv {

namespace {
// Gives null if the task is absent or has another type.
CTaskCartForce* unifiedOf(PtCtrl& pt) { return dynamic_cast<CTaskCartForce*>(pt.getControlTask("UnifiedControl")); }
std::array<int, 6> axesOf(const CTaskUnifiedMotionForce::Vector6i& a) {
  return {a[0], a[1], a[2], a[3], a[4], a[5]};
}
}  // namespace

template <class Base, class Ilc>
CPrimitivePolishIlcOn<Base, Ilc>::CPrimitivePolishIlcOn(const char* typeName) {
  this->m_typeName = typeName;
  // What every entry fills, taken once when the primitive is loaded.
  m_ilcName.reserve(polish::k_maxIlcPathChars);
  this->m_ILCFile.reserve(polish::k_maxIlcPathChars);
}

template <class Base, class Ilc>
void CPrimitivePolishIlcOn<Base, Ilc>::reserveEntryStorage(Eigen::Index dofs) {
  Base::reserveEntryStorage(dofs);
  this->reserveRecord();
}

template <class Base, class Ilc>
CPrimitivePolishIlcOn<Base, Ilc>::~CPrimitivePolishIlcOn() {
  this->m_job.stop();
}

template <class Base, class Ilc>
QzvSt CPrimitivePolishIlcOn<Base, Ilc>::updateInputParams() {
  QzvSt st = Base::updateInputParams();
  if (st == QZV_OK) st = polish::readIlcInputs(this->m_inputParams, *this, nullptr, &m_ilcName);
  // The path is built from the name read just before, so the order of these steps matters.
  if (st == QZV_OK)
    st = polish::ilcFilePath(this->m_controller->getRobotData()->config_path, m_ilcName, "", &this->m_ILCFile);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

template <class Base, class Ilc>
QzvSt CPrimitivePolishIlcOn<Base, Ilc>::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = Base::enter(states, cmds);
  if (st == QZV_OK) st = this->configureILC(unifiedOf(*this));
  if (st != QZV_OK) return _QZV_ERROR(st);
  // A finished run leaves the flag true. Without this reset the next run would skip its analysis
  // and saving.
  m_saveRequested.store(false, std::memory_order_release);
  return QZV_OK;
}

template <class Base, class Ilc>
QzvSt CPrimitivePolishIlcOn<Base, Ilc>::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (this->m_enableILC && !this->ILCInitCheck()) return QZV_OK;  // the learned data are not in place yet: hold
  QzvSt st = CPrimitiveComposedMoveHybrid::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Samples are learned only while a plan is running; those taken after arrival are left out.
  if (this->m_reachedTarget || !this->plannerReady()) return QZV_OK;
  if ((st = this->updateILC(this->m_unifiedTask)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

template <class Base, class Ilc>
QzvSt CPrimitivePolishIlcOn<Base, Ilc>::checkReachTarget() {
  QzvSt st = Base::checkReachTarget();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!this->m_reachedTarget) return QZV_OK;
  if (!this->m_enableILC) {
    this->m_terminated = true;
    return QZV_OK;
  }
  // The first call after arrival analyses and saves, and returns without terminating. Later calls
  // find the flag set and terminate once ILCInitCheck() passes. If saving fails, the flag stays
  // false.
  if (!saveRequested()) {
    this->runAnalysis(axesOf(this->m_forceAxis));
    if ((st = this->saveILCFiles(this->m_unifiedTask)) != QZV_OK) return _QZV_ERROR(st);
    m_saveRequested.store(true, std::memory_order_release);
    return QZV_OK;
  }
  if (this->ILCInitCheck()) this->m_terminated = true;
  return QZV_OK;
}

// The member definitions are in this source file, so a new pair of base and ILC class needs its
// own instantiation line or it won't link.
template class CPrimitivePolishIlcOn<CPrimitivePolish, ILCImpedance>;
template class CPrimitivePolishIlcOn<CPrimitivePolishStiff, ILCBase>;

}  // namespace qzv

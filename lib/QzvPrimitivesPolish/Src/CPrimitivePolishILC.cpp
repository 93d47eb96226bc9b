#include "CPrimitivePolishILC.h"

#include "CPrimitiveComposedMove.h"
#include "CTaskCartForce.h"
#include "QzvPolishIlcCommon.h"

namespace qzv {

namespace {
CTaskCartForce* unifiedOf(PtCtrl& pt) { return dynamic_cast<CTaskCartForce*>(pt.getControlTask("UnifiedControl")); }
std::array<int, 6> axesOf(const CTaskUnifiedMotionForce::Vector6i& a) {
  return {a[0], a[1], a[2], a[3], a[4], a[5]};
}
}  // namespace

CPrimitivePolishILC::CPrimitivePolishILC() { m_typeName = "POLISHILC"; }

CPrimitivePolishILC::~CPrimitivePolishILC() { m_job.stop(); }

QzvSt CPrimitivePolishILC::updateInputParams() {
  std::string name;
  QzvSt st = CPrimitivePolish::updateInputParams();
  if (st == QZV_OK) st = polish::readIlcInputs(m_inputParams, *this, nullptr, &name);
  if (st == QZV_OK)
    st = polish::ilcFilePath(m_controller->getRobotData()->config_path + k_trajProtoPath, name, "", &m_ILCFile);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolishILC::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitivePolish::enter(states, cmds);
  if (st == QZV_OK) st = configureILC(unifiedOf(*this));
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_saveRequested.store(false, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitivePolishILC::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_enableILC && !ILCInitCheck()) return QZV_OK;  // the learned data are not in place yet: hold
  QzvSt st = CPrimitiveComposedMoveHybrid::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_reachedTarget || !plannerReady()) return QZV_OK;
  if ((st = updateILC(m_unifiedTask)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolishILC::checkReachTarget() {
  QzvSt st = CPrimitivePolish::checkReachTarget();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_reachedTarget) return QZV_OK;
  if (!m_enableILC) {
    m_terminated = true;
    return QZV_OK;
  }
  if (!saveRequested()) {
    runAnalysis(axesOf(m_forceAxis));
    if ((st = saveILCFiles(m_unifiedTask)) != QZV_OK) return _QZV_ERROR(st);
    m_saveRequested.store(true, std::memory_order_release);
    return QZV_OK;
  }
  if (ILCInitCheck()) m_terminated = true;
  return QZV_OK;
}

}  // namespace qzv

#include "CPrimitivePolishStifferILC.h"

#include "CPrimitiveComposedMove.h"
#include "QzvPolishIlcCommon.h"

namespace qzv {

CPrimitivePolishStifferILC::CPrimitivePolishStifferILC() {
  m_typeName = "POLISHSTIFFERILC";
  // What every entry fills, taken once when the primitive is loaded.
  for (std::string* text : {&m_ilcName, &m_ILCFile, &m_ILCFilePos, &m_ILCFileVel, &m_ILCFileAcc})
    text->reserve(polish::k_maxIlcPathChars);
}

CPrimitivePolishStifferILC::~CPrimitivePolishStifferILC() { m_job.stop(); }

void CPrimitivePolishStifferILC::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitivePolishStiffer::reserveEntryStorage(dofs);
  reserveRecord();
}

QzvSt CPrimitivePolishStifferILC::updateInputParams() {
  QzvSt st = CPrimitivePolishStiffer::updateInputParams();
  if (st == QZV_OK) st = polish::readIlcInputs(m_inputParams, *this, this, &m_ilcName);
  const std::string& config = m_controller->getRobotData()->config_path;
  if (st == QZV_OK) st = polish::ilcFilePath(config, m_ilcName, "_Pos", &m_ILCFilePos);
  if (st == QZV_OK) st = polish::ilcFilePath(config, m_ilcName, "_Vel", &m_ILCFileVel);
  if (st == QZV_OK) st = polish::ilcFilePath(config, m_ilcName, "_Acc", &m_ILCFileAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolishStifferILC::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitivePolishStiffer::enter(states, cmds);
  if (st == QZV_OK) st = configureILC(m_admitTask);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_saveRequested.store(false, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitivePolishStifferILC::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_enableILC && !ILCInitCheck()) return QZV_OK;  // the learned data are not in place yet: hold
  QzvSt st = CPrimitivePolishStiffer::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_reachedTarget || !plannerReady()) return QZV_OK;
  // With the path-tangent frame, only in a cycle whose frame exists.
  if (!m_tcpFCFrame && !m_frameThisCycle) return QZV_OK;
  if ((st = updateILC(m_admitTask)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolishStifferILC::checkReachTarget() {
  QzvSt st = CPrimitivePolishStiffer::checkReachTarget();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_reachedTarget) return QZV_OK;
  if (!m_enableILC) {
    m_terminated = true;
    return QZV_OK;
  }
  if (!saveRequested()) {
    runAnalysis({m_forceAxis[0], m_forceAxis[1], m_forceAxis[2], m_forceAxis[3], m_forceAxis[4], m_forceAxis[5]});
    if ((st = saveILCFiles(m_admitTask)) != QZV_OK) return _QZV_ERROR(st);
    m_saveRequested.store(true, std::memory_order_release);
    return QZV_OK;
  }
  if (ILCFilesSavedCheck()) m_terminated = true;
  return QZV_OK;
}

}  // namespace qzv

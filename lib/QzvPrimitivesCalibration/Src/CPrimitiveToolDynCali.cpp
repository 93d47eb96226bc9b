#include "CPrimitiveToolDynCali.h"

#include <filesystem>

#include "CPrimitiveToolDynCaliWithJntTrq.h"

namespace qzv {

CPrimitiveToolDynCali::CPrimitiveToolDynCali() { m_typeName = "TOOLDYNCALI"; }
CPrimitiveToolDynCali::~CPrimitiveToolDynCali() { m_job.retire(); }

QzvSt CPrimitiveToolDynCali::updateInputParams() {
  const QzvSt st = m_inputParams.getData("isToolInstalled", &m_isToolInstalled);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCali::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.rearm();
  m_targetReady.store(false);
  m_selectFailed.store(false);
  m_terminated = false;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  m_hasWristSensor = data != nullptr && data->force_sensor.enable;
  // Set before the job starts: it may choose at once.
  m_curPtName = "Hold";
  m_targetPtName = "Hold";
  st = m_job.enqueue(
      [this]() {
        const QzvSt r = caliPtDetermine();
        if (r != QZV_OK) m_selectFailed.store(true, std::memory_order_release);
        return r;
      },
      "caliPtDetermine", 20);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot queue the job [caliPtDetermine]");
  if ((st = transit("Hold", states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCali::caliPtDetermine() {
  std::error_code ec;
  const bool refs = std::filesystem::exists(toolCaliFileName(k_comJntTrqNoToolFile), ec) &&
                    std::filesystem::exists(toolCaliFileName(k_inerJntTrqNoToolFile), ec);
  if (m_isToolInstalled) {
    if (m_hasWristSensor) {
      m_targetPtName = "MACRO-ToolDynCaliWithWrench";
      m_targetReady.store(true, std::memory_order_release);
      return QZV_OK;
    }
    if (!refs) return _QZV_ERROR_UI(QZV_FAULT, "Please disassemble the tool and run tool calibration without tool First!");
  }
  auto* child = dynamic_cast<CPrimitiveToolDynCaliWithJntTrq*>(getPrimitive("MACRO-ToolDynCaliWithJntTrqDiff"));
  if (child == nullptr) return _QZV_ERROR(QZV_FAULT, "Can not find primitive MACRO-ToolDynCaliWithJntTrqDiff");
  const QzvSt st = child->setInputParamsData("isToolInstalled", &m_isToolInstalled);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_targetPtName = "MACRO-ToolDynCaliWithJntTrqDiff";
  m_targetReady.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCali::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_terminated) return QZV_OK;
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no current primitive", m_ptName);
  QzvSt st = QZV_OK;
  if (m_selectFailed.load(std::memory_order_acquire))
    return _QZV_ERROR(QZV_FAULT, "tool identification: no identification method could be chosen");
  if (m_targetReady.load(std::memory_order_acquire)) {
    if (m_targetPtName != m_curPtName) {
      if ((st = transit(m_targetPtName, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
      m_curPtName = m_targetPtName;
    }
  } else if (m_ptTime > k_selectTimeLimit) {
    return _QZV_ERROR(QZV_FAULT, "tool identification: the method was not chosen within {} s", k_selectTimeLimit);
  }
  if ((st = m_curPt->checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if (m_curPtName != "Hold" && m_curPt->m_terminated) m_terminated = true;
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

#include "CPrimitiveToolDynCali.h"

#include <filesystem>

#include "CPrimitiveToolDynCaliWithJntTrq.h"

namespace qzv {

namespace {
// Made when the library is loaded: the cycle compares and hands them on without building text.
const std::string k_holdChild = "Hold";
const std::string k_wrenchMacro = "MACRO-ToolDynCaliWithWrench";
const std::string k_diffMacro = "MACRO-ToolDynCaliWithJntTrqDiff";
}  // namespace

CPrimitiveToolDynCali::CPrimitiveToolDynCali() {
  m_typeName = "TOOLDYNCALI";
  m_curPtName.reserve(k_diffMacro.size());
}
CPrimitiveToolDynCali::~CPrimitiveToolDynCali() { m_job.retire(); }

QzvSt CPrimitiveToolDynCali::updateInputParams() {
  const QzvSt st = m_inputParams.getData("isToolInstalled", &m_isToolInstalled);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

const std::string& CPrimitiveToolDynCali::targetPtName() const {
  switch (choice()) {
    case 1: return k_wrenchMacro;
    case 2: return k_diffMacro;
    default: return k_holdChild;
  }
}

QzvSt CPrimitiveToolDynCali::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The choice of an earlier entry is abandoned, never waited for; it was made in a record of its own.
  m_job.abandon();
  m_hasSelection = false;
  m_terminated = false;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  PtJobSlots::Lease lease = m_selectionSlots.claim(PtJobSlots::k_maxSlots);
  if (!lease)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no free job slot: the {:d} jobs of earlier entries are still "
                      "queued or running", m_ptName, PtJobSlots::k_maxSlots);
  Selection& sel = m_selections[lease.index()];
  sel.toolInstalled = m_isToolInstalled;
  sel.wristSensor = data != nullptr && data->force_sensor.enable;
  sel.choice.store(0, std::memory_order_relaxed);
  m_selection = lease.index();
  m_hasSelection = true;
  m_curPtName = k_holdChild;
  st = m_job.enqueue(
      [this, lease = std::move(lease)]() {
        Selection& mine = m_selections[lease.index()];
        const QzvSt r = caliPtDetermine(mine);
        if (r != QZV_OK) mine.choice.store(-1, std::memory_order_release);
        return r;
      },
      "caliPtDetermine", 20);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot queue the job [caliPtDetermine]");
  if ((st = transit(k_holdChild, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCali::caliPtDetermine(Selection& sel) {
  std::error_code ec;
  const bool refs = std::filesystem::exists(toolCaliFileName(k_comJntTrqNoToolFile), ec) &&
                    std::filesystem::exists(toolCaliFileName(k_inerJntTrqNoToolFile), ec);
  if (sel.toolInstalled) {
    if (sel.wristSensor) {
      sel.choice.store(1, std::memory_order_release);
      return QZV_OK;
    }
    if (!refs) return _QZV_ERROR_UI(QZV_FAULT, "Please disassemble the tool and run tool calibration without tool First!");
  }
  // The child's input is set before the choice is published; jobs of this macro run one after another.
  auto* child = dynamic_cast<CPrimitiveToolDynCaliWithJntTrq*>(getPrimitive(k_diffMacro));
  if (child == nullptr) return _QZV_ERROR(QZV_FAULT, "Can not find primitive MACRO-ToolDynCaliWithJntTrqDiff");
  const bool installed = sel.toolInstalled;
  const QzvSt st = child->setInputParamsData("isToolInstalled", &installed);
  if (st != QZV_OK) return _QZV_ERROR(st);
  sel.choice.store(2, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCali::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_terminated) return QZV_OK;
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no current primitive", m_ptName);
  QzvSt st = QZV_OK;
  if (selectFailed()) return _QZV_ERROR(QZV_FAULT, "tool identification: no identification method could be chosen");
  if (targetReady()) {
    const std::string& target = targetPtName();
    if (m_curPtName != target) {
      if ((st = transit(target, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
      m_curPtName = target;
    }
  } else if (m_ptTime > k_selectTimeLimit) {
    return _QZV_ERROR(QZV_FAULT, "tool identification: the method was not chosen within {} s", k_selectTimeLimit);
  }
  if ((st = m_curPt->checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if (m_curPtName != k_holdChild && m_curPt->m_terminated) m_terminated = true;
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

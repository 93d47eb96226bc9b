/*
 * Holds where a root plan starts and how it resumes after a pause. A start path that is set or
 * reset here is only stored, and enter() later resolves it to a node. pause() saves the active
 * node's path as that start path, so the next enter() continues at the same node instead of
 * beginning a new loop. preprocessInfo() loads the trajectories, returns the plan to its default
 * start and raises m_prepared last.
 */
#include "CPrimitiveRootPlan.h"
#include "QzvCyclicReporter.h"

namespace qzv {

CPrimitiveRootPlan::CPrimitiveRootPlan() {
  // Start-node requests and pauses run on the cycle: their texts fit the storage made here.
  m_startPtPath.reserve(k_pathReserve);
  m_pausedPtPath.reserve(k_pathReserve);
  m_pauseTime.reserve(k_pathReserve);
  m_pauseCounter.reserve(k_pathReserve);
}

QzvSt CPrimitiveRootPlan::setStartPtPath(std::string_view path) {
  if (m_nodeName != k_rootNodeName) return _QZV_ERROR(QZV_FAULT, "This function only works in root plan.");
  m_startPtPath.assign(path);
  return QZV_OK;
}

QzvSt CPrimitiveRootPlan::getStartPtPath(std::string& path) const {
  if (m_nodeName != k_rootNodeName) return _QZV_ERROR(QZV_FAULT, "This function only works in root plan.");
  path = m_startPtPath;
  return QZV_OK;
}

QzvSt CPrimitiveRootPlan::resetStartPtPath() {
  if (m_nodeName != k_rootNodeName) return _QZV_ERROR(QZV_FAULT, "This function only works in root plan.");
  m_startPtPath = k_defaultStartNodePtPath;
  return QZV_OK;
}

QzvSt CPrimitiveRootPlan::getPausedPtPath(std::string& path) const {
  path = m_pausedPtPath;
  return QZV_OK;
}

QzvSt CPrimitiveRootPlan::pause() {
  m_pausedPtPath.clear();
  m_pauseTime.clear();
  m_pauseCounter.clear();
  // The path, time and counter texts were emptied just before, which keeps their reserved storage,
  // so they describe this pause alone.
  QzvSt st = getActivePtPath(m_pausedPtPath, m_pauseTime, m_pauseCounter);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_paused = true;
  if ((st = setStartPtPath(m_pausedPtPath)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveRootPlan::preprocessInfo() {
  _QZV_INFO("Loading trajectory!!");
  // Lowered before loading and raised only after rearm(), so a failed load leaves the plan
  // unprepared. The release store makes the loaded data visible to a thread that acquires the
  // flag.
  m_prepared.store(false, std::memory_order_release);
  if (preloadTraj() != QZV_OK) return _QZV_ERROR_UI(QZV_FAULT, "failed to load trajectory in plan {}", getPlanName());
  const QzvSt st = rearm();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_prepared.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveRootPlan::rearm() {
  const QzvSt st = resetStartPtPath();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_pausedPtPath.clear();
  m_paused = false;
  return QZV_OK;
}

QzvSt CPrimitiveRootPlan::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  // Resuming enters only the active node: the loop counter, the variables and the base class
  // enter() are left alone, so the interrupted loop goes on.
  if (m_paused) {
    if (configureStartNodeTrace(m_startPtPath) != QZV_OK) {
      return _QZV_ERROR_UI(QZV_FAULT, "Failed to find the start node. Please reassign the plan.");
    }
    if ((st = configureStartNodeToActiveNode()) != QZV_OK) return _QZV_ERROR(st);
    CPrimitiveBase* activePt = getActivePt();
    if (activePt == nullptr) _QzvAssertHandler("activePt != nullptr", __FILE__, __func__, __LINE__);
    {
      const CyclicReporterScope reporter(activePt);  // limited apart from other nodes' reports
      if ((st = activePt->enter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    }
    m_paused = false;
    m_pausedPtPath.clear();
    // The system marks a paused plan terminated to get it off the cycle; left set, the mark would
    // end the resumed plan at once.
    m_terminated = false;
    return QZV_OK;
  }
  (void)resetCounter();  // always QZV_OK
  m_loopCounter += 1;
  if ((st = reloadVariables()) != QZV_OK) return _QZV_ERROR(st);
  if (configureStartNodeTrace(m_startPtPath) != QZV_OK) {
    return _QZV_ERROR_UI(QZV_FAULT, "Failed to find the start node. Please reassign the plan.");
  }
  if ((st = CPrimitivePlan::enter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

/*
 * Owns a primitive's control tasks and installs them in the controller. initCtrl creates the tasks
 * and remembers mode and dithering; resetCtrl later makes them the controller's active set,
 * replacing the previous one. The controller is not owned here and refers to these tasks by
 * pointer, so the destructor takes them out of it before deleting them.
 */
#include "PtCtrl.h"

namespace qzv {

PtCtrl::~PtCtrl() {
  // Tasks still active in the controller would be left dangling there: the
  // controller must then stop running them before they are freed. (The
  // controller outlives the primitives it serves.)
  if (m_controller != nullptr) {
    // Clearing drops the whole active set, so it is done only if one of these tasks is in it;
    // destroying an idle primitive must not stop the tasks of the one now running.
    bool active = false;
    for (const CTaskBase* t : m_controller->activeTasks()) {
      for (const CTaskBase* own : m_tasks) active = active || (t == own);
    }
    if (active && m_controller->clearAllActiveTasks() != QZV_OK) {
      _QZV_ERROR(QZV_FAULT, "cannot take the tasks of a destroyed primitive out of the controller");
    }
  }
  for (CTaskBase*& t : m_tasks) {
    delete t;
    t = nullptr;
  }
}

QzvSt PtCtrl::initCtrl(const std::vector<QzvTaskParams>& tasks, const Eigen::VectorXd& ditherAmplitude,
                       const Eigen::VectorXd& ditherFrequency, QzvCtrlModeCmd mode,
                       CMultiTaskController* controller) {
  if (controller == nullptr) return _QZV_ERROR(QZV_FAULT, "controller pointer is NULL");
  m_controller = controller;
  m_ctrlMode = mode;
  QzvSt st = QZV_OK;
  for (const QzvTaskParams& params : tasks) {
    CTaskBase* created = nullptr;
    st = controller->createTask(params, &created);
    std::unique_ptr<CTaskBase> task(created);  // an unconfigured task is freed here on failure
    if (st != QZV_OK || !task) return _QZV_ERROR(st != QZV_OK ? st : QZV_FAULT);
    // From here on the destructor frees the task, also when the next call fails and initCtrl
    // returns early.
    m_tasks.push_back(task.release());
    if ((st = m_tasks.back()->enablePartialClosedLoopTrqMode(
             mode == QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  m_ditheringSineAmplitude = ditherAmplitude;
  m_ditheringSineFrequency = ditherFrequency;
  return QZV_OK;
}

QzvSt PtCtrl::resetCtrl() {
  // A primitive without tasks leaves the controller as it is, including its active tasks,
  // dithering and mode.
  if (m_tasks.empty()) return QZV_OK;
  if (m_controller == nullptr) return _QZV_ERROR(QZV_FAULT, "controller pointer is NULL");
  const QzvRobotData* robot = m_controller->getRobotData();
  // Without robot data n is 0, so a non-empty dithering vector is refused; on a seven-joint arm
  // both vectors must have seven entries.
  const Eigen::Index n = robot ? robot->dof : 0;
  // Checked before anything changes, so a refused configuration leaves the
  // controller as the previous primitive set it.
  if (m_ditheringSineAmplitude.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "dithering sine amplitude size {:d} is not equal to arm dofs",
                      m_ditheringSineAmplitude.size());
  }
  if (m_ditheringSineFrequency.size() != n) {
    return _QZV_ERROR(QZV_FAULT, "dithering sine frequency size {:d} is not equal to arm dofs",
                      m_ditheringSineFrequency.size());
  }
  QzvSt st = m_controller->clearAllActiveTasks();
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (CTaskBase* t : m_tasks) {
    if ((st = m_controller->addActiveTask(t)) != QZV_OK) return _QZV_ERROR(st);
  }
  m_controller->m_dithering.m_amplitude = m_ditheringSineAmplitude;
  m_controller->m_dithering.m_frequency = m_ditheringSineFrequency;
  m_controller->m_dithering.m_time = 0.0;
  if ((st = m_controller->setCtrlModeAll(m_ctrlMode)) != QZV_OK) return _QZV_ERROR(st);
  QzvDynamicsBase* dyn = m_controller->getDynamics();
  if (dyn == nullptr) return _QZV_ERROR(QZV_FAULT, "robot model is not initialized yet");
  // The dynamics model is given the same mode that was just set on the controller; change one and
  // the other must follow.
  if ((st = dyn->updateReflectedMotorInertia(m_ctrlMode)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

CTaskBase* PtCtrl::getControlTask(std::string_view name) const {
  for (CTaskBase* t : m_tasks) {
    if (t != nullptr && t->name() == name) return t;
  }
  return nullptr;
}

}  // namespace qzv

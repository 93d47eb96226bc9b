// The task factory and the workspace lookup of the multi-task controller. The
// task classes are found through the registration table, so this unit includes
// none of them.
#include "CMultiTaskController.h"

namespace qzv {

QzvSt CMultiTaskController::createTask(const QzvTaskParams& params, CTaskBase** task) const {
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  const int type = static_cast<int>(params.type);
  if (type < 0 || type >= CTaskRegistry::k_typeCount)
    return _QZV_ERROR(QZV_FAULT, "cannot find the task type {:d}: no such task type", type);
  const TaskCreatorFn make = CTaskRegistry::creator(type);
  if (make == nullptr) {
    if (CTaskRegistry::isInteractionType(type))
      return _QZV_ERROR(QZV_FAULT, "task type {:s} is not available: the interaction tasks are not registered",
                        _EnumName(QzvTaskTypeName, params.type));
    return _QZV_ERROR(QZV_FAULT, "cannot find the task type {:s}", _EnumName(QzvTaskTypeName, params.type));
  }
  std::unique_ptr<CTaskBase> made(make());
  if (!made) return _QZV_ERROR(QZV_FAULT, "cannot create a task of type {:s}", _EnumName(QzvTaskTypeName, params.type));
  // A task whose initialisation fails is released here: the caller gets nothing to free.
  if (made->init(&params, getDynamics()) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the task");
  *task = made.release();
  return QZV_OK;
}

QzvSt CMultiTaskController::createTask(const QzvTaskParams& params, std::unique_ptr<CTaskBase>* task) const {
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  CTaskBase* raw = nullptr;
  const QzvSt st = createTask(params, &raw);
  task->reset(raw);
  return st;
}

const CartWorkSpace* CMultiTaskController::getWorkspaceInfo() const {
  for (const CTaskBase* t : m_activeTasks) {
    if (!t->m_active || t->m_taskParams.name != "CartConstraint") continue;
    const WorkspaceLookupFn lookup = CTaskRegistry::workspaceLookup();
    const CartWorkSpace* ws = lookup ? lookup(*t) : nullptr;
    if (ws == nullptr) _QZV_ERROR(QZV_FAULT, "cannot convert to Cartesian constraint task");
    return ws;
  }
  return nullptr;
}

}  // namespace qzv

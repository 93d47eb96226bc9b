/*
 * Maps task type numbers to creator functions through a fixed table indexed by type, and holds one
 * workspace lookup function. Registration fills the table, and lookups return null for an empty
 * slot or an out-of-range number, so callers must check the result.
 */
#include "CTaskRegistry.h"

#include <array>

namespace qzv {
namespace {

// Constant-initialised, so registrations from other units' static
// initialisation find the table ready whatever the order of initialisation.
std::array<TaskCreatorFn, CTaskRegistry::k_typeCount> g_creators{};
WorkspaceLookupFn g_workspaceLookup = nullptr;

bool hasNoClass(int type) {
  return type == static_cast<int>(QzvTaskType::TASK_UNKNOWN) || type == static_cast<int>(QzvTaskType::TASK_CART_FORCE);
}

}  // namespace

QzvSt CTaskRegistry::registerTaskType(QzvTaskType type, TaskCreatorFn creator) {
  const int t = static_cast<int>(type);
  if (t < 0 || t >= k_typeCount) return _QZV_ERROR(QZV_FAULT, "task type {:d} is out of range", t);
  if (hasNoClass(t) || creator == nullptr)
    return _QZV_ERROR(QZV_FAULT, "task type {:s} cannot have a task class", _EnumName(QzvTaskTypeName, type));
  TaskCreatorFn& slot = g_creators[static_cast<std::size_t>(t)];
  // Registering the same creator twice is harmless; a different one is refused, so the first
  // registration stays in force.
  if (slot != nullptr && slot != creator)
    return _QZV_ERROR(QZV_FAULT, "task type {:s} already has a task class", _EnumName(QzvTaskTypeName, type));
  slot = creator;
  return QZV_OK;
}

TaskCreatorFn CTaskRegistry::creator(int type) {
  if (type < 0 || type >= k_typeCount) return nullptr;
  return g_creators[static_cast<std::size_t>(type)];
}

// Relies on the enumerators' order: a type placed between TASK_JNTADMIT and TASK_COPADMIT counts
// as an interaction type automatically.
bool CTaskRegistry::isInteractionType(int type) {
  return type == static_cast<int>(QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING) ||
         (type >= static_cast<int>(QzvTaskType::TASK_JNTADMIT) && type <= static_cast<int>(QzvTaskType::TASK_COPADMIT));
}

void CTaskRegistry::registerWorkspaceLookup(WorkspaceLookupFn lookup) { g_workspaceLookup = lookup; }

WorkspaceLookupFn CTaskRegistry::workspaceLookup() { return g_workspaceLookup; }

}  // namespace qzv

#pragma once
// Registration table of the task factory: one creator per task type. Each task
// class registers itself from its own source file (QZV_REGISTER_TASK_TYPE), and
// task families built outside this library register their creators the same
// way or at start-up, so the factory never includes the task classes.
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

class CTaskBase;
class CartWorkSpace;

using TaskCreatorFn = CTaskBase* (*)();
/// The workspace of a task that is a Cartesian constraint task, or null for any other class.
using WorkspaceLookupFn = const CartWorkSpace* (*)(const CTaskBase& task);

template <class T>
CTaskBase* makeTask() {
  return new T();
}

class CTaskRegistry {
public:
  static constexpr int k_typeCount = static_cast<int>(QzvTaskTypeName.size());

  /// Registers the creator of a task type. Refuses a type outside the table, the
  /// types without a class (TASK_UNKNOWN, TASK_CART_FORCE), a null creator and a
  /// second, different creator for a type; registering the same creator again is accepted.
  static QzvSt registerTaskType(QzvTaskType type, TaskCreatorFn creator);
  /// The creator of a type value, or null when none is registered or the value is out of range.
  static TaskCreatorFn creator(int type);
  /// True for the interaction-task types that another library provides.
  static bool isInteractionType(int type);

  /// Registers the workspace lookup of the Cartesian constraint task class.
  static void registerWorkspaceLookup(WorkspaceLookupFn lookup);
  static WorkspaceLookupFn workspaceLookup();
};

}  // namespace qzv

#define QZV_TASK_REG_CONCAT2(a, b) a##b
#define QZV_TASK_REG_CONCAT(a, b) QZV_TASK_REG_CONCAT2(a, b)
/// Registers CLASS as the task class of ::qzv::QzvTaskType::TYPE at static initialisation.
#define QZV_REGISTER_TASK_TYPE(TYPE, CLASS)                                                        \
  namespace {                                                                                      \
  [[maybe_unused]] const bool QZV_TASK_REG_CONCAT(qzvTaskRegistered_, __LINE__) =                \
      ::qzv::CTaskRegistry::registerTaskType(::qzv::QzvTaskType::TYPE, &::qzv::makeTask<CLASS>) == \
      QZV_OK;                                                                                      \
  }

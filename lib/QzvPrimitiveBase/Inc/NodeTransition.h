#pragma once
// One edge of a plan graph at run time: leaves its start node for its end node
// when its trigger condition holds, running its parameter operations and then
// its assignments on the way. Built from a NodeTransitConfig, which it refers
// to and which must outlive it.
#include <memory>
#include <vector>

#include "ParamOperation.h"
#include "ParamPool.h"
#include "PlanParams.h"
#include "QzvObjPool.h"
#include "TriggerCondition.h"

namespace qzv {

class NodeTransition {
public:
  NodeTransition() = default;
  ~NodeTransition();
  NodeTransition(const NodeTransition&) = delete;
  NodeTransition& operator=(const NodeTransition&) = delete;

  /// Full set-up of a plan transition: condition, operations and assignments
  /// bound to the pools. A failure leaves the transition unusable (no condition).
  [[nodiscard]] QzvSt init(const NodeTransitConfig* cfg, const QzvObjPool& objPool, ParamPool* pool);
  /// An unconditional transition: accepts only the NO_CHECK condition type.
  [[nodiscard]] QzvSt init(const NodeTransitConfig* cfg);
  /// Operations in order, then assignments in order; the first failure ends the call.
  [[nodiscard]] QzvSt execute();

  const NodeTransitConfig* config() const { return m_config; }
  TCBase* condition() const { return m_condition.get(); }
  std::size_t operationCount() const { return m_operations.size(); }
  std::size_t assignmentCount() const { return m_assignments.size(); }

private:
  void clearOperations();

  const NodeTransitConfig* m_config = nullptr;
  std::unique_ptr<TCBase> m_condition;
  std::vector<ParamOperationBase*> m_operations;  // owned
  std::vector<ParamAssignment> m_assignments;
};

}  // namespace qzv

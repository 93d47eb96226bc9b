#pragma once
// Primitives that steer a plan instead of moving the arm:
//  - End ("END") ends the current pass through the plan at once;
//  - Fault ("FAULT") stops the plan with the operator message of its input "errorMessage";
//  - GoTo ("GOTO") jumps to the node named by its input "nodeName".
// None creates control tasks.
#include "CPrimitiveBase.h"
#include "NodeTransition.h"
#include "PlanParams.h"

namespace qzv {

class CPrimitiveEnd : public CPrimitiveBase {
public:
  CPrimitiveEnd();
  /// Terminated at once, time 0; the controller keeps the previous primitive's tasks and mode.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
};

class CPrimitiveFault : public CPrimitiveBase {
public:
  CPrimitiveFault();
  /// Always fails; a non-empty "errorMessage" is shown to the operator.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// A fault node never terminates.
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
};

class CPrimitiveGoTo : public CPrimitiveBase {
public:
  CPrimitiveGoTo();
  ~CPrimitiveGoTo() override = default;
  /// Makes the node's only transition (unconditional) once.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  /// Points the node's only transition at the node named by "nodeName".
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Node names up to this length are taken at entry without allocating.
  static constexpr std::size_t k_nodeNameRoom = 128;

  NodeTransitConfig m_transitConfig;
  NodeTransition m_transition;
};

}  // namespace qzv

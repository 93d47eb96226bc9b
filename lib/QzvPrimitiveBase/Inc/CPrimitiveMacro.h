#pragma once
// A primitive made of child primitives that runs one child at a time under its
// own name. Children are created once by init from the child configurations of
// the macro's own configuration; the derived class decides with transit which
// child runs and when the macro terminates. A macro activates no control tasks
// of its own (its children do).
#include <memory>
#include <string>
#include <vector>

#include "CPrimitiveBase.h"

namespace qzv {

class CPrimitiveMacro : public CPrimitiveBase {
public:
  CPrimitiveMacro() = default;
  ~CPrimitiveMacro() override = default;

  /// CPrimitiveBase::init, then one child per child configuration, in order.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  /// Forwards to the current child unless the macro is terminated.
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// The current child's exit (when there is one), then the macro's own.
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Does nothing: entering a macro keeps the controller's tasks, dithering and mode.
  QzvSt resetCtrl() override;

  /// Creates, connects and initialises one child from its configuration.
  [[nodiscard]] QzvSt addPrimitive(const PtConfigParams& childCfg);
  /// The first child with that primitive name, or null.
  CPrimitiveBase* getPrimitive(const std::string& name) const;
  /// Exits the current child (whatever its outcome) and enters the named one.
  virtual QzvSt transit(const std::string& name, const QzvStateSet& states, QzvCmdSet* cmds);

  CPrimitiveBase* getCurrentPrimitive() const { return m_curPt; }
  const std::vector<std::unique_ptr<CPrimitiveBase>>& getPrimitives() const { return m_primitives; }

protected:
  CPrimitiveBase* m_curPt = nullptr;
  std::vector<std::unique_ptr<CPrimitiveBase>> m_primitives;
};

}  // namespace qzv

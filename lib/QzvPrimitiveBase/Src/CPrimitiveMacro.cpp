/*
 * Groups child primitives under one primitive and runs one of them at a time. init builds the
 * children from the configuration, transit exits the current child and enters the named one, and
 * execute and exit forward to the current child. The children share the macro's controller, LED
 * controller and parameter pool, and m_curPt is a non-owning pointer into m_primitives. The pool
 * must be set before init when there are children, and a first transit must come before execute.
 */
#include "CPrimitiveMacro.h"

#include "PrimitiveFactory.h"
#include "QzvCyclicReporter.h"

namespace qzv {

QzvSt CPrimitiveMacro::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (const PtConfigParams& child : cfg.m_subPtConfigs) {
    if ((st = addPrimitive(child)) != QZV_OK) {
      m_initialized = false;  // a macro missing a child must not run
      return _QZV_ERROR(st);
    }
  }
  return QZV_OK;
}

// The base init has to run first, as it supplies the controller and the LED controller checked
// here.
QzvSt CPrimitiveMacro::addPrimitive(const PtConfigParams& childCfg) {
  if (m_controller == nullptr) return _QZV_ERROR(QZV_FAULT, "controller is not initialized yet");
  if (m_ledController == nullptr) return _QZV_ERROR(QZV_FAULT, "LED controller is not initialized yet");
  // Names must be unique, because transit finds its target by name and getPrimitive returns the
  // first match.
  if (getPrimitive(childCfg.m_name) != nullptr) {
    return _QZV_ERROR(QZV_FAULT, "primitive name {:s} already existed. please rename the primitive", childCfg.m_name);
  }
  if (m_paramPool == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "parameter pool of macro [{:s}] is not set; cannot add primitive {:s}", m_ptName,
                      childCfg.m_name);
  }
  std::unique_ptr<CPrimitiveBase> child = PrimitiveFactory::getInstance().createPrimitive(childCfg.m_name);
  if (!child) return _QZV_ERROR(QZV_FAULT, "cannot create primitive name {:s}", childCfg.m_name);
  // The child gets the pool before its init, so the pool is already there for whatever init sets
  // up.
  child->setParamPool(m_paramPool);
  const QzvSt st = child->init(childCfg, m_controller, m_ledController);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Ownership passes to the list only after a successful init; a child that fails is destroyed on
  // return.
  m_primitives.push_back(std::move(child));
  return QZV_OK;
}

CPrimitiveBase* CPrimitiveMacro::getPrimitive(const std::string& name) const {
  for (const auto& p : m_primitives) {
    if (p->getPtName() == name) return p.get();
  }
  return nullptr;
}

QzvSt CPrimitiveMacro::transit(const std::string& name, const QzvStateSet& states, QzvCmdSet* cmds) {
  CPrimitiveBase* prev = m_curPt;
  if (prev != nullptr) {
    // The switch goes ahead whatever the old child's exit reports (it reports itself).
    // Each child's reports are limited apart from the other children's.
    const CyclicReporterScope reporter(prev);
    if (prev->exit(states, cmds) != QZV_OK) _QZV_WARNING("primitive {:s} failed to exit", prev->getPtName());
  }
  CPrimitiveBase* next = getPrimitive(name);
  if (next == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find primitive {:s}", name);
  if (prev != nullptr) {
    _QZV_INFO("[PT_TRANSITION] - from primitive {:s} [{:s}] to {:s} [{:s}] \n", prev->getPtName(),
              prev->getTypeName(), next->getPtName(), next->getTypeName());
  } else {
    _QZV_INFO("[PT_TRANSITION] - from primitive NULL to {:s} [{:s}] \n", next->getPtName(), next->getTypeName());
  }
  // Set before enter, so a child whose entry fails is still the current one and is the one exit
  // will leave.
  m_curPt = next;
  // The scale is handed over before enter, so the child's entry already works with the macro's
  // present value.
  next->handVelocityScale(velocityScale());
  const CyclicReporterScope reporter(next);
  const QzvSt st = next->enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMacro::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A terminated macro stops driving its child, and this also avoids the error below when no child
  // was chosen.
  if (m_terminated) return QZV_OK;
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "did not initialize current primitive");
  // Repeated in each cycle, so a change of the macro's scale reaches a child that is already
  // running.
  m_curPt->handVelocityScale(velocityScale());
  const CyclicReporterScope reporter(m_curPt);
  const QzvSt st = m_curPt->execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMacro::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A macro left before it switched to any child has no child to exit.
  if (m_curPt != nullptr) {
    const CyclicReporterScope reporter(m_curPt);
    const QzvSt st = m_curPt->exit(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // The macro leaves after its child, so its own outputs are published once the child has
  // finished.
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The base enter calls this, and for a macro it does nothing: the control tasks are left to the
// children, which reset theirs when transit enters them.
QzvSt CPrimitiveMacro::resetCtrl() { return QZV_OK; }

}  // namespace qzv

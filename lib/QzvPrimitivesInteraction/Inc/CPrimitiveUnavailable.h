#pragma once
// Registered primitives whose behaviour this system does not provide (the
// streamed development-kit control, interactive moves, jogging, recovery,
// collision reaction, the sandbox moves, MPC path following, semantic
// planning). They are created and initialised like every primitive, so
// specifications and plan nodes that name them load; entering one refuses with
// an operator error and QZV_FAULT, so the cycle faults instead of running
// tasks with whatever goals they still hold. A refused entry leaves nothing to
// execute: execute fails the same way.
#include "CPrimitiveBase.h"
#include "QzvPtSets.h"
#include "QzvStatus.h"

namespace qzv {

/// Reports to the operator that the primitive is not available; QZV_FAULT.
QzvSt refuseUnavailablePrimitive(const CPrimitiveBase& pt);

template <class Base>
class CPrimitiveUnavailable : public Base {
public:
  QzvSt enter(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) override { return refuseUnavailablePrimitive(*this); }
  QzvSt execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) override {
    return refuseUnavailablePrimitive(*this);
  }
};

}  // namespace qzv

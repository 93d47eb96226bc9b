#pragma once
// Holds the tool orientation of the entry ("OriControl", a CTaskOri) while the
// position is left to the other tasks of the configuration; reports the entry
// orientation at the current position. execute allocates nothing.
#include "CPrimitiveBase.h"
#include "QzvFrame.h"

namespace qzv {

class CPrimitivePosAdmit : public CPrimitiveBase {
public:
  CPrimitivePosAdmit();
  ~CPrimitivePosAdmit() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;

  QzvFrame m_entryPose;
};

}  // namespace qzv

#pragma once
// PolishStiffer: polishes along a trajectory file under the motion/force
// admittance task "PosOriControl". The path starts at the entry pose (the
// file's first waypoint is replaced by it; with "trajTranslation" the rest is
// shifted to keep its shape relative to the start), can run backwards
// ("reverseTrajectory"), and the admittance frame either follows the tool
// ("tcpFCFrame", axes from "forceAxis") or is built every cycle from the path
// tangent, pressing along the side normal ("normalDir"). "ffRatio" is the
// task's feed-forward ratio. Preparation job, approach step and termination
// are Polish's.
#include "CPrimitivePolish.h"
#include "CTaskMotionForceAdmit.h"

namespace qzv {

class CPrimitivePolishStiffer : public CPrimitivePolish {
public:
  CPrimitivePolishStiffer();
  ~CPrimitivePolishStiffer() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureRoute(EntryRecord& rec) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkReachTarget() override;

  CTaskMotionForceAdmit* m_admitTask = nullptr;
  std::int32_t m_normalDir = 0;
  bool m_reverseTrajectory = false;
  bool m_tcpFCFrame = false;
  bool m_trajTranslation = false;
  double m_ffRatio = 0.0;
  /// True in a cycle whose path frame could be built (or the tool frame is used).
  bool m_frameThisCycle = false;

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  void resetAdmitTask();
  QzvFrame m_flangeGoalWork;
};

}  // namespace qzv

#pragma once
// PolishStiff: Polish with the unified task's goal-wrench feed-forward ratio
// lowered to 0.3 and an optional contact-angle mode ("contactAngCtrlEnable"):
// the whole path is turned so that its first orientation is the entry
// orientation (Wi := Wi Rc with Rc = W0^T S), while the force-control frame
// keeps the taught orientation (rotation Rc^T relative to the tool).
#include "CPrimitivePolish.h"

namespace qzv {

class CPrimitivePolishStiff : public CPrimitivePolish {
public:
  static constexpr double k_goalWrenchRatio = 0.3;

  CPrimitivePolishStiff();
  ~CPrimitivePolishStiff() override;

  QzvSt updateInputParams() override;
  QzvSt configureRoute(EntryRecord& rec) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateControlUnified(const QzvStateSet& states, QzvCmdSet* cmds, CTaskUnifiedMotionForce* task,
                             bool flange) override;

  bool m_contactAngCtrlEnable = false;
  Eigen::Matrix3d m_contactRot = Eigen::Matrix3d::Identity();

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  void adoptRoute(PatternRoute& route) override;
};

}  // namespace qzv

#pragma once
// ComposedMoveHybrid: a composed path whose segments also carry a wrench; the
// unified motion/force task tracks the path on the motion axes and the
// planner's rate-limited wrench on the force axes ("forceAxis").
#include "CPrimitiveComposedMove.h"
#include "CTaskUnifiedMotionForce.h"

namespace qzv {

class CPrimitiveComposedMoveHybrid : public CPrimitiveComposedMove {
public:
  CPrimitiveComposedMoveHybrid();
  ~CPrimitiveComposedMoveHybrid() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt parseConstraints(std::istream& in, double* vel, double* acc, ZoneLevel* zone, Vector6d* wrench) override;
  virtual QzvSt updateControlUnified(const QzvStateSet& states, QzvCmdSet* cmds, CTaskUnifiedMotionForce* task,
                                     bool flange);

  double m_maxForceVel = 0.0;
  double m_maxForceAcc = 0.0;
  CTaskUnifiedMotionForce::Vector6i m_forceAxis = CTaskUnifiedMotionForce::Vector6i::Zero();
  double m_frictionViscousCoeff = 0.0;
  CTaskUnifiedMotionForce* m_unifiedTask = nullptr;
  Vector6d m_goalWrench = Vector6d::Zero();

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  QzvSt preparePlanner(const EntryRecord& rec) override;
};

}  // namespace qzv

#pragma once
// One interaction task of the controller's task family on the interaction rig's
// arm, at rest, with its goal on the control point's current pose: the start of
// the force, stiffness, centre-of-pressure and learning task tests.
#include <memory>

#include <gtest/gtest.h>

#include "InteractionTestRig.h"

namespace qzv::test {

template <class T>
struct TaskAtRest {
  /// The task of type T made from p (whatever type p names), its first task
  /// dynamics computed and its goal pose set to the current pose.
  explicit TaskAtRest(QzvTaskParams p = forceParams(T().type()), RigOptions o = RigOptions{}) : rig(o) {
    p.type = T().type();
    task = rig.make<T>(p);
    EXPECT_EQ(task->computeTaskDynamics(rig.s, rig.obv, nullptr), QZV_OK);
    task->setGoalPose(rig.linkPose(*task));
  }
  /// Both cycle steps of the task at the rig's state.
  QzvSt cycle() { return rig.cycle(*task); }

  InteractionRig rig;
  std::unique_ptr<T> task;
};

}  // namespace qzv::test

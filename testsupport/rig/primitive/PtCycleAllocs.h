#pragma once
// Allocation count of a primitive's control cycle in the primitive tests: the
// primitive's execute and termination check on the simulated arm, each of which
// must succeed, with the allocations they make on this thread counted. Called
// under ASSERT_NO_FATAL_FAILURE, so that a failed step ends the test.
#include <gtest/gtest.h>

#include <cstddef>

#include "CPrimitiveBase.h"
#include "QzvAllocCounter.h"

namespace qzv::pttest {

/// execute + checkTermination of `pt` on the rig `sim` (its `states` and `cmds`; both calls must return QZV_OK);
/// what they allocate is added to `*allocs`.
template <class Sim>
void countedExecute(Sim& sim, CPrimitiveBase& pt, std::size_t* allocs) {
  test::AllocCounter count;
  ASSERT_EQ(pt.execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt.checkTermination(sim.states, &sim.cmds), QZV_OK);
  *allocs += count.count();
}

}  // namespace qzv::pttest

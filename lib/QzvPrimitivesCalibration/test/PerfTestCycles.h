#pragma once
// Checks shared by the performance-test primitives' tests: inputs their entry
// refuses, and the allocation count of their steady cycles.
#include <gtest/gtest.h>

#include <cstddef>

#include "PerfTestRig.h"
#include "PtCycleAllocs.h"

namespace qzv::perftest {

// Adds to *n the heap allocations of `cycles` cycles of the primitive's own
// work (execute and the termination check); the model update (when withModel)
// and the plant's step run between them uncounted. Run under
// ASSERT_NO_FATAL_FAILURE.
inline void countCycleAllocations(PerfSim& sim, CPrimitiveBase& pt, int cycles, std::size_t* n,
                                  bool withModel = true) {
  for (int k = 0; k < cycles; ++k) {
    if (withModel) {
      ASSERT_EQ(sim.updateModel(), QZV_OK);
    }
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, pt, n));
    ASSERT_EQ(sim.step(), QZV_OK);
  }
}

// Each case's inputs (`in`, said by `why`) make the entry of a fresh primitive
// of type Pt, built from config, fail; setInputs(pt, in) hands them over.
template <typename Pt, typename Case, std::size_t N, typename SetInputs>
void expectEntryRefused(const PtConfigParams& config, const Case (&cases)[N], SetInputs setInputs) {
  for (const auto& c : cases) {
    PerfSim sim;
    auto pt = sim.make<Pt>(config);
    setInputs(*pt, c.in);
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.why;
  }
}

}  // namespace qzv::perftest

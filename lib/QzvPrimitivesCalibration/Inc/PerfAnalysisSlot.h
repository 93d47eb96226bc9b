#pragma once
// The hand-over of a performance test's recordings to its analysis job.
//
// A test records each run into one of two pairs of recordings (a step response
// and a command tracking), made at load. At the end of the recording the slot
// is given that pair and the run's settings, and its job analyses the pair and
// writes the performance test record; the cycle touches the pair no more, and
// reads the results once the job has finished. An entry never waits for the job
// of an earlier run: while that job still holds the pair, the new run records
// into the other one. There is one slot, so the record file is written by one
// job at a time: a hand-over waits (a later cycle) while the job of an earlier
// run still holds the slot.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "CmdTrackingCrossCorrelation.h"
#include "StepResponse.h"

namespace qzv {

struct PerfAnalysisSlot {
  explicit PerfAnalysisSlot(std::size_t fileChars) { fileName.reserve(fileChars); }

  // The recordings the job analyses (one of the test's two pairs).
  StepResponse* step = nullptr;
  CmdTrackingCrossCorrelation* tracking = nullptr;
  // What a run hands over, and what its job gives back.
  std::int32_t testType = 0;
  std::uint32_t dof = 0;
  bool append = false;
  double settlingTimeThreshold = 0.0, overshootThreshold = 0.0;
  std::string fileName;  // in: the record to append to; out: the record written (room made at load)
  bool passed = true;    // out
  std::uint64_t run = 0;
  std::atomic<bool> busy{false};                  // a queued or running job holds the slot
  std::atomic<std::uint64_t> done{0}, failed{0};  // the last run analysed, or whose analysis failed
};

/// Carried by the analysis job: frees its slot when the pool is done with the job, run or dropped.
class PerfSlotHold {
public:
  explicit PerfSlotHold(PerfAnalysisSlot* slot) noexcept : m_slot(slot) {}
  PerfSlotHold(PerfSlotHold&& o) noexcept : m_slot(o.m_slot) { o.m_slot = nullptr; }
  PerfSlotHold(const PerfSlotHold&) = delete;
  PerfSlotHold& operator=(const PerfSlotHold&) = delete;
  PerfSlotHold& operator=(PerfSlotHold&&) = delete;
  ~PerfSlotHold() {
    if (m_slot != nullptr) m_slot->busy.store(false, std::memory_order_release);
  }
  PerfAnalysisSlot& slot() const { return *m_slot; }

private:
  PerfAnalysisSlot* m_slot;
};

}  // namespace qzv

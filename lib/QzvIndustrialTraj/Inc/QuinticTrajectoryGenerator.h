#pragma once
// Piecewise quintic trajectory through timed samples, built in a background job
// (its own through initialize, or one of its owner's through build).
#include <atomic>
#include <memory>
#include <vector>

#include "QuinticSplineCurve.h"
#include "QzvBackgroundJob.h"
#include "QzvSplineDefs.h"

namespace qzv {

class QuinticTrajectoryGenerator {
public:
  QuinticTrajectoryGenerator() = default;
  virtual ~QuinticTrajectoryGenerator() { m_job.retire(); }

  // Copies the samples and queues the curve building; returns at once. Not while the
  // building job of an earlier call may still run (it fills the curves).
  QzvSt initialize(const std::vector<QzvTrajectoryState>& states);
  // Copies the samples and builds the curves on the calling thread (an owner's
  // own background job); not while a job queued by initialize may run.
  QzvSt build(const std::vector<QzvTrajectoryState>& states);
  // Until the next build or initialize, isReady and failed read false; the
  // curves stay where they are (nothing is freed), for a control cycle that
  // is about to have them rebuilt. Not while a building job runs.
  void invalidate() {
    m_ready.store(false, std::memory_order_release);
    m_failed.store(false, std::memory_order_release);
  }
  // Builds the curves (the background job).
  QzvSt createTrajectory();
  QzvSt getState(double t, QzvTrajectoryState* state) const;
  QuinticSplineCurve* locateCurve(double t) const;

  // True once the last building job failed; cleared by initialize.
  bool failed() const { return m_failed.load(std::memory_order_acquire); }
  // True once the curves are built and may be sampled.
  bool isReady() const { return m_ready.load(std::memory_order_acquire); }

  std::vector<QzvTrajectoryState> m_states;
  std::vector<std::unique_ptr<QuinticSplineCurve>> m_curves;
  double m_duration = 0.0;

private:
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_failed{false};
  BackgroundJobGuard m_job;
};

}  // namespace qzv

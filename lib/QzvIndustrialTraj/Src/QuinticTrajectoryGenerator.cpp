/*
 * Joins a list of timed states into a chain of quintic curves and samples the chain at a given
 * time. The curves are built either by a queued job (initialize) or on the calling thread (build),
 * both through createTrajectory. m_ready publishes the result: getState refuses until it is set,
 * and m_failed records a failed build.
 */
#include "QuinticTrajectoryGenerator.h"

namespace qzv {

QzvSt QuinticTrajectoryGenerator::initialize(const std::vector<QzvTrajectoryState>& states) {
  if (states.size() < 2) return _QZV_ERROR(QZV_FAULT, "at least provide 2 states to generate a trajectory");
  m_ready.store(false, std::memory_order_release);
  m_failed.store(false, std::memory_order_release);
  m_states = states;
  m_curves.clear();
  // The states are stored and the old curves cleared before queuing, since the job reads the
  // former and appends to the latter.
  return m_job.enqueue([this]() { return createTrajectory(); }, "QuinticTrajectoryGenerator-createTrajectory", 20);
}

QzvSt QuinticTrajectoryGenerator::build(const std::vector<QzvTrajectoryState>& states) {
  if (states.size() < 2) return _QZV_ERROR(QZV_FAULT, "at least provide 2 states to generate a trajectory");
  invalidate();
  m_states = states;
  m_curves.clear();
  const QzvSt st = createTrajectory();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt QuinticTrajectoryGenerator::createTrajectory() {
  for (std::size_t i = 0; i + 1 < m_states.size(); ++i) {
    auto curve = std::make_unique<QuinticSplineCurve>();
    // Neighbouring curves share a state, so N states give N - 1 curves that meet in position.
    if (curve->init(m_states[i], m_states[i + 1]) != QZV_OK) {
      m_ready.store(false, std::memory_order_release);
      m_failed.store(true, std::memory_order_release);
      return _QZV_ERROR(QZV_FAULT, "QuinticTrajectoryGenerator failed to generate a trajectory");
    }
    m_curves.push_back(std::move(curve));
  }
  m_duration = m_states.back().time - m_states.front().time;
  // Stored last with release order, so that a getState which sees true also sees the finished
  // curves and duration.
  m_ready.store(true, std::memory_order_release);
  return QZV_OK;
}

QuinticSplineCurve* QuinticTrajectoryGenerator::locateCurve(double t) const {
  if (m_curves.empty()) return nullptr;
  if (t < m_curves.front()->m_startTime) return m_curves.front().get();
  QuinticSplineCurve* found = m_curves.front().get();
  // Picks the last curve starting at or before t, relying on init having refused decreasing times.
  // For states at 0, 1 and 3, t = 1 gives the second curve, and t = 5 also does, which then holds
  // its end.
  for (const auto& c : m_curves) {
    if (c->m_startTime > t) break;
    found = c.get();
  }
  return found;
}

QzvSt QuinticTrajectoryGenerator::getState(double t, QzvTrajectoryState* state) const {
  if (!state) return _QZV_ERROR(QZV_FAULT, "QzvTrajectoryState is not initialized");
  // m_ready is tested first so that m_curves is not read while it is false.
  if (m_ready.load(std::memory_order_acquire) && !m_curves.empty()) {
    locateCurve(t)->sample(t, state);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "failed to get state with specified time:{:f}", t);
}

}  // namespace qzv

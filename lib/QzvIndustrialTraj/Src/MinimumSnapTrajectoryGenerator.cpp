/*
 * Plans smooth trajectories through waypoints, samples them by time and can replace the running
 * plan without a jump. Two curve sets alternate: evaluate reads the active one, while update
 * builds a new plan in the other, starting from the state the active plan has at the switch time.
 * evaluate changes over once that time has passed. The sets own their curves through raw pointers,
 * so whoever empties or replaces a set must delete them.
 */
#include "MinimumSnapTrajectoryGenerator.h"

namespace qzv {

namespace {
constexpr std::size_t k_minWayPtSize = 2;
constexpr unsigned int k_snapOrder = 7;
}  // namespace

MinimumSnapTrajectoryGenerator::~MinimumSnapTrajectoryGenerator() { removePolynomials(); }

void MinimumSnapTrajectoryGenerator::removePolynomials() {
  for (CurveSet& set : m_curveSets) {
    for (PolynomialSplineCurve* c : set) delete c;
    set.clear();
  }
}

MinimumSnapTrajectoryGenerator& MinimumSnapTrajectoryGenerator::reset() {
  removePolynomials();
  m_activeIndex = m_fillIndex = 0;
  m_switchTime = 0.0;
  m_switchPending = false;
  m_initialized.store(false, std::memory_order_release);
  return *this;
}

// Relies on curves sorted by start time and returns the last one that has started by t. A time
// before the plan gives the first curve, a time past its end the last, and a boundary belongs to
// the later segment.
PolynomialSplineCurve* MinimumSnapTrajectoryGenerator::locateCurve(const CurveSet& set, double t) const {
  if (!isInitialized() || set.empty()) return nullptr;
  if (t < set.front()->m_startTime) return set.front();
  PolynomialSplineCurve* found = set.front();
  for (PolynomialSplineCurve* c : set) {
    if (c->m_startTime > t) break;
    found = c;
  }
  return found;
}

QzvSt MinimumSnapTrajectoryGenerator::initializeCurve(CurveSet* curveSet) {
  _QZV_ASSERT(curveSet != nullptr, "no curve set to build");
  // Built aside first: a failure leaves the set and the end time as they were.
  CurveSet built;
  // Curves are placed on the absolute time axis from m_switchTime, which must be set before the
  // call. A switch at 2 with durations 0.5 and 1.5 gives starts at 2 and 2.5 and an end time of 4.
  double start = m_switchTime;
  const Eigen::Index rows = k_snapOrder + 1;
  for (Eigen::Index i = 0; i < m_durations.size(); ++i) {
    auto* c = new PolynomialSplineCurve();
    // Stored before init, so the cleanup on failure deletes this curve as well.
    built.push_back(c);
    if (c->init(m_coeffs.block(i * rows, 0, rows, m_coeffs.cols()), start, m_durations(i)) != QZV_OK) {
      for (PolynomialSplineCurve* b : built) delete b;
      return _QZV_ERROR(QZV_FAULT, "cannot build spline segment {}", i);
    }
    start += m_durations(i);
  }
  for (PolynomialSplineCurve* c : *curveSet) delete c;
  // built now holds the pointers just deleted and is dropped without being read again.
  curveSet->swap(built);
  m_endTime = start;
  return QZV_OK;
}

QzvSt MinimumSnapTrajectoryGenerator::initialize(const std::vector<Eigen::VectorXd>& waypoints, double totalTime) {
  // Whatever happens below, the old plan is gone: a failed call leaves no curves.
  m_initialized.store(false, std::memory_order_release);
  removePolynomials();
  // Both indexes point to the same set, so the first plan is active at once and needs no switch.
  m_activeIndex = m_fillIndex = 0;
  m_switchTime = 0.0;
  m_switchPending = false;
  if (waypoints.size() < k_minWayPtSize)
    return _QZV_ERROR(QZV_FAULT, "At least {} waypoints should be provided", k_minWayPtSize);
  m_numSegments = static_cast<int>(waypoints.size()) - 1;
  m_dim = static_cast<unsigned int>(waypoints.front().size());
  if (m_dim == 0) return _QZV_ERROR(QZV_FAULT, "invalid dimension provided");
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(m_dim);
  const QzvSt st = m_solver.solve(waypoints, zero, zero, zero, zero, zero, zero, totalTime, k_snapOrder);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_solver.getSolution(&m_coeffs, &m_durations);
  if (initializeCurve(&m_curveSets[static_cast<std::size_t>(m_fillIndex)]) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // Set last with release order, so a thread that sees true through an acquire load also sees the
  // finished curves.
  m_initialized.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt MinimumSnapTrajectoryGenerator::locateAndSample(double t, QzvTrajectoryState* state) {
  if (!state) return _QZV_ERROR(QZV_FAULT, "QzvTrajectoryState is not initialized");
  PolynomialSplineCurve* c = locateCurve(m_curveSets[static_cast<std::size_t>(m_activeIndex)], t);
  if (!c) return _QZV_ERROR(QZV_FAULT, "failed to get state with specified time:{:f}", t);
  c->sample(t, state);
  return QZV_OK;
}

QzvSt MinimumSnapTrajectoryGenerator::evaluate(double t, QzvTrajectoryState* state) {
  // At the switch time itself the old plan is still sampled; the new one takes over just after it.
  if (m_switchPending && t > m_switchTime + 1e-9) {
    // Active and fill index are equal again after this, which update relies on to pick the idle
    // set.
    m_activeIndex = 1 - m_activeIndex;
    m_switchPending = false;
  }
  const QzvSt st = locateAndSample(t, state);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_lastEvaluatedTime = t;
  return QZV_OK;
}

QzvSt MinimumSnapTrajectoryGenerator::update(const std::vector<Eigen::VectorXd>& waypoints, double totalTime,
                                             double delay) {
  if (waypoints.empty()) return _QZV_ERROR(QZV_FAULT, "path is empty");
  const double previousSwitch = m_switchTime;
  // With the last sample at 1.0 and a delay of 0.2 the new plan starts at 1.2. initializeCurve
  // reads this value later.
  m_switchTime = m_lastEvaluatedTime + delay;
  QzvTrajectoryState s;
  QzvSt st = locateAndSample(m_switchTime, &s);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::vector<Eigen::VectorXd> path = waypoints;
  // The given first waypoint is replaced by the sampled position. Together with the sampled
  // velocity, acceleration and jerk this joins the plans smoothly, and the zero end values bring
  // the new one to rest.
  path.front() = s.position;
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(s.position.size());
  st = m_solver.solve(path, s.velocity, zero, s.acceleration, zero, s.jerk, zero, totalTime, k_snapOrder);
  if (st != QZV_OK) {
    // A pending plan still starts at its own switch time.
    if (m_switchPending) m_switchTime = previousSwitch;
    return _QZV_ERROR(st);
  }
  m_solver.getSolution(&m_coeffs, &m_durations);
  // Without a pending switch the fill set is the active one: build the other.
  // With one, the pending set is replaced and the active set left alone.
  const int previousFill = m_fillIndex;
  if (!m_switchPending) m_fillIndex = 1 - m_fillIndex;
  if (initializeCurve(&m_curveSets[static_cast<std::size_t>(m_fillIndex)]) != QZV_OK) {
    // Nothing changed: the running plan, and a pending one, go on as before.
    m_fillIndex = previousFill;
    if (m_switchPending) m_switchTime = previousSwitch;
    return _QZV_ERROR(QZV_FAULT);
  }
  m_switchPending = true;
  return QZV_OK;
}

}  // namespace qzv

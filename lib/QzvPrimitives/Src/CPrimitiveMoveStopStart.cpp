/*
 * Follows a waypoint trajectory that a digital input can interrupt at one chosen waypoint. Besides
 * the full trajectory, two legs are built that end and begin at that waypoint, either directly or
 * in a job slot that the cycle swaps in. During execute, a set input switches from the full
 * trajectory to the first leg while both still coincide. Once the input is clear and the stop pose
 * is reached, checkTermination starts the second leg. A latch allows one such stop per entry.
 */
#include "CPrimitiveMoveStopStart.h"

namespace qzv {

namespace {
constexpr std::int32_t k_digitalInputs = 16;
}  // namespace

CPrimitiveMoveStopStart::CPrimitiveMoveStopStart() { m_typeName = "MOVESTOPSTART"; }

// Ends the job before the leg slots it writes to are destroyed.
CPrimitiveMoveStopStart::~CPrimitiveMoveStopStart() { m_job.stop(); }

// The input number is checked here because execute uses it as an array index. The stop index has
// to wait for buildLegs, where the number of waypoints is known.
QzvSt CPrimitiveMoveStopStart::updateInputParams() {
  QzvSt st = CPrimitiveMove::updateInputParams();
  if (st == QZV_OK) st = readInput(m_inputParams, "stopIndex", &m_stopIndex);
  if (st == QZV_OK) st = readInput(m_inputParams, "GPIOIndex", &m_gpioIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The index selects one of the digital inputs of the sensor record.
  if (m_gpioIndex < 0 || m_gpioIndex >= k_digitalInputs)
    return _QZV_ERROR(QZV_FAULT, "GPIOIndex {:d} is not one of the {:d} digital inputs", m_gpioIndex, k_digitalInputs);
  return QZV_OK;
}

QzvSt CPrimitiveMoveStopStart::preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Withdrawn first, so execute cannot sample the legs of an earlier entry while new ones are
  // prepared.
  m_legsComplete.store(false, std::memory_order_release);
  const QzvSt st = CPrimitiveMove::preProcessTrajectoryGeneratorState(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Splits the waypoints at stopIndex, which belongs to both legs: of five waypoints with index 2,
// the legs get 0, 1, 2 and 2, 3, 4. The index must lie strictly inside, so each leg has at least
// two points and fewer than three waypoints always fail. The outputs are set only after both legs
// are complete; a failure during the build leaves them null.
QzvSt CPrimitiveMoveStopStart::buildLegs(const std::vector<QzvFrame>& waypoints, std::int32_t stopIndex,
                                          double blendDeviation, double linVel, double linAcc, double angVel, double angAcc,
                                          std::unique_ptr<SimpleCartesianTrajectoryWrapper>* first,
                                          std::unique_ptr<SimpleCartesianTrajectoryWrapper>* second) const {
  const auto n = static_cast<std::int32_t>(waypoints.size());
  if (!(stopIndex > 0 && stopIndex < n - 1))
    return _QZV_ERROR(QZV_FAULT, "Stop index out of bounds of the number of waypoints.");
  const auto cut = waypoints.begin() + stopIndex;
  const std::vector<QzvFrame> one(waypoints.begin(), cut + 1), two(cut, waypoints.end());
  first->reset();  // not sampled since entry
  second->reset();
  auto a = std::make_unique<SimpleCartesianTrajectoryWrapper>();
  auto b = std::make_unique<SimpleCartesianTrajectoryWrapper>();
  QzvSt st = a->initialize(one, blendDeviation, linVel, linAcc, angVel, angAcc);
  if (st == QZV_OK) st = b->initialize(two, blendDeviation, linVel, linAcc, angVel, angAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!a->isTrajectoryGenerated() || !b->isTrajectoryGenerated())
    return _QZV_ERROR(QZV_FAULT, "the legs of the stop were not completed");
  *first = std::move(a);
  *second = std::move(b);
  return QZV_OK;
}

QzvSt CPrimitiveMoveStopStart::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_currentTime = 0.0;
  m_restartTime = 0.0;
  m_inputSet = m_stopLatched = m_stopping = m_restarted = false;
  QzvSt st = CPrimitiveMove::configureTrajGenerator(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Uses the waypoints and limits as the base class call above leaves them, so this cannot move
  // ahead of it.
  if ((st = buildLegs(m_waypointsWrd, m_stopIndex, m_blendDeviation, m_maxLinVel, m_maxLinAcc, m_maxAngVel, m_maxAngAcc, &m_firstLeg,
                      &m_secondLeg)) != QZV_OK)
    return _QZV_ERROR(st);
  m_firstLegDuration = m_firstLeg->m_duration;
  m_secondLegDuration = m_secondLeg->m_duration;
  // Set after legs and durations are in place, since execute samples them once it sees this flag.
  m_legsComplete.store(true, std::memory_order_release);
  return QZV_OK;
}

// The job reads this copy, so a later change of the input parameter does not reach a running
// build.
void CPrimitiveMoveStopStart::fillSlotExtras(std::size_t index) { m_legSlots[index].stopIndex = m_stopIndex; }

// Takes waypoints and limits from the base class's slot of the same index, so legs and full
// trajectory rest on the same data.
QzvSt CPrimitiveMoveStopStart::buildSlotExtras(std::size_t index) {
  LegSlot& legs = m_legSlots[index];
  const JobSlot& slot = jobSlot(index);
  const QzvSt st = buildLegs(slot.waypointsWrd, legs.stopIndex, slot.blendDeviation, slot.maxLinVel, slot.maxLinAcc, slot.maxAngVel,
                             slot.maxAngAcc, &legs.first, &legs.second);
  if (st != QZV_OK) return _QZV_ERROR(st);
  legs.firstDuration = legs.first->m_duration;
  legs.secondDuration = legs.second->m_duration;
  return QZV_OK;
}

// Swapping hands the old legs to the slot, where the next buildLegs releases them. The stop state
// is reset along with them, and the flag comes last.
void CPrimitiveMoveStopStart::takeSlotExtras(std::size_t index) {
  LegSlot& legs = m_legSlots[index];
  m_firstLeg.swap(legs.first);
  m_secondLeg.swap(legs.second);
  m_firstLegDuration = legs.firstDuration;
  m_secondLegDuration = legs.secondDuration;
  m_currentTime = 0.0;
  m_restartTime = 0.0;
  m_inputSet = m_stopLatched = m_stopping = m_restarted = false;
  m_legsComplete.store(true, std::memory_order_release);
}

QzvSt CPrimitiveMoveStopStart::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  takeSlot();
  if (!m_trajComplete.load(std::memory_order_acquire) || !legsComplete()) return QZV_OK;
  SimpleCartesianTrajectoryWrapper* full = m_traj.get();
  m_trajDuration = full->m_duration;
  m_inputSet = states.m_sensorData != nullptr &&
               states.m_sensorData->digital_inputs[static_cast<std::size_t>(m_gpioIndex)] != 0;
  const double t = m_ptTime;
  m_currentTime = t;
  if (!(m_trajDuration > k_ptDurationEps) || !(m_firstLegDuration > k_ptDurationEps)) return QZV_OK;
  QzvSt st = QZV_OK;
  // A stop is accepted only while the first leg is still running and only once per entry.
  if (m_inputSet && !m_stopLatched && t < m_trajDuration && t < m_firstLegDuration) {
    st = full->solvePose(t, m_fullPose);
    if (st == QZV_OK) st = m_firstLeg->solvePose(t, m_legPose);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Both paths are sampled at the same time t. As the first leg slows down for its end, it falls
    // behind the full trajectory; beyond the threshold, switching would make the goal jump, so the
    // input is then ignored.
    if ((m_fullPose.m_pos - m_legPose.m_pos).norm() < k_trajectoryPointDistance) m_stopping = m_stopLatched = true;
  }
  if (m_restarted) {
    // The second leg runs on its own clock: restarted at 7.5, it is sampled at 0.5 when t is 8.0.
    st = m_secondLeg->solvePose(t - m_restartTime, m_desiredPose);
  } else if (m_stopping) {
    st = m_firstLeg->solvePose(t, m_desiredPose);
  } else {
    st = full->solvePose(t, m_desiredPose);
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = commandDesiredPose(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveStopStart::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Looks at the input as execute last read it; while it stays set, the arm waits at the stop
  // waypoint.
  if (m_stopping && !m_inputSet && legsComplete()) {
    CTaskPosOri* task = posOriTask();
    if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
    if (static_cast<std::size_t>(m_stopIndex) >= m_waypointsWrd.size()) return _QZV_ERROR(QZV_FAULT, "no stop waypoint");
    // The waypoint is converted to a flange pose because reachedPose is asked about the flange.
    m_flangeGoal = m_waypointsWrd[static_cast<std::size_t>(m_stopIndex)] * m_flangeTransform;
    if (task->reachedPose(m_flangeGoal)) {
      m_restarted = true;
      // Only m_stopping is cleared. m_stopLatched stays set, so a new input signal does not stop
      // the second leg.
      m_stopping = false;
      m_restartTime = m_currentTime;
    }
  }
  const QzvSt st = CPrimitiveMoveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

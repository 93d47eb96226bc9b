#include "CPrimitiveMoveStopStart.h"

namespace qzv {

namespace {
constexpr std::int32_t k_digitalInputs = 16;
}  // namespace

CPrimitiveMoveStopStart::CPrimitiveMoveStopStart() { m_typeName = "MOVESTOPSTART"; }

CPrimitiveMoveStopStart::~CPrimitiveMoveStopStart() { m_job.stop(); }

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
  m_legsComplete.store(false, std::memory_order_release);
  const QzvSt st = CPrimitiveMove::preProcessTrajectoryGeneratorState(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveStopStart::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_currentTime = 0.0;
  m_restartTime = 0.0;
  m_inputSet = m_stopLatched = m_stopping = m_restarted = false;
  QzvSt st = CPrimitiveMove::configureTrajGenerator(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const auto n = static_cast<std::int32_t>(m_waypointsWrd.size());
  if (!(m_stopIndex > 0 && m_stopIndex < n - 1))
    return _QZV_ERROR(QZV_FAULT, "Stop index out of bounds of the number of waypoints.");
  const auto cut = m_waypointsWrd.begin() + m_stopIndex;
  const std::vector<QzvFrame> first(m_waypointsWrd.begin(), cut + 1), second(cut, m_waypointsWrd.end());
  auto a = std::make_unique<SimpleCartesianTrajectoryWrapper>();
  auto b = std::make_unique<SimpleCartesianTrajectoryWrapper>();
  st = a->initialize(first, m_blendDeviation, m_maxLinVel, m_maxLinAcc, m_maxAngVel, m_maxAngAcc);
  if (st == QZV_OK) st = b->initialize(second, m_blendDeviation, m_maxLinVel, m_maxLinAcc, m_maxAngVel, m_maxAngAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!a->isTrajectoryGenerated() || !b->isTrajectoryGenerated())
    return _QZV_ERROR(QZV_FAULT, "the legs of the stop were not completed");
  m_firstLegDuration = a->m_duration;
  m_secondLegDuration = b->m_duration;
  m_firstLeg = std::move(a);
  m_secondLeg = std::move(b);
  m_legsComplete.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveMoveStopStart::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_trajComplete.load(std::memory_order_acquire) || !legsComplete()) return QZV_OK;
  SimpleCartesianTrajectoryWrapper* full = m_traj.get();
  m_trajDuration = full->m_duration;
  m_inputSet = states.m_sensorData != nullptr &&
               states.m_sensorData->digital_inputs[static_cast<std::size_t>(m_gpioIndex)] != 0;
  const double t = m_ptTime;
  m_currentTime = t;
  if (!(m_trajDuration > k_ptDurationEps) || !(m_firstLegDuration > k_ptDurationEps)) return QZV_OK;
  QzvSt st = QZV_OK;
  if (m_inputSet && !m_stopLatched && t < m_trajDuration && t < m_firstLegDuration) {
    st = full->solvePose(t, m_fullPose);
    if (st == QZV_OK) st = m_firstLeg->solvePose(t, m_legPose);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if ((m_fullPose.m_pos - m_legPose.m_pos).norm() < k_trajectoryPointDistance) m_stopping = m_stopLatched = true;
  }
  if (m_restarted) {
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
  if (m_stopping && !m_inputSet && legsComplete()) {
    CTaskPosOri* task = posOriTask();
    if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
    if (static_cast<std::size_t>(m_stopIndex) >= m_waypointsWrd.size()) return _QZV_ERROR(QZV_FAULT, "no stop waypoint");
    m_flangeGoal = m_waypointsWrd[static_cast<std::size_t>(m_stopIndex)] * m_flangeTransform;
    if (task->reachedPose(m_flangeGoal)) {
      m_restarted = true;
      m_stopping = false;
      m_restartTime = m_currentTime;
    }
  }
  const QzvSt st = CPrimitiveMoveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

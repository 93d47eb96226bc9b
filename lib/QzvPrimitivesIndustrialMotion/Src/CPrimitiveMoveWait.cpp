#include "CPrimitiveMoveWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "ComposedOnlineTrajectoryPlanner.h"

namespace qzv {

namespace {
constexpr int k_maxDiPort = 15;
void sleepTick() { std::this_thread::sleep_for(std::chrono::microseconds(1000)); }
}  // namespace

CPrimitiveMoveWait::CPrimitiveMoveWait() {
  m_typeName = "MOVEWAIT";
  m_filterEnabled = true;
}

CPrimitiveMoveWait::~CPrimitiveMoveWait() {
  m_terminate.store(true, std::memory_order_release);
  m_job.stop();
}

QzvSt CPrimitiveMoveWait::getZoneRadius(const std::vector<std::string>& words) {
  m_zoneLevels.resize(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const QzvSt st = parseZoneLevelProto(words[i], &m_zoneLevels[i]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  m_zones = m_zoneLevels;
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::updateInputParams() {
  QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const ParamSet& in = m_inputParams;
  st = readInput(in, "equalRadius", &m_equalRadius);
  if (st == QZV_OK) st = readInput(in, "maxVel", &m_maxVel);
  if (st == QZV_OK) st = readInput(in, "maxAcc", &m_maxAcc);
  if (st == QZV_OK) st = readInput(in, "maxJerk", &m_maxPathJerk);
  if (st == QZV_OK) st = readInput(in, "maxCornerAcc", &m_maxCornerAcc);
  if (st == QZV_OK) st = readInput(in, "maxCornerJerk", &m_maxCornerJerk);
  if (st == QZV_OK) st = readInput(in, "zoneRadius", &m_zoneWords);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = getZoneRadius(m_zoneWords)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "ioModule", &m_ioModule)) != QZV_OK) return _QZV_ERROR(st);
  if (m_ioModule == k_systemIO) {
    m_inputPrefix = k_sysInputPrefix;
  } else if (m_ioModule == k_modbusIO) {
    m_inputPrefix = k_modbusInputPrefix;
  } else {
    return _QZV_ERROR(QZV_FAULT, "Invalid IO module type: {}", m_ioModule);
  }
  std::vector<bool> enable;
  st = readInput(in, "diPort", &m_diPorts);
  if (st == QZV_OK) st = readInput(in, "diValue", &m_diValues);
  if (st == QZV_OK) st = readInput(in, "enableWait", &enable);
  if (st == QZV_OK) st = readInput(in, "waitTime", &m_waitTimes);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_enableWait = enable;
  if ((st = checkSizeConsistency()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::checkSizeConsistency() {
  const std::size_t n = m_maxVel.size();
  const char* message = nullptr;
  if (n != m_waypointCoords.size() || n != m_maxAcc.size()) {
    message = "velocity and acceleration size should match the size of waypoints";
  } else if (n != m_zoneLevels.size()) {
    message = "zone radius size should match the size of waypoints";
  } else if (n != m_diPorts.size() || n != m_diValues.size()) {
    message = "DI size should match the size of waypoints - 1";
  } else if (n != m_enableWait.size()) {
    message = "enableWait size should match the size of waypoints - 1";
  }
  if (message != nullptr) return _QZV_ERROR_UI(QZV_FAULT, "{}", message);
  for (std::size_t i = 0; i < n; ++i) {
    if (m_diPorts[i] < 0 || m_diPorts[i] > k_maxDiPort)
      return _QZV_ERROR_UI(QZV_FAULT, "DI[{}] value:{} is not valid", i, m_diPorts[i]);
    // The adder reads the wait time of every waypoint at which it waits.
    if (i + 1 < n && m_enableWait[i] && i >= m_waitTimes.size())
      return _QZV_ERROR_UI(QZV_FAULT, "waitTime has no entry for waypoint {}", i + 1);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveCartesianMoveBase::configureWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::setupTpParams() {
  m_terminate.store(true, std::memory_order_release);
  m_job.stop();  // the adder of a previous entry ends before its planner goes
  m_planner.reset();
  auto planner = std::make_unique<ComposedOnlineTrajectoryPlanner>();
  QzvSt st = planner->reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  planner->equalRadius = m_equalRadius;
  if ((st = planner->setKinematicConstraints(m_maxPathJerk, m_maxCornerAcc, m_maxCornerJerk)) != QZV_OK)
    return _QZV_ERROR(st);
  m_planner = std::move(planner);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  startPathAtEntryPose();
  QzvSt st = setupTpParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_timeoutIndex.store(0);
  m_terminate.store(false);
  m_allSegmentsAdded.store(false);
  m_segmentsAdded.store(0);
  for (int i = 0; i < 3; ++i) m_cmdPos[static_cast<std::size_t>(i)].store(m_startPose.m_pos[i]);
  configureMaxTcpVel(isManualState(states.m_systemState));
  st = startJob([this, states]() { return waypointAdder(states); }, "CPrimitiveMoveWait-waypointAdder", 18);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::gateThreshold(double segmentLength, ZoneLevel zone, double* threshold) {
  const auto it = ZoneData.find(zone);
  if (it == ZoneData.end()) return _QZV_ERROR(QZV_FAULT, "invalid zone level:{}", static_cast<int>(zone));
  *threshold = std::min(0.5 * segmentLength, it->second.posZone * 0.001) + 0.06;
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::waypointAdder(QzvStateSet states) {
  auto* planner = dynamic_cast<ComposedOnlineTrajectoryPlanner*>(m_planner.get());
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  const std::vector<QzvFrame>& P = m_waypointPoses;
  const std::size_t W = P.size() - 1;
  long restTicks = 0;
  for (std::size_t j = 0; j < W;) {
    if (m_terminate.load(std::memory_order_acquire) || m_job.cancelled()) break;
    _QZV_INFO("add line:{}", j);
    if ((m_lastEndPos - P[j + 1].m_pos).norm() < 0.001) {
      _QZV_INFO("too close, skip current waypoint");
      ++j;
      continue;
    }
    m_lastEndPos = P[j + 1].m_pos;
    (void)planner->addLine(P[j].m_pos, P[j + 1].m_pos, Eigen::Quaterniond(P[j].m_rot),
                           Eigen::Quaterniond(P[j + 1].m_rot), m_maxVel[j], m_maxAcc[j], m_zoneLevels[j],
                           Vector6d::Zero());
    m_segmentsAdded.fetch_add(1);
    if (!(j + 1 < W && m_enableWait[j])) {
      ++j;
      sleepTick();
      continue;
    }
    const long limit = static_cast<long>(m_waitTimes[j] / 0.001);
    double threshold = 0.0;
    QzvSt st = gateThreshold((P[j + 1].m_pos - P[j].m_pos).norm(), m_zoneLevels[j], &threshold);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const std::string name = m_inputPrefix + std::to_string(m_diPorts[j]);
    bool open = false;
    while (!open) {
      if (states.m_gpioStates == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
      bool input = false;
      if ((st = states.m_gpioStates->getData(name, &input)) != QZV_OK) return _QZV_ERROR(st);
      const bool match = static_cast<int>(input) == m_diValues[j];
      const double d = planner->getWindowEndDistance();
      if (planner->isLookAheadFinished() && d < threshold + 0.1) {
        if (match) {
          _QZV_INFO("directly read short segment");
          open = true;
        }
      } else if (d < threshold && match) {
        open = true;
      }
      if (open) break;
      if (m_terminate.load(std::memory_order_acquire) || m_job.cancelled()) {
        _QZV_INFO("terminate waypointAdder");
        break;
      }
      const Eigen::Vector3d cmd(m_cmdPos[0].load(), m_cmdPos[1].load(), m_cmdPos[2].load());
      if ((cmd - P[j + 1].m_pos).norm() < 1e-9) {
        if (restTicks++ > limit) {
          m_terminate.store(true, std::memory_order_release);
          m_timeoutIndex.store(static_cast<int>(j + 1));
          _QZV_WARNING_UI("Timeout at waypoint {}", j + 1);
        }
      }
      sleepTick();
    }
    if (!open) break;
    ++j;
    sleepTick();
  }
  if (m_timeoutIndex.load() == 0 && !m_terminate.load() && !m_job.cancelled()) m_allSegmentsAdded.store(true);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveMoveMicroLine::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (plannerReady()) {
    for (int i = 0; i < 3; ++i) m_cmdPos[static_cast<std::size_t>(i)].store(m_samplePos[i], std::memory_order_relaxed);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_allSegmentsAdded.load(std::memory_order_acquire)) {
    const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  const QzvSt st = CPrimitiveMoveMicroLine::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveMoveMicroLine::updateStateParams(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int timeout = m_timeoutIndex.load();
  if ((st = setStateData("timeoutIndex", &timeout)) != QZV_OK) return _QZV_ERROR(st);
  const int index = m_planner ? m_planner->currentSegmentId : 0;
  if ((st = setStateData("waypointIndex", &index)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_terminate.store(true, std::memory_order_release);
  QzvSt st = CPrimitiveCartesianMoveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_planner) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  m_planner->requestStop();
  return QZV_OK;
}

}  // namespace qzv

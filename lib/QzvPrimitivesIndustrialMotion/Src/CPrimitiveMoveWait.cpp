#include "CPrimitiveMoveWait.h"

#include <algorithm>
#include <array>
#include <charconv>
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
  m_planner = std::make_unique<ComposedOnlineTrajectoryPlanner>();
  // Storage for the lists of the longest move, taken once when the primitive is loaded.
  reserveRoutes(k_maxEntryWaypoints);
  m_waypointCoords.reserve(k_maxEntryWaypoints);
  m_waypointPoses.reserve(k_maxEntryWaypoints);
  m_maxVel.reserve(k_maxWaypoints);
  m_maxAcc.reserve(k_maxWaypoints);
  m_zoneWords.reserve(k_maxWaypoints);
  m_zoneLevels.reserve(k_maxWaypoints);
  m_zones.reserve(k_maxWaypoints);
  m_diPorts.reserve(k_maxWaypoints);
  m_diValues.reserve(k_maxWaypoints);
  m_enableWait.reserve(k_maxWaypoints);
  m_waitTimes.reserve(k_maxWaypoints);
  m_gateName.reserve(k_gateNameChars);
  // The filters as every entry sets them up, so that the entry's set-up reuses
  // their storage (it fails only for an unknown cut-off, and the entry reports that).
  (void)m_posFilter.init(CutoffFreqType::FREQ_10, SECOND_ORDER);
  (void)m_velFilter.init(CutoffFreqType::FREQ_25, SECOND_ORDER);
  (void)m_accFilter.init(CutoffFreqType::FREQ_25, SECOND_ORDER);
}

CPrimitiveMoveWait::~CPrimitiveMoveWait() { m_job.stop(); }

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
  st = readInput(in, "diPort", &m_diPorts);
  if (st == QZV_OK) st = readInput(in, "diValue", &m_diValues);
  if (st == QZV_OK) st = readInput(in, "enableWait", &m_enableWait);
  if (st == QZV_OK) st = readInput(in, "waitTime", &m_waitTimes);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkSizeConsistency()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::checkSizeConsistency() {
  const std::size_t n = m_maxVel.size();
  if (m_waypointCoords.size() > k_maxWaypoints)
    return _QZV_ERROR_UI(QZV_FAULT, "MoveWait takes at most {} waypoints, {} were given", k_maxWaypoints,
                         m_waypointCoords.size());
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

QzvSt CPrimitiveMoveWait::preparePlanner(const EntryRecord& rec) {
  auto* planner = dynamic_cast<ComposedOnlineTrajectoryPlanner*>(m_planner.get());
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  // Ends the planner's job of an earlier entry; then as the planner was made.
  QzvSt st = planner->reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  planner->currentSegmentId = 0;
  planner->startWrench.setZero();
  planner->endPosition.setZero();
  planner->endOrientation.setIdentity();
  planner->equalRadius = rec.equalRadius;
  if ((st = planner->setKinematicConstraints(rec.pathJerk, rec.cornerAcc, rec.cornerJerk)) != QZV_OK)
    return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::fillEntryRecord(EntryRecord& rec) {
  QzvSt st = CPrimitiveComposedMove::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_waypointPoses.size() > rec.poses.capacity())
    return _QZV_ERROR_UI(QZV_FAULT, "MoveWait takes at most {} waypoints, {} were given", k_maxWaypoints,
                         m_waypointPoses.size() - 1);
  rec.poses.assign(m_waypointPoses.begin(), m_waypointPoses.end());
  rec.vels.assign(m_maxVel.begin(), m_maxVel.end());
  rec.accs.assign(m_maxAcc.begin(), m_maxAcc.end());
  rec.zones.assign(m_zoneLevels.begin(), m_zoneLevels.end());
  rec.diPorts.assign(m_diPorts.begin(), m_diPorts.end());
  rec.diValues.assign(m_diValues.begin(), m_diValues.end());
  rec.enableWait.assign(m_enableWait.begin(), m_enableWait.end());
  rec.waitTimes.assign(m_waitTimes.begin(), m_waitTimes.end());
  rec.inputPrefix = m_ioModule == k_modbusIO ? k_modbusInputPrefix : k_sysInputPrefix;
  // Each gate's input as it is now, for a job that reaches its gate before the next cycle.
  m_gateNameIndex = -1;  // the cached name was the previous entry's
  rec.gateAtEntry.clear();
  for (std::size_t j = 0; j < rec.diPorts.size(); ++j)
    rec.gateAtEntry.push_back(j < rec.enableWait.size() && rec.enableWait[j] ? readGateInput(m_entryGpio, rec, j) : -1);
  rec.gateIndex.store(-1, std::memory_order_relaxed);
  rec.gateInput.store(-1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < 3; ++i) rec.cmdPos[i].store(m_startPose.m_pos[static_cast<Eigen::Index>(i)]);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_desiredPose = m_startPose;
  configureMaxTcpVel(isManualState(states.m_systemState));
  m_entryGpio = states.m_gpioStates;
  const QzvSt st = startEntryJob("CPrimitiveMoveWait-waypointAdder", 18);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::gateThreshold(double segmentLength, ZoneLevel zone, double* threshold) {
  const auto it = ZoneData.find(zone);
  if (it == ZoneData.end()) return _QZV_ERROR(QZV_FAULT, "invalid zone level:{}", static_cast<int>(zone));
  *threshold = std::min(0.5 * segmentLength, it->second.posZone * 0.001) + 0.06;
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::waypointAdder(EntryRecord& rec) {
  auto* planner = dynamic_cast<ComposedOnlineTrajectoryPlanner*>(m_planner.get());
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  const std::vector<QzvFrame>& P = rec.poses;
  if (P.empty()) return _QZV_ERROR(QZV_FAULT, "a move needs a start and a target");
  const std::size_t W = P.size() - 1;
  m_lastEndPos = rec.start.m_pos;
  long restTicks = 0;
  for (std::size_t j = 0; j < W;) {
    if (rec.terminate.load(std::memory_order_acquire) || m_job.cancelled()) break;
    _QZV_INFO("add line:{}", j);
    if ((m_lastEndPos - P[j + 1].m_pos).norm() < 0.001) {
      _QZV_INFO("too close, skip current waypoint");
      ++j;
      continue;
    }
    m_lastEndPos = P[j + 1].m_pos;
    (void)planner->addLine(P[j].m_pos, P[j + 1].m_pos, Eigen::Quaterniond(P[j].m_rot),
                           Eigen::Quaterniond(P[j + 1].m_rot), rec.vels[j], rec.accs[j], rec.zones[j],
                           Vector6d::Zero());
    rec.segmentsAdded.fetch_add(1);
    if (!(j + 1 < W && rec.enableWait[j])) {
      ++j;
      sleepTick();
      continue;
    }
    const long limit = static_cast<long>(rec.waitTimes[j] / 0.001);
    double threshold = 0.0;
    QzvSt st = gateThreshold((P[j + 1].m_pos - P[j].m_pos).norm(), rec.zones[j], &threshold);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const std::string name = rec.inputPrefix + std::to_string(rec.diPorts[j]);
    // The cycle reads the input for this waypoint from then on (the job never reads the cycle's states).
    const int gate = static_cast<int>(j);
    rec.gateIndex.store(gate, std::memory_order_release);
    bool open = false;
    while (!open) {
      const int answer = rec.gateInput.load(std::memory_order_acquire);
      const int input = answer >= 0 && answer / 4 == gate ? answer % 4 : rec.gateAtEntry[j];
      if (input == EntryRecord::k_gateInputMissing)
        return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
      const bool match = input == rec.diValues[j];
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
      if (rec.terminate.load(std::memory_order_acquire) || m_job.cancelled()) {
        _QZV_INFO("terminate waypointAdder");
        break;
      }
      const Eigen::Vector3d cmd(rec.cmdPos[0].load(), rec.cmdPos[1].load(), rec.cmdPos[2].load());
      if ((cmd - P[j + 1].m_pos).norm() < 1e-9) {
        if (restTicks++ > limit) {
          rec.terminate.store(true, std::memory_order_release);
          rec.timeoutIndex.store(static_cast<int>(j + 1));
          _QZV_WARNING_UI("Timeout at waypoint {}", j + 1);
        }
      }
      sleepTick();
    }
    rec.gateIndex.store(-1, std::memory_order_release);
    if (!open) break;
    ++j;
    sleepTick();
  }
  if (rec.timeoutIndex.load() == 0 && !rec.terminate.load() && !m_job.cancelled()) rec.allSegmentsAdded.store(true);
  return QZV_OK;
}

void CPrimitiveMoveWait::publishGateInput(const QzvStateSet& states) {
  EntryRecord* rec = currentRecord();
  if (rec == nullptr) return;
  const int gate = rec->gateIndex.load(std::memory_order_acquire);
  if (gate < 0 || static_cast<std::size_t>(gate) >= rec->diPorts.size()) return;
  rec->gateInput.store(gate * 4 + readGateInput(states.m_gpioStates, *rec, static_cast<std::size_t>(gate)),
                       std::memory_order_release);
}

int CPrimitiveMoveWait::readGateInput(const ParamSet* gpio, const EntryRecord& rec, std::size_t j) {
  if (static_cast<int>(j) != m_gateNameIndex) {
    // The input's name built in storage taken at construction.
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), rec.diPorts[j]).ptr;
    m_gateName.assign(rec.inputPrefix);
    m_gateName.append(digits.data(), end);
    m_gateNameIndex = static_cast<int>(j);
  }
  bool input = false;
  if (gpio == nullptr || gpio->getParams(m_gateName) == nullptr || gpio->getData(m_gateName, &input) != QZV_OK)
    return EntryRecord::k_gateInputMissing;
  return input ? 1 : 0;
}

QzvSt CPrimitiveMoveWait::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  publishGateInput(states);
  const QzvSt st = CPrimitiveMoveMicroLine::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  EntryRecord* rec = currentRecord();
  if (plannerReady() && rec != nullptr) {
    for (int i = 0; i < 3; ++i)
      rec->cmdPos[static_cast<std::size_t>(i)].store(m_samplePos[i], std::memory_order_relaxed);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const EntryRecord* rec = currentRecord();
  if (rec == nullptr || !rec->allSegmentsAdded.load(std::memory_order_acquire)) {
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
  const EntryRecord* rec = currentRecord();
  const int timeout = rec == nullptr ? 0 : rec->timeoutIndex.load();
  if ((st = setStateData("timeoutIndex", &timeout)) != QZV_OK) return _QZV_ERROR(st);
  // The planner is the current entry's once its job has set it up.
  const int index = plannerReady() ? m_planner->currentSegmentId : 0;
  if ((st = setStateData("waypointIndex", &index)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveWait::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (EntryRecord* rec = currentRecord()) rec->terminate.store(true, std::memory_order_release);
  QzvSt st = CPrimitiveCartesianMoveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_planner) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  m_planner->requestStop();
  return QZV_OK;
}

}  // namespace qzv

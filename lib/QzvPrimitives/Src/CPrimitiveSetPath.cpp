/*
 * Replays a file of timed joint positions, first moving to the path's first point if the arm does
 * not already stand there. buildSlot reads, checks and fits the path for the job, and
 * takeBuiltSlot swaps the result into the members once the slot's ready flag is set. From then on
 * m_onPath selects the phase in execute: the base's approach motion, or the spline evaluated at
 * m_replayTime. Termination needs both the end of the replay time and the arm at the last point.
 */
#include "CPrimitiveSetPath.h"

#include <algorithm>

#include "CPrimitiveMoveMicroLine.h"
#include "SplineInterpolate.h"
#include "TrajectoryParser.h"

namespace qzv {

namespace {
constexpr double k_cycle = 0.001;
}  // namespace

CPrimitiveSetPath::CPrimitiveSetPath() { m_typeName = "SETPATH"; }

CPrimitiveSetPath::~CPrimitiveSetPath() { m_job.stop(); }

void CPrimitiveSetPath::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointSpaceMoveBase::reserveEntryStorage(dofs);
  // Sized here so that the spline evaluations in execute have vectors of the right length to write
  // into.
  m_splinePos.setZero(dofs);
  m_splineVel.setZero(dofs);
  m_splineAcc.setZero(dofs);
  m_fileName.reserve(k_reservedFileNameLength);
  for (JobSlot& slot : m_slots) slot.file.reserve(k_reservedFileNameLength);
}

QzvSt CPrimitiveSetPath::updateInputParams() {
  QzvSt st = CPrimitiveJointSpaceMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "pathfile", &m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The job of an earlier run keeps its own slot: the members are the cycle's.
  m_ready.store(false, std::memory_order_release);
  m_onPath = true;
  m_replayTime = 0.0;
  const QzvSt st = CPrimitiveJointSpaceMoveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::fillSlotInputs(JobSlot& slot) {
  slot.inputCount = 0;
  slot.file = m_fileName;
  // Subtracting the array's start from the slot's address gives its index, 2 for the third slot,
  // so slot must be an element of m_slots. Clearing the flag keeps takeBuiltSlot from accepting
  // the slot's earlier path.
  m_pathSlots[static_cast<std::size_t>(&slot - m_slots.data())].ready.store(false, std::memory_order_release);
  return QZV_OK;
}

// Reads into local lists and appends to points and times only after all rows pass, so a failure
// leaves both untouched. Each row needs one finite value per joint and a time later than the row
// before; the negated comparison also rejects a NaN there.
QzvSt CPrimitiveSetPath::loadPath(const std::string& folder, const std::string& fileName,
                                  std::vector<Eigen::VectorXd>& points, std::vector<double>& times) const {
  std::string path;
  QzvSt st = fileInFolder(folder + "/jointpath", fileName, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  TrajectoryParser parser;
  std::vector<Eigen::VectorXd> read;
  std::vector<double> readTimes;
  st = parser.parseFile(path, JOINTPATH);
  if (st == QZV_OK) st = parser.getPath(read, readTimes);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (read.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 configuration.");
  const Eigen::Index n = m_controller->getRobotData()->dof;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].size() != n || !read[i].allFinite())
      return _QZV_ERROR(QZV_FAULT, "point {:d} of [{:s}] has {:d} values for {:d} joints", i + 1, fileName,
                        read[i].size(), n);
    if (i > 0 && !(readTimes[i] > readTimes[i - 1]))
      return _QZV_ERROR(QZV_FAULT, "point {:d} of [{:s}]: time {} does not follow {}", i + 1, fileName, readTimes[i],
                        readTimes[i - 1]);
  }
  points.insert(points.end(), read.begin(), read.end());
  times.insert(times.end(), readTimes.begin(), readTimes.end());
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::buildSlot(std::size_t index) {
  JobSlot& slot = m_slots[index];
  PathSlot& p = m_pathSlots[index];
  std::vector<Eigen::VectorXd>& points = slot.waypoints;
  points.clear();
  p.timeStamps.clear();
  QzvSt st = loadPath(m_controller->getRobotData()->config_path, slot.file, points, p.timeStamps);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Where the arm stood at entry (held there until the path is ready).
  const Eigen::VectorXd& q = slot.startPos;
  // Relative rows are summed in place, front to back, each onto the already summed one: 0.1, 0.2,
  // 0.3 become 0.1, 0.3, 0.6. This comes before the limit check, which must see the resulting
  // positions.
  for (std::size_t i = 1; slot.relative && i < points.size(); ++i) points[i] += points[i - 1];
  if ((st = checkJointWaypoints(points, slot.lowerDeg, slot.upperDeg)) != QZV_OK) return _QZV_ERROR(st);
  // The replay follows the file's times: no stretch may ask for more than the joint speed limits.
  const std::vector<double>& times = p.timeStamps;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Mean speed of each joint over the stretch at the file's own times, without the speed scale:
    // 0.3 rad in 0.2 s needs 1.5 rad/s. Rising times keep the divisor above zero.
    const Eigen::VectorXd v = (points[i] - points[i - 1]).cwiseAbs() / (times[i] - times[i - 1]);
    for (Eigen::Index j = 0; j < v.size() && j < slot.maxJntVel.size(); ++j) {
      if (v[j] > slot.maxJntVel[j] * (1.0 + 1e-9))
        return _QZV_ERROR_UI(QZV_FAULT, "joint {:d} needs {} rad/s before point {:d} of [{:s}], above its limit {} rad/s",
                             j + 1, v[j], i + 1, slot.file, slot.maxJntVel[j]);
    }
  }
  // The joint furthest from the first point decides: if even one is off by more than the
  // tolerance, an approach motion is built below.
  p.onPath = (q - points.front()).cwiseAbs().maxCoeff() <= k_jointAngleReachError;
  if ((st = p.spline.reset()) != QZV_OK) return _QZV_ERROR(st);
  if (points.size() == 1) {
    // One point: a spline that stays there.
    std::vector<Eigen::VectorXd> twice(2, points.front());
    // A spline needs a stretch of time, so the point is used twice, one cycle apart.
    st = SplineInterpolate(twice, std::vector<double>{0.0, k_cycle}, p.spline);
  } else {
    st = SplineInterpolate(points, times, p.spline);
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Drops generators left from an earlier use of the slot. finalTraj then exists only if an
  // approach is needed, which execute tests before switching to the path.
  slot.initialTraj.reset();
  slot.finalTraj.reset();
  slot.noMotion = false;
  if (!p.onPath) {
    if ((st = buildSlotGenerator(slot, {q, points.front()}, &slot.finalTraj)) != QZV_OK) return _QZV_ERROR(st);
    slot.generated.store(true, std::memory_order_release);
  }
  if (m_job.cancelled()) return QZV_OK;
  // Last write of the build, paired with the acquire load in takeBuiltSlot. After a failure or a
  // cancellation it is not reached, and the slot is not taken.
  p.ready.store(true, std::memory_order_release);
  return QZV_OK;
}

void CPrimitiveSetPath::takeBuiltSlot() {
  if (m_taken || !m_hasSlot) return;
  JobSlot& slot = m_slots[m_slot];
  PathSlot& p = m_pathSlots[m_slot];
  if (!p.ready.load(std::memory_order_acquire)) return;
  // Contents are exchanged rather than copied, which leaves the members' former data in the slot
  // for a later buildSlot to clear or overwrite.
  m_waypoints.swap(slot.waypoints);
  m_timeStamps.swap(p.timeStamps);
  m_spline.m_segments.swap(p.spline.m_segments);
  m_spline.m_durations.swap(p.spline.m_durations);
  m_initialTraj.swap(slot.initialTraj);
  m_finalTraj.swap(slot.finalTraj);
  m_noMotion = slot.noMotion;
  // Replaces the provisional true from enter; execute looks at m_onPath only once ready() holds.
  m_onPath = p.onPath;
  m_taken = true;
  m_ready.store(true, std::memory_order_release);
}

QzvSt CPrimitiveSetPath::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  takeBuiltSlot();
  if (!ready()) {
    // Moving the start time along while waiting makes the approach count from the moment the path
    // is ready, not from entry.
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (m_onPath) {
    const double s = velocityScale();
    // Only t is clamped; m_replayTime itself runs on past the last time, which is what
    // checkTermination waits for. It is advanced after use, so the replay begins with time 0.
    const double t = std::min(m_replayTime, m_timeStamps.back());
    m_replayTime += k_cycle * s;
    if (m_spline.evaluate(t, m_splinePos) < 0 || m_spline.derivative(t, m_splineVel) < 0 ||
        m_spline.acceleration(t, m_splineAcc) < 0)
      return _QZV_ERROR(QZV_FAULT, "the path of [{:s}] could not be evaluated", m_ptName);
    // The replay runs at the speed scale: rates in real time shrink with it.
    m_splineVel *= s;
    m_splineAcc *= s * s;
    posture->m_goalJntPos = m_splinePos;
    posture->m_goalJntVel = m_splineVel;
    posture->m_goalJntAcc = m_splineAcc;
    commandJointState(m_splinePos, m_splineVel, m_splineAcc);
    return QZV_OK;
  }
  const QzvSt st = CPrimitiveJointSpaceMoveBase::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The approach is over only when its time has elapsed and the arm has reached the first point; a
  // lagging arm keeps the replay waiting. The replay time then restarts so that the path is played
  // from its beginning.
  if (m_finalTraj && !(trajDuration() > m_ptTime - m_trajStartTime) && posture->reachedJntPos(m_waypoints.front())) {
    m_onPath = true;
    m_replayTime = 0.0;
    m_trajStartTime = m_ptTime;
  }
  return QZV_OK;
}

QzvSt CPrimitiveSetPath::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // ready() and m_onPath are tested first: before a path is taken m_timeStamps may be empty, and
  // back() would be invalid.
  if (ready() && m_onPath && m_replayTime >= m_timeStamps.back()) {
    CTaskPosture* posture = postureTask();
    if (posture == nullptr)
      return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
    if (posture->reachedJntPos(m_waypoints.back())) {
      m_reached = true;
      m_terminated = true;
      _QZV_INFO("[PrimitiveSetConfigurations] reached goal");
    }
  }
  // Goes straight to CPrimitiveBase, bypassing the joint-space base's check, because arrival is
  // decided above from the replay.
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

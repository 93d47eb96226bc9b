#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "CPrimitiveObjContour.h"
#include "CaliObjectContour.h"
#include "CTaskHybridCtrl.h"
#include "QzvBusyHold.h"
#include "QzvContactPrimitiveCommon.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

namespace {

const char k_lostPathMsg[] =
    "Current position is not within any distance resoltion from any contour points. Please RESET and re-run this "
    "primitive";

// The priority of the contour's write and read jobs on the task pool.
constexpr std::int32_t k_jobPriority = 20;

/// The robot's calibration directory (ending with "/") followed by `name`, into `out`:
/// within the room `out` already has, nothing is allocated.
void calibrationPath(const CMultiTaskController* ctl, std::string_view name, std::string* out) {
  out->clear();
  const QzvRobotData* rd = ctl != nullptr ? ctl->getRobotData() : nullptr;
  if (rd != nullptr) {
    if (rd->calibration_folder.empty()) {
      out->append(rd->config_path);
      out->append("calibration/");
    } else {
      out->append(rd->calibration_folder);
    }
    if (!out->empty() && out->back() != '/') out->push_back('/');
  }
  out->append(name);
}

}  // namespace

// ---- contour learning ----------------------------------------------------------

CPrimitiveObjContourILC::CPrimitiveObjContourILC() {
  m_typeName = "OBJCONTOURILC";
  m_angleSamples.reserve(k_sampleReserve);
}

QzvSt CPrimitiveObjContourILC::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                    QzvLEDController* led) {
  const QzvSt st = CPrimitiveObjContour::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_contourPts.reserve(k_contourReserve);
  // The write's record is the cycle's while no job holds it.
  if (!m_write->busy.load(std::memory_order_acquire)) {
    m_write->points.reserve(k_contourReserve);
    m_write->dir.reserve(k_heldDirChars);
  }
  return QZV_OK;
}

QzvSt CPrimitiveObjContourILC::updateInputParams() {
  QzvSt st = CPrimitiveObjContour::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  double res = 0.0;
  if ((st = readInput(m_inputParams, "contourResolution", &res)) != QZV_OK) return _QZV_ERROR(st);
  m_contourResolution = res / 1000.0;
  if ((st = readInput(m_inputParams, "learnIteration", &m_learnIterations)) != QZV_OK) return _QZV_ERROR(st);
  bool reset = false;
  if ((st = readInput(m_inputParams, "resetFlag", &reset)) != QZV_OK) return _QZV_ERROR(st);
  if (reset) {
    m_iterationCount = 0;
    m_contourPts.clear();
    m_filePending = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveObjContourILC::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveObjContour::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // A contour whose write failed or was dropped is still pending: it is written again at the next exit.
  takeWriteOutcome();
  m_angleSamples.clear();
  m_terminated = false;
  m_curPt = 0;
  if (m_iterationCount != 0 && !m_contourPts.empty()) {
    m_lastPt = m_contourPts.front().m_pointPos;
    m_ffPending = true;
  } else {
    m_ffPending = false;
    m_lastPt.setZero();
  }
  // Room for one point per resolution step of a long contour (made at init), so that recording does not allocate.
  if (m_contourPts.capacity() < k_contourReserve) m_contourPts.reserve(k_contourReserve);
  return QZV_OK;
}

bool CPrimitiveObjContourILC::withinResolution(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const {
  return inPlaneDistance(a, b) < m_contourResolution;
}

QzvSt CPrimitiveObjContourILC::updateILCContourPoint(const QzvStateSet& /*states*/) {
  const Eigen::Vector3d p = m_controller->getDynamics()->m_tcpPose.m_pos;
  if (m_angleSamples.size() < m_angleSamples.capacity()) m_angleSamples.push_back(m_adjustAngle);
  if (withinResolution(p, m_lastPt)) return QZV_OK;
  const double learned = 0.2 * std::accumulate(m_angleSamples.begin(), m_angleSamples.end(), 0.0);
  if (m_contourPts.empty() || m_iterationCount == 0) {
    if (m_contourPts.size() == m_contourPts.capacity())
      return _QZV_ERROR(QZV_FAULT, "contour holds its largest number of points ({})", m_contourPts.size());
    QzvObjContourPoint pt;
    pt.m_pointPos = p;
    pt.m_ILCAngle = learned;
    m_contourPts.push_back(pt);
    m_lastPt = p;
    m_angleSamples.clear();
    return QZV_OK;
  }
  if (m_curPt >= m_contourPts.size()) return QZV_OK;
  m_contourPts[m_curPt].m_ILCAngle += learned;
  ++m_curPt;
  if (m_curPt < m_contourPts.size()) {
    m_lastPt = m_contourPts[m_curPt].m_pointPos;
    m_ffPending = true;
  }
  m_angleSamples.clear();
  return QZV_OK;
}

QzvSt CPrimitiveObjContourILC::contactDirAdjustAngCalc(const QzvStateSet& states) {
  QzvSt st = CPrimitiveObjContour::contactDirAdjustAngCalc(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_adjustAngle *= std::max(0.25, 1.0 - 0.2 * m_iterationCount);
  if ((st = updateILCContourPoint(states)) != QZV_OK) return _QZV_ERROR(st);
  if (m_iterationCount != 0) {
    const Eigen::Vector3d p = m_controller->getDynamics()->m_tcpPose.m_pos;
    if (!withinResolution(p, m_lastPt) && m_curPt < m_contourPts.size()) {
      _QZV_WARNING(k_lostPathMsg);
      m_terminated = true;
    }
    if (m_ffPending && m_curPt < m_contourPts.size()) {
      m_adjustAngle += m_contourPts[m_curPt].m_ILCAngle;
      m_ffPending = false;
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveObjContourILC::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_iterationCount < m_learnIterations) {
    const QzvSt st = CPrimitiveObjContour::execute(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  m_terminated = true;
  return QZV_OK;
}

QzvSt CPrimitiveObjContourILC::writeContourToFile(const std::vector<QzvObjContourPoint>& points, double resolution,
                                                 const std::string& dir) {
  CaliIOObjectContour record;
  QzvSt st = record.setObjContourPts(points);
  if (st != QZV_OK) return _QZV_ERROR(st);
  record.m_qzvData.m_contourResolution = resolution;
  if ((st = record.writeToProtoFile(dir)) != QZV_OK)
    return _QZV_ERROR(st, "failed to write the learned contour ({} points) into [{}]", points.size(), dir);
  return QZV_OK;
}

CPrimitiveObjContourILC::WriteOutcome CPrimitiveObjContourILC::lastWriteOutcome() const {
  if (m_writeRun == 0) return WriteOutcome::None;
  const ContourWrite& w = *m_write;
  if (w.written.load(std::memory_order_acquire) == m_writeRun) return WriteOutcome::Written;
  if (w.failed.load(std::memory_order_acquire) == m_writeRun) return WriteOutcome::Failed;
  if (w.dropped.load(std::memory_order_acquire) == m_writeRun) return WriteOutcome::Dropped;
  return WriteOutcome::Pending;
}

void CPrimitiveObjContourILC::takeWriteOutcome() {
  if (!m_writeOutstanding) return;
  switch (lastWriteOutcome()) {
    case WriteOutcome::Pending:
      return;
    case WriteOutcome::Failed:  // the job has reported why
      m_filePending = true;
      break;
    case WriteOutcome::Dropped:
      _QZV_WARNING("the learned contour was not written: its job was dropped; it is written at the next exit");
      m_filePending = true;
      break;
    default:
      break;
  }
  m_writeOutstanding = false;
}

QzvSt CPrimitiveObjContourILC::queueWrite() {
  // No job holds the record: the contour is copied within the room made at init.
  ContourWrite& w = *m_write;
  w.points.assign(m_contourPts.begin(), m_contourPts.end());
  w.resolution = m_contourResolution;
  calibrationPath(m_controller, {}, &w.dir);
  w.run = ++m_writeRun;
  w.busy.store(true, std::memory_order_release);
  // The hold frees the record when the pool is done with the job, run or dropped (a dropped write is marked so).
  auto job = [hold = SharedBusyHold<ContourWrite, MarkDropped>(m_write)]() -> QzvSt {
    ContourWrite& write = *hold;
    const QzvSt rt = writeContourToFile(write.points, write.resolution, write.dir);
    (rt == QZV_OK ? write.written : write.failed).store(write.run, std::memory_order_release);
    return rt;
  };
  static_assert(TaskPool::Job::fitsInPlace<decltype(job)>, "the write job must be kept in place");
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(std::move(job), "writeCOntourToFile", k_jobPriority);
  if (st != QZV_OK) return _QZV_ERROR(st);  // nothing queued: the contour stays pending
  m_writeOutstanding = true;
  m_filePending = false;
  return QZV_OK;
}

QzvSt CPrimitiveObjContourILC::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  ++m_iterationCount;
  _QZV_INFO("iteration {} finished and data size is {}", m_iterationCount, m_contourPts.size());
  takeWriteOutcome();
  if (m_iterationCount >= m_learnIterations && m_filePending) {
    if (writeBusy()) {
      // The record is the earlier write's until its job has gone: this contour is written at a later exit.
      _QZV_WARNING("the learned contour is written at a later exit: the write of an earlier one has not ended");
      return QZV_OK;
    }
    if ((st = queueWrite()) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// ---- stored-contour following ---------------------------------------------------------

CPrimitiveObjContourFixed::CPrimitiveObjContourFixed() { m_typeName = "OBJCONTOURFIXED"; }

QzvSt CPrimitiveObjContourFixed::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                      QzvLEDController* led) {
  const QzvSt st = CPrimitiveObjContour::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_contourFile.reserve(k_heldPathChars);
  for (const auto& record : m_records) {
    if (!record->busy.load(std::memory_order_acquire)) record->path.reserve(2 * k_heldPathChars);
  }
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::updateInputParams() {
  QzvSt st = CPrimitiveObjContour::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "contourFile", &m_contourFile)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::readContourFromFile(const std::string& path, LoadedContour& out) {
  CaliIOObjectContour record;
  QzvSt st = record.readFromProtoFile(path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::vector<QzvObjContourPoint> points;
  if ((st = record.getObjContourPts(&points)) != QZV_OK) return _QZV_ERROR(st);
  if (points.empty()) return _QZV_ERROR(QZV_FAULT, "the contour file [{}] holds no points", path);
  out.points = std::move(points);  // what the cycle left in the hand-over is freed here, off the cycle
  out.resolution = record.m_qzvData.m_contourResolution;
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveObjContour::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_ffPending = true;
  m_terminated = false;
  m_contourPts.clear();
  m_curPt = 0;
  // A read queued for an earlier entry that has not begun is skipped; one that runs
  // fills the hand-over for its own entry, which this entry does not take.
  ++m_entry;
  for (const auto& record : m_records) record->wanted.store(m_entry, std::memory_order_release);
  m_dropReported = false;
  m_readPending = true;
  if ((st = queueRead()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::queueRead() {
  std::size_t free = m_current;
  if (m_records[free]->busy.load(std::memory_order_acquire)) free = 1 - m_current;
  if (m_records[free]->busy.load(std::memory_order_acquire)) return QZV_OK;  // both held: a later cycle queues it
  m_current = free;
  // No job holds the record: it is the cycle's to fill.
  LoadedContour& c = *m_records[m_current];
  calibrationPath(m_controller, m_contourFile, &c.path);
  c.entry = m_entry;
  c.busy.store(true, std::memory_order_release);
  // The hold frees the record when the pool is done with the job, run or dropped (a dropped read is marked so).
  auto job = [hold = SharedBusyHold<LoadedContour, MarkDropped>(m_records[m_current])]() -> QzvSt {
    LoadedContour& c = *hold;
    if (c.wanted.load(std::memory_order_acquire) != c.entry) return QZV_OK;  // a later entry reads its own
    const QzvSt rt = readContourFromFile(c.path, c);
    c.read.store(c.entry, std::memory_order_release);
    if (rt != QZV_OK) return rt;  // reported by the read; the primitive keeps waiting
    // Points and resolution become the cycle's together.
    c.ready.store(c.entry, std::memory_order_release);
    return QZV_OK;
  };
  static_assert(TaskPool::Job::fitsInPlace<decltype(job)>, "the read job must be kept in place");
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(std::move(job), "readContourFromFile", k_jobPriority);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_readPending = false;
  return QZV_OK;
}

double CPrimitiveObjContourFixed::ptsDisInContourPlane(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const {
  return inPlaneDistance(a, b);
}

QzvSt CPrimitiveObjContourFixed::checkFFContourPt(const QzvStateSet& /*states*/) {
  const Eigen::Vector3d p = m_controller->getDynamics()->m_tcpPose.m_pos;
  const double l = ptsDisInContourPlane(p, m_contourPts[m_curPt].m_pointPos);
  if (l > 3.0 * m_contourResolution) {
    _QZV_WARNING(
        "Current position is not within any distance resoltion from any contour points. Please RESET and re-run "
        "this primitive");
    m_terminated = true;
    return QZV_OK;
  }
  if (m_curPt + 1 < m_contourPts.size()) {
    const double m = ptsDisInContourPlane(p, m_contourPts[m_curPt + 1].m_pointPos);
    if (m < l) {
      ++m_curPt;
      m_ffPending = true;
    }
  } else if (l < m_contourResolution) {
    // The last point has been reached: the contour is done.
    ++m_curPt;
  }
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::contactDirAdjustAngCalc(const QzvStateSet& states) {
  if (m_curPt >= m_contourPts.size()) return QZV_OK;
  QzvSt st = CPrimitiveObjContour::contactDirAdjustAngCalc(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_adjustAngle *= 0.25;
  if ((st = checkFFContourPt(states)) != QZV_OK) return _QZV_ERROR(st);
  if (m_ffPending && m_curPt < m_contourPts.size()) {
    m_adjustAngle += m_contourPts[m_curPt].m_ILCAngle;
    m_ffPending = false;
  }
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_readPending) {
    const QzvSt st = queueRead();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  LoadedContour& c = *m_records[m_current];
  if (m_contourPts.empty() && c.ready.load(std::memory_order_acquire) == m_entry) {
    // Points, resolution and current point become visible together; the hand-over keeps
    // the emptied storage, which the next read frees off the cycle.
    m_contourPts.swap(c.points);
    m_contourResolution = c.resolution;
    m_curPt = 0;
  }
  if (m_contourPts.empty()) {
    if (!m_dropReported && c.dropped.load(std::memory_order_acquire) == m_entry) {
      // As after a failed read, the primitive keeps waiting.
      _QZV_WARNING("the contour file [{:s}] was not read: its job was dropped", m_contourFile);
      m_dropReported = true;
    }
    if (states.m_sensorData != nullptr && states.m_sensorData->servo_cycle % 1000 == 0)
      _QZV_INFO("Not Get Contour Points Yet.");
    return QZV_OK;
  }
  const QzvSt st = CPrimitiveObjContour::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveObjContour::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_contourPts.empty() && m_curPt >= m_contourPts.size()) m_terminated = true;
  return QZV_OK;
}

}  // namespace qzv

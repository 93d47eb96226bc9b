#include <algorithm>
#include <cmath>
#include <numeric>

#include "CPrimitiveObjContour.h"
#include "CaliObjectContour.h"
#include "CTaskHybridCtrl.h"
#include "QzvContactPrimitiveCommon.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

namespace {

const char k_lostPathMsg[] =
    "Current position is not within any distance resoltion from any contour points. Please RESET and re-run this "
    "primitive";

/// The robot's calibration directory, ending with "/".
std::string calibrationDir(const CMultiTaskController* ctl) {
  const QzvRobotData* rd = ctl != nullptr ? ctl->getRobotData() : nullptr;
  if (rd == nullptr) return std::string();
  std::string dir = rd->calibration_folder.empty() ? rd->config_path + "calibration/" : rd->calibration_folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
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
  // A contour whose write failed is still pending: it is written again at the next exit.
  if (m_writeResult->failed.exchange(false)) m_filePending = true;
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

QzvSt CPrimitiveObjContourILC::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  ++m_iterationCount;
  _QZV_INFO("iteration {} finished and data size is {}", m_iterationCount, m_contourPts.size());
  if (m_writeResult->failed.exchange(false)) m_filePending = true;
  if (m_iterationCount >= m_learnIterations && m_filePending) {
    auto result = std::make_shared<WriteResult>();
    result->finished = false;
    auto job = [points = m_contourPts, res = m_contourResolution, dir = calibrationDir(m_controller),
                result]() -> QzvSt {
      const QzvSt rt = writeContourToFile(points, res, dir);
      result->failed = rt != QZV_OK;
      result->finished = true;
      return rt;
    };
    const PosixThread::Attr attr{"writeCOntourToFile", 20, -1};
    if ((st = Singleton<TaskPool>::instance()->enqueue(std::move(job), attr)) != QZV_OK) return _QZV_ERROR(st);
    m_writeResult = std::move(result);
    m_filePending = false;
  }
  return QZV_OK;
}

// ---- stored-contour following ---------------------------------------------------------

CPrimitiveObjContourFixed::CPrimitiveObjContourFixed() { m_typeName = "OBJCONTOURFIXED"; }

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
  out.points = std::move(points);
  out.resolution = record.m_qzvData.m_contourResolution;
  out.ready.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveObjContourFixed::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveObjContour::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_ffPending = true;
  m_terminated = false;
  m_contourPts.clear();
  m_curPt = 0;
  auto loading = std::make_shared<LoadedContour>();
  auto job = [path = calibrationDir(m_controller) + m_contourFile, loading]() -> QzvSt {
    return readContourFromFile(path, *loading);
  };
  const PosixThread::Attr attr{"readContourFromFile", 20, -1};
  if ((st = Singleton<TaskPool>::instance()->enqueue(std::move(job), attr)) != QZV_OK) return _QZV_ERROR(st);
  m_loading = std::move(loading);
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
  if (m_contourPts.empty() && m_loading && m_loading->ready.load(std::memory_order_acquire)) {
    // Points, resolution and current point become visible together.
    m_contourPts.swap(m_loading->points);
    m_contourResolution = m_loading->resolution;
    m_curPt = 0;
    m_loading.reset();
  }
  if (m_contourPts.empty()) {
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

#include "CPrimitiveSetCartPath.h"

#include <algorithm>
#include <cmath>

#include "CPrimitiveMoveMicroLine.h"
#include "SplineInterpolate.h"
#include "TrajectoryParser.h"

namespace qzv {

namespace {
constexpr double k_cycle = 0.001;
}  // namespace

CPrimitiveSetCartPath::CPrimitiveSetCartPath() { m_typeName = "SETCARTPATH"; }

CPrimitiveSetCartPath::~CPrimitiveSetCartPath() { m_job.stop(); }

QzvSt CPrimitiveSetCartPath::updateInputParams() {
  QzvSt st = updatePreferJntPos();
  if (st == QZV_OK) st = readInput(m_inputParams, "maxVel", &m_maxLinVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotVel", &m_maxAngVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "pathfile", &m_pathFile);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_targetPosTolLevel = 1;
  return QZV_OK;
}

QzvSt CPrimitiveSetCartPath::preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_replayTime = 0.0;
  m_maxTime = 1.0;  // not an input here; only keeps the base's scaling well defined
  const QzvSt st = CPrimitiveMoveSpline::preProcessTrajectoryGeneratorState(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetCartPath::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  m_waypointsWrd.clear();
  m_timeStamps.clear();
  std::string path;
  QzvSt st = fileInFolder(m_controller->getRobotData()->config_path + "/cartpath", m_pathFile, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  TrajectoryParser parser;
  if ((st = parser.parseFile(path, CARTPATH)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = parser.getCartPath(m_waypointsWrd, m_timeStamps)) != QZV_OK) return _QZV_ERROR(st);
  if (m_waypointsWrd.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 cartesian configuration.");
  double previous = 0.0;
  for (std::size_t i = 0; i < m_timeStamps.size(); ++i) {
    if (!(m_timeStamps[i] > previous))
      return _QZV_ERROR(QZV_FAULT, "row {:d} of [{:s}]: time {} does not follow {}", i + 1, m_pathFile, m_timeStamps[i],
                        previous);
    previous = m_timeStamps[i];
  }
  m_startPose = m_entryPose;
  m_waypointsWrd.insert(m_waypointsWrd.begin(), m_startPose);
  m_timeStamps.insert(m_timeStamps.begin(), 0.0);
  m_goalPose = m_waypointsWrd.back();
  return QZV_OK;
}

QzvSt CPrimitiveSetCartPath::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  if (!(m_maxLinVel > 0.0) || !(m_maxAngVel > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "speed limits must be positive ({}, {})", m_maxLinVel, m_maxAngVel);
  // The replay follows the file's times (stretched by the speed scale s): no
  // stretch between two rows may ask for more than the (scaled) speed limits.
  const double s = velocityScale();
  for (std::size_t i = 1; i < m_waypointsWrd.size(); ++i) {
    const double dt = (m_timeStamps[i] - m_timeStamps[i - 1]) / s;
    const double v = (m_waypointsWrd[i].m_pos - m_waypointsWrd[i - 1].m_pos).norm() / dt;
    const double w = Eigen::Quaterniond(m_waypointsWrd[i].m_rot).angularDistance(Eigen::Quaterniond(m_waypointsWrd[i - 1].m_rot)) / dt;
    if (v > m_maxLinVel * (1.0 + 1e-9) || w > m_maxAngVel * (1.0 + 1e-9))
      return _QZV_ERROR_UI(QZV_FAULT, "row {:d} of [{:s}] needs {} m/s and {} rad/s, above the limits {} m/s and {} rad/s",
                           i, m_pathFile, v, w, m_maxLinVel, m_maxAngVel);
  }
  std::vector<Eigen::VectorXd> points;
  for (const QzvFrame& f : m_waypointsWrd) points.emplace_back(Eigen::VectorXd(f.m_pos));
  QzvSt st = m_timedSpline.reset();
  if (st == QZV_OK) st = m_spline.reset();
  if (st == QZV_OK) st = m_rotSpline.reset();
  if (st == QZV_OK) st = SplineInterpolate(points, m_timeStamps, m_timedSpline);
  if (st == QZV_OK) st = SplineInterpolate(points, m_spline, 1.0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  double duration = 0.0;
  const double T = m_spline.totalTime();
  if (T > 0.0) {
    const double L = m_spline.getSplineLength();
    // Rows at one position leave no length: the duration then comes from the rotation alone.
    if (L > 0.0 && (st = m_spline.timeScale((L / T) / m_maxLinVel)) != QZV_OK) return _QZV_ERROR(st);
    duration = L > 0.0 ? m_spline.totalTime() : 0.0;
  }
  m_totalRotation =
      Eigen::Quaterniond(m_goalPose.m_rot).angularDistance(Eigen::Quaterniond(m_waypointsWrd.front().m_rot));
  if (m_totalRotation >= k_ptDurationEps) {
    std::vector<Eigen::VectorXd> r(2, Eigen::VectorXd::Zero(1));
    r[1][0] = m_totalRotation;
    if ((st = SplineInterpolate(r, m_rotSpline, 1.0)) != QZV_OK) return _QZV_ERROR(st);
    const double Tr = m_rotSpline.totalTime();
    if ((st = m_rotSpline.timeScale((m_totalRotation / Tr) / m_maxAngVel)) != QZV_OK) return _QZV_ERROR(st);
    duration = std::max(duration, m_rotSpline.totalTime());
  }
  // Arrival is tested from the end of the replay on, and not before the speed-sized time.
  m_trajDuration = std::max(duration, m_timeStamps.back() / s);
  return QZV_OK;
}

QzvSt CPrimitiveSetCartPath::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_replayTime += k_cycle * velocityScale();
  if (!setUpDone()) return QZV_OK;
  const double t = m_replayTime;
  if (m_timedSpline.evaluate(t, m_pos) < 0)
    return _QZV_ERROR(QZV_FAULT, "the path of [{:s}] could not be evaluated", m_ptName);
  m_desiredPose.m_pos = m_pos;
  const std::size_t count = m_timeStamps.size();
  std::size_t n = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (m_timeStamps[i] > t) {
      n = i;
      break;
    }
  }
  if (n >= count || n == 0) {
    m_desiredPose.m_rot = m_waypointsWrd[n == 0 ? 0 : count - 1].m_rot;
  } else {
    const Eigen::Quaterniond a(m_waypointsWrd[n - 1].m_rot), b(m_waypointsWrd[n].m_rot);
    if (a.angularDistance(b) > k_ptDurationEps) {
      const double u = (t - m_timeStamps[n - 1]) / (m_timeStamps[n] - m_timeStamps[n - 1]);
      m_desiredPose.m_rot = a.slerp(u, b).toRotationMatrix();
    } else {
      m_desiredPose.m_rot = m_waypointsWrd[n - 1].m_rot;
    }
  }
  const QzvSt st = commandDesiredPose(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

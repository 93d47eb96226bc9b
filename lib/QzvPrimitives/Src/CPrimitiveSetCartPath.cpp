/*
 * Replays a file of timed Cartesian poses: a spline through the rows gives the position at the
 * replay time, and slerp between neighbouring rows gives the orientation. The same two steps,
 * readRows and then buildSplines, fill either the members directly or one of m_cartSlots on behalf
 * of the job. A finished slot is announced through its atomic flag, and takeCartSlot, called from
 * execute, exchanges its contents with the members. Until the set-up is done, execute commands no
 * pose.
 */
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

CPrimitiveSetCartPath::CPrimitiveSetCartPath() {
  m_typeName = "SETCARTPATH";
  // Reserved up front so that fillSlot can copy a name of up to this length without allocating.
  for (CartSlot& slot : m_cartSlots) slot.pathFile.reserve(CPrimitiveMoveMicroLine::k_maxPathChars);
}

// The job works on m_cartSlots, so it is stopped here, in the destructor body, while those members
// still exist.
CPrimitiveSetCartPath::~CPrimitiveSetCartPath() { m_job.stop(); }

QzvSt CPrimitiveSetCartPath::updateInputParams() {
  QzvSt st = updatePreferJntPos();
  if (st == QZV_OK) st = readInput(m_inputParams, "maxVel", &m_maxLinVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotVel", &m_maxAngVel);
  // Each read runs only if the one before succeeded, so st holds the first failure. The speeds are
  // not range-checked here; buildSplines rejects values that are not positive.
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

// Reads the file into poses and times and puts the start pose in front at time 0. Both outputs are
// cleared first, so a failure never leaves rows of an earlier file behind. On success there are at
// least two poses.
QzvSt CPrimitiveSetCartPath::readRows(const std::string& folder, const std::string& file, const QzvFrame& start,
                                      std::vector<QzvFrame>* poses, std::vector<double>* times) {
  poses->clear();
  times->clear();
  std::string path;
  QzvSt st = fileInFolder(folder, file, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  TrajectoryParser parser;
  if ((st = parser.parseFile(path, CARTPATH)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = parser.getCartPath(*poses, *times)) != QZV_OK) return _QZV_ERROR(st);
  if (poses->empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 cartesian configuration.");
  // Starting from 0 forces the first row's time above 0, since the start pose takes time 0 below.
  // Strictly rising times also keep every later division by a time difference away from zero. The
  // negated comparison rejects NaN as well.
  double previous = 0.0;
  for (std::size_t i = 0; i < times->size(); ++i) {
    if (!((*times)[i] > previous))
      return _QZV_ERROR(QZV_FAULT, "row {:d} of [{:s}]: time {} does not follow {}", i + 1, file, (*times)[i],
                        previous);
    previous = (*times)[i];
  }
  // File times 0.5 and 1.2 become 0, 0.5 and 1.2. Index i of the result is therefore row i of the
  // file counted from 1, which the error message in buildSplines relies on.
  poses->insert(poses->begin(), start);
  times->insert(times->begin(), 0.0);
  return QZV_OK;
}

QzvSt CPrimitiveSetCartPath::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  m_startPose = m_entryPose;
  const QzvSt st =
      readRows(m_controller->getRobotData()->config_path + "/cartpath", m_pathFile, m_startPose, &m_waypointsWrd,
               &m_timeStamps);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_goalPose = m_waypointsWrd.back();
  return QZV_OK;
}

// Static in effect: it works on its arguments alone, so the same code serves the members and a job
// slot. timed follows the file's times and drives the replay; spline and rot are sized by the
// speed limits and only contribute to the duration here.
QzvSt CPrimitiveSetCartPath::buildSplines(const std::string& file, const std::vector<QzvFrame>& poses,
                                          const std::vector<double>& times, double s, double maxLinVel,
                                          double maxAngVel, CubicBezierSpline* timed, CubicBezierSpline* spline,
                                          CubicBezierSpline* rot, double* totalRotation, double* duration) {
  if (!(maxLinVel > 0.0) || !(maxAngVel > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "speed limits must be positive ({}, {})", maxLinVel, maxAngVel);
  // The replay follows the file's times (stretched by the speed scale s): no
  // stretch between two rows may ask for more than the (scaled) speed limits.
  for (std::size_t i = 1; i < poses.size(); ++i) {
    // Replay time runs s times as fast as real time, so a stretch takes dt / s. Rows 0.1 m and 0.5
    // s apart at s = 0.5 take 1 s, giving v = 0.1 m/s. Both v and w are means over the stretch.
    const double dt = (times[i] - times[i - 1]) / s;
    const double v = (poses[i].m_pos - poses[i - 1].m_pos).norm() / dt;
    const double w = Eigen::Quaterniond(poses[i].m_rot).angularDistance(Eigen::Quaterniond(poses[i - 1].m_rot)) / dt;
    if (v > maxLinVel * (1.0 + 1e-9) || w > maxAngVel * (1.0 + 1e-9))
      return _QZV_ERROR_UI(QZV_FAULT, "row {:d} of [{:s}] needs {} m/s and {} rad/s, above the limits {} m/s and {} rad/s",
                           i, file, v, w, maxLinVel, maxAngVel);
  }
  std::vector<Eigen::VectorXd> points;
  for (const QzvFrame& f : poses) points.emplace_back(Eigen::VectorXd(f.m_pos));
  // The splines may still hold an earlier path, for instance one swapped into the slot by
  // takeCartSlot, so they are emptied before new segments are added.
  QzvSt st = timed->reset();
  if (st == QZV_OK) st = spline->reset();
  if (st == QZV_OK) st = rot->reset();
  if (st == QZV_OK) st = SplineInterpolate(points, times, *timed);
  if (st == QZV_OK) st = SplineInterpolate(points, *spline, 1.0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  double d = 0.0;
  const double T = spline->totalTime();
  if (T > 0.0) {
    const double L = spline->getSplineLength();
    // Rows at one position leave no length: the duration then comes from the rotation alone.
    if (L > 0.0 && (st = spline->timeScale((L / T) / maxLinVel)) != QZV_OK) return _QZV_ERROR(st);
    d = L > 0.0 ? spline->totalTime() : 0.0;
  }
  *totalRotation = Eigen::Quaterniond(poses.back().m_rot).angularDistance(Eigen::Quaterniond(poses.front().m_rot));
  // Angle between the first and last orientation only; turns in between are not summed. Below the
  // threshold no rotation spline is built, which also avoids scaling one of zero length.
  if (*totalRotation >= k_ptDurationEps) {
    std::vector<Eigen::VectorXd> r(2, Eigen::VectorXd::Zero(1));
    r[1][0] = *totalRotation;
    if ((st = SplineInterpolate(r, *rot, 1.0)) != QZV_OK) return _QZV_ERROR(st);
    const double Tr = rot->totalTime();
    if ((st = rot->timeScale((*totalRotation / Tr) / maxAngVel)) != QZV_OK) return _QZV_ERROR(st);
    d = std::max(d, rot->totalTime());
  }
  // Arrival is tested from the end of the replay on, and not before the speed-sized time.
  *duration = std::max(d, times.back() / s);
  return QZV_OK;
}

QzvSt CPrimitiveSetCartPath::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  const QzvSt st = buildSplines(m_pathFile, m_waypointsWrd, m_timeStamps, velocityScale(), m_maxLinVel, m_maxAngVel,
                                &m_timedSpline, &m_spline, &m_rotSpline, &m_totalRotation, &m_trajDuration);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitiveSetCartPath::fillSlot(std::size_t index) {
  CartSlot& slot = m_cartSlots[index];
  slot.pathFile = m_pathFile;
  slot.scale = velocityScale();
}

// Does the slow work, file reading and spline fitting, on the slot's own data. A cancelled or
// failed build returns without setting built, so this run never offers a half-filled slot to
// takeCartSlot.
QzvSt CPrimitiveSetCartPath::buildSlot(std::size_t index) {
  CartSlot& slot = m_cartSlots[index];
  QzvSt st = readRows(m_controller->getRobotData()->config_path + "/cartpath", slot.pathFile, slot.entryPose,
                      &slot.waypointsWrd, &slot.timeStamps);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Capped before buildSplines, so that both the row check and the duration use the reduced
  // limits; takeCartSlot later copies them to the members.
  if (slot.manual) capManualSpeeds(*m_controller->getRobotData(), &slot.maxLinVel, &slot.maxAngVel);
  if (m_job.cancelled()) return QZV_OK;
  st = buildSplines(slot.pathFile, slot.waypointsWrd, slot.timeStamps, slot.scale, slot.maxLinVel, slot.maxAngVel,
                    &slot.timedSpline, &slot.spline, &slot.rotSpline, &slot.totalRotation, &slot.duration);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_job.cancelled()) return QZV_OK;
  // Must stay the last write: the release store pairs with the acquire load in takeCartSlot and
  // makes everything written to the slot before it visible there.
  slot.built.store(true, std::memory_order_release);
  return QZV_OK;
}

void CPrimitiveSetCartPath::takeCartSlot() {
  // Once set up, the slot holds the data swapped out of the members; a second exchange would bring
  // that old data back.
  if (!m_hasSlot || setUpDone()) return;
  CartSlot& slot = m_cartSlots[m_slot];
  if (!slot.built.load(std::memory_order_acquire)) return;
  // What the cycle sampled before goes into the slot: the next job there frees it, off the cycle.
  m_waypointsWrd.swap(slot.waypointsWrd);
  m_timeStamps.swap(slot.timeStamps);
  std::swap(m_timedSpline, slot.timedSpline);
  std::swap(m_spline, slot.spline);
  std::swap(m_rotSpline, slot.rotSpline);
  m_totalRotation = slot.totalRotation;
  m_trajDuration = slot.duration;
  m_startPose = slot.entryPose;
  // Read after the swap. The list cannot be empty, because readRows puts the start pose in front.
  m_goalPose = m_waypointsWrd.back();
  m_maxLinVel = slot.maxLinVel;
  m_maxAngVel = slot.maxAngVel;
  m_setUpDone.store(true, std::memory_order_release);
}

QzvSt CPrimitiveSetCartPath::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_replayTime += k_cycle * velocityScale();
  takeCartSlot();
  if (!setUpDone()) return QZV_OK;
  const double t = m_replayTime;
  if (m_timedSpline.evaluate(t, m_pos) < 0)
    return _QZV_ERROR(QZV_FAULT, "the path of [{:s}] could not be evaluated", m_ptName);
  m_desiredPose.m_pos = m_pos;
  const std::size_t count = m_timeStamps.size();
  // n becomes the first row later than t, and stays at count once t has reached the last time, in
  // which case the last orientation is held.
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
      // Share of the current stretch already covered: for times 0, 1, 3 and t = 2, n is 2 and u =
      // (2 - 1) / (3 - 1) = 0.5. Nearly equal orientations skip the slerp and keep the earlier
      // row's rotation.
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

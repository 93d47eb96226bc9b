/*
 * Plans a chain of linked blocks from waypoints and samples the result one control period at a
 * time. The planning side, usually a queued job, builds the blocks and slides a look-ahead window
 * along them: a backward pass limits the corner velocities, a forward pass generates the profiles.
 * The sampling side, step, advances pathTime, finds the block for it and evaluates that block. The
 * two sides meet in atomics: block flags, m_ready, the total duration and the indices that hold
 * planning back. A job must be stopped before the blocks are deleted.
 */
#include "TrajectoryPlannerBase.h"

#include "QzvFileSystem.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "QzvMathDefs.h"
#include "QzvTimeUtilities.h"
#include "QzvValueBounds.h"

namespace qzv {

namespace {
constexpr std::size_t k_waypointCapacity = 500;
constexpr double k_factorMaxRate = 10.0;   // 1/s
constexpr double k_factorMaxAcc = 500.0;   // 1/s^2
constexpr double k_controlPeriod = 0.001;  // s
constexpr double k_pi = 3.141592653589793;
}  // namespace

TrajectoryPlannerBase::TrajectoryPlannerBase() { waypoints.reserve(k_waypointCapacity); }

// The job captures this and walks the blocks, so it has to end before they are freed.
TrajectoryPlannerBase::~TrajectoryPlannerBase() {
  stopJob();
  deleteBlocks();
}

void TrajectoryPlannerBase::stopJob() {
  // The request comes first because start() loops until planning finishes, fails or is told to
  // stop; waiting without it could last as long as the path.
  requestStop();
  jobGuard.rearm();  // waits for a running job; a queued one will not start
}

// The returned status tells whether the job was queued. A failure of the work itself shows up
// later through m_lookAheadFailed, which the wrapper sets. The work and name are captured by value
// because the job outlives this call.
QzvSt TrajectoryPlannerBase::enqueueJob(std::function<QzvSt()> work, const std::string& name) {
  auto job = [this, work = std::move(work), name]() -> QzvSt {
    const QzvSt st = work();
    if (st != QZV_OK) {
      m_lookAheadFailed.store(true, std::memory_order_release);
      return _QZV_ERROR(st, "[{}] planning failed, the path will not be completed", name);
    }
    return st;
  };
  if (jobGuard.enqueue(std::move(job), name, 19) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// ---- set-up ----------------------------------------------------------------

QzvSt TrajectoryPlannerBase::setKinematicConstraints(double pathJerk, double cornerAcc, double cornerJerk) {
  // The three limits are checked before any is stored, so a refused call leaves the former set
  // intact.
  if (pathJerk < 1e-9) return _QZV_ERROR(QZV_FAULT, "maximum jerk must be positive!");
  if (cornerAcc < 1e-9) return _QZV_ERROR(QZV_FAULT, "maximum corner acceleration must be positive!");
  if (cornerJerk < 1e-9) return _QZV_ERROR(QZV_FAULT, "maximum corner jerk must be positive!");
  maxPathJerk = pathJerk;
  maxCornerAcc = cornerAcc;
  maxCornerJerk = cornerJerk;
  return QZV_OK;
}

QzvSt TrajectoryPlannerBase::setWrenchTransitionRate(double wrenchVel, double wrenchAcc) {
  if (wrenchVel < 1e-9) return _QZV_ERROR(QZV_FAULT, "maximum wrench velocity must be positive!");
  if (wrenchAcc < 1e-9) return _QZV_ERROR(QZV_FAULT, "maximum wrench acceleration must be positive!");
  maxWrenchVel = wrenchVel;
  maxWrenchAcc = wrenchAcc;
  return QZV_OK;
}

QzvSt TrajectoryPlannerBase::setMaxLookAheadNumber(unsigned int n) {
  if (n == 0) return _QZV_ERROR(QZV_FAULT, "look ahead number should be positive");
  maxLookAheadNumber = n;
  return QZV_OK;
}

void TrajectoryPlannerBase::clearStartState() {
  m_ready.store(false, std::memory_order_release);
  endReached = false;
  m_lookAheadFinished.store(false, std::memory_order_release);
  // A cleared filter is initialised again by the next step(), at the factor passed to that call.
  velocityFactorFilter.clear();
  pathTime = 0.0;
  m_totalDuration.store(0.0, std::memory_order_release);
}

QzvSt TrajectoryPlannerBase::initialize(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation) {
  startPosition = position;
  startOrientation = orientation;
  startPoseSet = true;
  waypoints.clear();
  clearStartState();
  WaypointData start;
  start.position = position;
  start.orientation = orientation;
  // The start pose is waypoint 0, so the first block runs from here to the first programmed point.
  waypoints.push_back(start);
  lastWaypoint = start;
  return QZV_OK;
}

QzvSt TrajectoryPlannerBase::initialize(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation,
                                        const std::string& fileName) {
  startPosition = position;
  startOrientation = orientation;
  startPoseSet = true;
  waypoints.clear();
  clearStartState();
  std::string path;
  // Resolving the name before queueing lets the caller get the refusal directly; the job resolves
  // it again from the name, so this path is not kept.
  if (resolveTrajectoryFile(fileName, &path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return enqueueJob([this, name = fileName]() { return readFromFile(name); }, "TrajectoryPlanner-readFromFile");
}

// Accepts relative names without a ".." part. With folder "/traj", "a/b.txt" becomes
// "/traj/a/b.txt", while "/b.txt", "a/../b.txt" and an empty name are refused. With no folder set,
// the name is used as it stands.
QzvSt TrajectoryPlannerBase::resolveTrajectoryFile(const std::string& fileName, std::string* path) const {
  const std::filesystem::path p(fileName);
  bool inside = !fileName.empty() && !p.has_root_path();
  for (const auto& part : p) {
    if (part == "..") inside = false;
  }
  if (!inside) return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} is outside the trajectory folder!", fileName);
  *path = trajectoryFolder.empty() ? fileName : (std::filesystem::path(trajectoryFolder) / p).string();
  return QZV_OK;
}

// Rebuilds the waypoints from the start pose and then plans in the same call, so it returns when
// planning ends, not when the file has been read.
QzvSt TrajectoryPlannerBase::readFromFile(const std::string& fileName) {
  if (!startPoseSet) return _QZV_ERROR(QZV_FAULT, "Start pose not set!");
  waypoints.clear();
  WaypointData start;
  start.position = startPosition;
  start.orientation = startOrientation;
  waypoints.push_back(start);
  lastWaypoint = start;

  std::string path;
  if (resolveTrajectoryFile(fileName, &path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  std::string text, why;
  if (filesystem::_ReadNamedFile(path, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} cannot be read: {}", fileName, why);
  }
  std::istringstream in(text);

  std::string line;
  std::size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank line
    std::istringstream ss(line);
    double x, y, z, qw, qx, qy, qz, v, a, j;
    // A line holds ten numbers: position, quaternion with w first, then velocity, acceleration and
    // jerk limits. Fewer than ten refuse the whole file; text after the tenth is not looked at.
    if (!(ss >> x >> y >> z >> qw >> qx >> qy >> qz >> v >> a >> j)) {
      waypoints.resize(1);  // the start only: nothing of the refused file stays
      return _QZV_ERROR(QZV_FAULT, "Read trajectory file error!");
    }
    WaypointData wp;
    wp.position = Eigen::Vector3d(x, y, z);
    // The quaternion is checked as the file holds it, then normalised.
    if (!bounds::normalizedUnitQuaternion(qw, qx, qy, qz, &wp.orientation)) {
      waypoints.resize(1);
      return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} line {}: the orientation ({}, {}, {}, {}) is not a unit quaternion",
                        fileName, lineNo, qw, qx, qy, qz);
    }
    wp.maxVel = v;
    wp.maxAcc = a;
    wp.maxJerk = j;
    // A point within 1e-6 of the last kept one would give a block of almost no length. Its
    // orientation and limits are dropped with it, and the next line is compared with the kept
    // point.
    if ((wp.position - lastWaypoint.position).norm() < 1e-6) {
      _QZV_INFO("skip data: {}, {}, {}", x, y, z);
      continue;
    }
    waypoints.push_back(wp);
    lastWaypoint = wp;
  }
  endPosition = lastWaypoint.position;
  endOrientation = lastWaypoint.orientation;
  return prepareForLookAhead();
}

// In a job this returns once the work is queued; otherwise it blocks until the planning loop ends.
// The direct path sets m_lookAheadFailed itself because it bypasses the wrapper in enqueueJob.
QzvSt TrajectoryPlannerBase::finish(bool runInJob) {
  if (runInJob)
    return enqueueJob([this]() { return prepareForLookAhead(); }, "TrajectoryPlannerBase-prepareForLookAhead");
  const QzvSt st = prepareForLookAhead();
  if (st != QZV_OK) {
    m_lookAheadFailed.store(true, std::memory_order_release);
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// The order matters: the window opens at headBlock, which the block step sets, and start() has
// nothing to plan without a window.
QzvSt TrajectoryPlannerBase::prepareForLookAhead() {
  if (processGeometry() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (initializeBlocks() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (initializeLookAheadWindow(headBlock) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return start();
}

QzvSt TrajectoryPlannerBase::reset() {
  // The job has to be gone before the flags and blocks below change under it. m_stopRequested is
  // cleared after that, or the next start() would leave on its first round.
  stopJob();
  m_ready.store(false, std::memory_order_release);
  m_stopRequested.store(false, std::memory_order_release);
  endReached = false;
  m_lookAheadFinished.store(false, std::memory_order_release);
  m_lookAheadFailed.store(false, std::memory_order_release);
  lookAheadRuns = 0;
  m_windowEndIndex.store(0);
  m_currentIndex.store(0);
  m_totalDuration.store(0.0, std::memory_order_release);
  pathTime = 0.0;
  m_onlineLoopActive.store(false, std::memory_order_release);
  velocityFactorFilter.clear();
  deleteBlocks();
  return QZV_OK;
}

void TrajectoryPlannerBase::deleteBlocks() {
  TrajectoryBlock* b = headBlock;
  while (b) {
    // next is read before its owner is deleted. Afterwards the pointers into the chain are nulled,
    // so sampling finds no block rather than a freed one.
    TrajectoryBlock* n = b->next;
    delete b;
    b = n;
  }
  headBlock = nullptr;
  m_tailBlock.store(nullptr);
  windowEndBlock = windowStartBlock = currentBlock = lastEvaluatedBlock = nullptr;
  m_plannedEndBlock.store(nullptr);
}

QzvSt TrajectoryPlannerBase::initializeBlocks() { return createBlocks(); }

QzvSt TrajectoryPlannerBase::createBlocks() {
  deleteBlocks();
  if (waypoints.size() < 2) return _QZV_ERROR(QZV_FAULT, "at least 2 waypoints are needed to build blocks");
  TrajectoryBlock* prev = nullptr;
  // N waypoints give N - 1 blocks, each using the limits of the waypoint it ends at. With maxVel
  // 0.2 and 0.5 at waypoints 1 and 2, the blocks get corner velocities 0 to 0.2 and 0.2 to 0.5,
  // and the last end is then set to 0.
  for (std::size_t i = 1; i < waypoints.size(); ++i) {
    auto* b = new TrajectoryBlock();
    b->initialize(waypoints[i].maxVel, waypoints[i].maxAcc, waypoints[i].maxJerk,
                  i == 1 ? 0.0 : waypoints[i - 1].maxVel, waypoints[i].maxVel);
    b->prev = prev;
    if (prev) {
      prev->next = b;
    } else {
      headBlock = b;
    }
    prev = b;
  }
  // The size check above guarantees at least one round, so prev is not null here. The path has to
  // end at rest.
  prev->endCornerVel = 0.0;
  m_tailBlock.store(prev);
  return QZV_OK;
}

// ---- look-ahead ------------------------------------------------------------

QzvSt TrajectoryPlannerBase::initializeCornerVel(TrajectoryBlock* first) {
  TrajectoryBlock* b = first;
  if (!b) return QZV_OK;
  double a = b->programmedVel;
  while (b) {
    // Makes both sides of a corner agree on the lowest of the two programmed velocities and the
    // corner's own limit. Blocks at 0.5 and 0.3 with a corner of 0.4 give min(0.5, 0.4) = 0.4,
    // then min(0.4, 0.3) = 0.3 on both sides.
    a = std::min(a, b->endCornerVel);
    if (b->next) {
      const double c = std::min(a, b->next->programmedVel);
      b->endCornerVel = c;
      b->next->startCornerVel = c;
      a = b->next->programmedVel;
    } else {
      b->endCornerVel = std::min(b->programmedVel, b->endCornerVel);
    }
    b = b->next;
  }
  return QZV_OK;
}

// Velocity reached from v0 over the length when acceleration rises and falls at the jerk limit
// without a constant phase. The coefficients expand (v + v0)^2 (v - v0) = jerk * length^2; with v0
// = 0, length 1 and jerk 8, v is 2. The smallest non-negative root is taken, and no root gives 0.
double TrajectoryPlannerBase::computeVelByLength(double v0, double length, double jerk) {
  std::vector<double> roots;
  _CubicEquationRealRoots(v0, -v0 * v0, -(v0 * v0 * v0 + jerk * length * length), &roots);
  double best = 0.0;
  bool found = false;
  for (double r : roots) {
    if (r > -1e-9) {
      const double v = std::fabs(r);
      if (!found || v < best) best = v;
      found = true;
    }
  }
  return found ? best : 0.0;
}

// Velocity at which the acceleration just touches its limit before falling again: from 0.5 with
// acc 2 and jerk 4 it is 1.5. Above this a constant-acceleration phase is needed.
double TrajectoryPlannerBase::computeVelByAcc(double acc, double jerk, double v0) { return v0 + acc * acc / jerk; }

double TrajectoryPlannerBase::recomputeVel(double A, double J, double v0, double L) {
  // Solves J v^2 + A^2 v + A^2 v0 - J v0^2 - 2 A J L = 0, the case with a constant-acceleration
  // phase. With A = J = L = 1 and v0 = 0, D is 9 and v is 1.
  const double D = A * A * A * A - 4.0 * J * (A * A * v0 - J * v0 * v0 - 2.0 * A * J * L);
  if (D < 0.0) {
    _QZV_WARNING("tmp < 0");
    return 0.0;
  }
  return (std::sqrt(D) - A * A) / (2.0 * J);
}

// Highest velocity at the far end of a block given v at the near end. Speeding up and slowing down
// cover the same length, so both look-ahead passes can use it. With A = J = 1, L = 3 and v = 0 the
// jerk-only result of about 2.08 exceeds 1, so recomputeVel gives 2.
double TrajectoryPlannerBase::reachableVel(double v, const TrajectoryBlock* b) {
  const double A = b->maxAcc, J = b->maxJerk, L = b->posLength;
  double vR = computeVelByLength(v, L, J) - 1e-9;
  if (vR > computeVelByAcc(A, J, v) - 1e-9) vR = recomputeVel(A, J, v, L);
  return std::max(vR, 0.0);
}

QzvSt TrajectoryPlannerBase::initializeLookAheadWindow(TrajectoryBlock* startBlock) {
  std::lock_guard<std::mutex> lock(mutex);
  return openWindowLocked(startBlock);
}

// The caller must hold the mutex, which is not recursive; initializeLookAheadWindow is the entry
// that takes it.
QzvSt TrajectoryPlannerBase::openWindowLocked(TrajectoryBlock* startBlock) {
  if (!startBlock) {
    _QZV_WARNING("startBlock == nullptr");
    return QZV_OK;
  }
  windowStartBlock = startBlock;
  TrajectoryBlock* end = startBlock;
  // The count includes the start block: a look-ahead of 3 ends two blocks further on, or at the
  // end of a shorter chain.
  for (unsigned int i = 1; i < maxLookAheadNumber && end->next; ++i) end = end->next;
  windowEndBlock = end;
  m_plannedEndBlock.store(end, std::memory_order_release);
  return QZV_OK;
}

QzvSt TrajectoryPlannerBase::runLookAhead() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!windowEndBlock || !windowStartBlock) return QZV_OK;
  TrajectoryBlock* const ws = windowStartBlock;

  if (windowEndBlock != ws) {
    // The backward pass assumes a stop at the window's end, so the path can still come to rest if
    // nothing beyond it gets planned. Going back, each start velocity is capped by what can be
    // braked to the velocity after it.
    double v = 0.0;
    for (TrajectoryBlock* b = windowEndBlock; b && b != ws; b = b->prev) {
      const double vR = reachableVel(v, b);
      v = std::min({vR, b->startCornerVel, b->cornerVelLimit});
      b->startVel = v;
      if (b->prev) b->prev->endVel = v;
    }
  }

  TrajectoryBlock* b = ws;
  // The previous block is already generated, so its end time and end velocity are fixed and this
  // block has to take them over.
  if (b->prev) {
    b->startTime = b->prev->endTime;
    b->startVel = b->prev->endVel;
  }
  double v = b->startVel;
  TrajectoryBlock* const tail = m_tailBlock.load();
  for (;;) {
    // The backward pass did not check whether the block can speed up enough, so its end velocity
    // is lowered to what the real start velocity allows and handed to the next block.
    b->endVel = std::min(b->endVel, reachableVel(v, b));
    if (b->next) b->next->startVel = b->endVel;
    if (b->generateTrajectory() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // step() caps pathTime at this total, so it grows after the block's profile exists.
    m_totalDuration.store(m_totalDuration.load() + b->duration, std::memory_order_release);
    TrajectoryBlock* n = b->next;
    if (!n) {
      if (tail) m_lookAheadFinished.store(true, std::memory_order_release);
      break;
    }
    n->startTime = b->endTime;
    // The last block is generated along with the one before it, since no later window could change
    // it.
    if (n == tail) {
      if (n->generateTrajectory() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      m_totalDuration.store(m_totalDuration.load() + n->duration, std::memory_order_release);
      m_lookAheadFinished.store(true, std::memory_order_release);
      break;
    }
    // Once the window reaches the tail, the backward pass started from the real end. The remaining
    // limits are final, so the rest of the chain is generated in this run; otherwise one block is
    // done and the window moves on.
    if (windowEndBlock == tail) {
      b = n;
      v = n->startVel;
      continue;
    }
    break;
  }

  m_plannedEndBlock.store(windowEndBlock, std::memory_order_release);
  windowStartBlock = ws->next;
  windowEndBlock = windowEndBlock->next;
  if (windowEndBlock) m_windowEndIndex.store(windowEndBlock->index);
  return QZV_OK;
}

QzvSt TrajectoryPlannerBase::start() {
  for (;;) {
    if (m_lookAheadFinished.load(std::memory_order_acquire)) {
      _QZV_INFO("Finished planning");
      return QZV_OK;
    }
    // Sleeping at the top of the round also covers the continue below, which would otherwise spin.
    LoopTimer::usleep(k_defaultPlannerLoopInterval);
    takeHandedOverWork();
    if (m_stopRequested.load(std::memory_order_acquire)) {
      _QZV_INFO("Client request to stop planning");
      _QZV_INFO("Finished planning");
      return QZV_OK;
    }
    // Keeps planning from running too far ahead of the motion. With a look-ahead of 10 and
    // minLookAheadRuns 5, a window end at 20 waits while the current index is 4 and goes on at 5.
    // Signed values allow a negative difference.
    const std::int64_t ahead =
        static_cast<std::int64_t>(m_windowEndIndex.load()) - static_cast<std::int64_t>(m_currentIndex.load());
    if (ahead > static_cast<std::int64_t>(maxLookAheadNumber) + minLookAheadRuns) continue;
    if (runLookAhead() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    ++lookAheadRuns;
    // A short path may finish before the minimum number of runs, so finishing also makes it ready.
    if (lookAheadRuns >= minLookAheadRuns || m_lookAheadFinished.load(std::memory_order_acquire))
      m_ready.store(true, std::memory_order_release);
  }
}

// ---- sampling --------------------------------------------------------------

TrajectoryBlock* TrajectoryPlannerBase::locateBlock(double time) {
  TrajectoryBlock* const cur = currentBlock;
  if (!cur) return nullptr;
  if (!m_ready.load(std::memory_order_acquire)) return cur;
  // The search moves forward from the current block and stops at the first one not yet generated.
  // With end times 1.0 and 2.5, time 1.0 selects the second block. Past the planned part the
  // current block is returned, and its evaluate holds the end pose.
  for (TrajectoryBlock* b = cur; b && b->isGenerated(); b = b->next) {
    if (time + 1e-9 < b->endTime) {
      currentBlock = b;
      return b;
    }
  }
  return cur;
}

QzvSt TrajectoryPlannerBase::evaluate(double time, Eigen::Vector3d* position, Eigen::Quaterniond* orientation,
                                      Eigen::Vector3d* linVel, Eigen::Vector3d* linAcc, Eigen::Vector3d* angVel) {
  TrajectoryBlock* b = locateBlock(time);
  if (!b) return _QZV_ERROR(QZV_FAULT, "Failed to find block!");
  if (b->evaluate(time, position, orientation, linVel, linAcc, angVel) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  lastEvaluatedBlock = b;
  return QZV_OK;
}

double TrajectoryPlannerBase::getVelNorm(double time) {
  // This lookup can advance currentBlock, so asking for a velocity also moves the sampling
  // position.
  TrajectoryBlock* b = locateBlock(time);
  if (!b) {
    _QZV_ERROR(QZV_FAULT, "Failed to find block!");
    return 0.0;
  }
  return b->getVelNorm(time);
}

QzvSt TrajectoryPlannerBase::step(Eigen::Vector3d* position, Eigen::Quaterniond* orientation, Vector6d* velocity,
                                  Vector6d* acceleration, Vector6d* wrench, double f) {
  if (f < -1e-9 || f > 1.000000001)
    return _QZV_ERROR(QZV_FAULT, "velocity scaling factor should be in range of 0 ~ 1");
  // Starting the filter at f avoids a ramp from zero on the first call; later changes are limited
  // in rate and acceleration.
  if (!velocityFactorFilter.isInitialized()) velocityFactorFilter.init(f, 0.0, k_controlPeriod);
  double s = 0.0, sd = 0.0, sdd = 0.0;
  if (velocityFactorFilter.run(f, 0.0, k_factorMaxRate, k_factorMaxAcc, &s, &sd, &sdd) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  const double total = m_totalDuration.load(std::memory_order_acquire);
  // The filtered factor stretches time: at 0.5 each call adds 0.0005 s. If planning lags, the cap
  // holds the motion at the end of the planned part.
  pathTime = std::min(pathTime + s * k_controlPeriod, total);

  Eigen::Vector3d p, v, a, w;
  Eigen::Quaterniond q;
  if (evaluate(pathTime, &p, &q, &v, &a, &w) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // start() compares this index with the window end to decide whether to plan further.
  m_currentIndex.store(lastEvaluatedBlock->index, std::memory_order_release);
  currentSegmentId = lastEvaluatedBlock->segmentId;

  if (position) *position = p;
  if (orientation) *orientation = q;
  if (velocity) {
    velocity->head<3>() = v * s;
    velocity->tail<3>().setZero();
  }
  if (acceleration) {
    // Chain rule for scaled time: with s = 0.5, a = 2, v = 1 and sd = 0.2 the result is 0.5 + 0.2
    // = 0.7.
    acceleration->head<3>() = a * s * s + v * sd;
    acceleration->tail<3>().setZero();
  }
  if (wrench) {
    for (int i = 0; i < 6; ++i) {
      SecondOrderTrajectoryFilter& flt = wrenchFilters[static_cast<std::size_t>(i)];
      // Each component starts at its start wrench and keeps its filter state between calls, so a
      // new block's wrench is approached gradually.
      if (!flt.isInitialized()) flt.init(startWrench[i], 0.0, k_controlPeriod);
      double out = 0.0;
      if (flt.run(lastEvaluatedBlock->wrench[i], 0.0, maxWrenchVel, maxWrenchAcc, &out) != QZV_OK)
        return _QZV_ERROR(QZV_FAULT);
      (*wrench)[i] = out;
    }
  }
  // pathTime also sits at the total while planning lags behind, so the time alone does not prove
  // the end.
  if (std::fabs(pathTime - total) < 1e-9 && !hasUnplannedMoves()) endReached = true;
  return QZV_OK;
}

double TrajectoryPlannerBase::getProgrammedVel() const {
  if (lastEvaluatedBlock) return lastEvaluatedBlock->programmedVel;
  if (currentBlock) return currentBlock->programmedVel;
  return 0.0;
}

QzvSt TrajectoryPlannerBase::getEndPose(Eigen::Vector3d* position, Eigen::Quaterniond* orientation) const {
  if (!position || !orientation) return _QZV_ERROR(QZV_FAULT, "pose pointer did not initialize!");
  *position = endPosition;
  *orientation = endOrientation;
  return QZV_OK;
}

double TrajectoryPlannerBase::getWindowEndDistance() const {
  // Sums from the start of the planned end block to the end of the chain, counting the first
  // positional piece of a block. Without a planned end it covers the whole chain.
  TrajectoryBlock* b = m_plannedEndBlock.load(std::memory_order_acquire);
  if (!b) b = headBlock;
  double sum = 0.0;
  for (; b; b = b->next) {
    if (!b->posSegments.empty()) sum += b->posSegments.front()->truncatedLength;
  }
  return sum;
}

bool TrajectoryPlannerBase::isCusp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double angleDeg) {
  const double na = a.norm(), nb = b.norm();
  // Written as negations so that a NaN norm is rejected along with a zero one.
  if (!(na > 0.0) || !(nb > 0.0)) return false;
  // True when the directions differ by more than 180 - angleDeg. For 10 degrees the threshold is
  // about -0.985: a full reversal at -1 is a cusp, a right-angle turn at 0 is not.
  return std::cos((180.0 - angleDeg) * k_pi / 180.0) > a.dot(b) / (na * nb);
}

bool TrajectoryPlannerBase::isCusp(const SegmentBase* segA, const SegmentBase* segB, double angleDeg) {
  if (!segA || !segB) return false;
  Eigen::Vector3d va, vb;
  segA->getVelByU(1.0, &va, true);
  segB->getVelByU(0.0, &vb, true);
  return isCusp(va, vb, angleDeg);
}

}  // namespace qzv

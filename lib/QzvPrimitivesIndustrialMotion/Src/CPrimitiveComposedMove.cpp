#include "CPrimitiveComposedMove.h"

#include <google/protobuf/text_format.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "QzvTrajectoryParam.h"

namespace qzv {

namespace {
const Vector6d k_defaultWrench = Vector6d::Zero();
constexpr std::size_t k_splineReserve = 100;
}  // namespace

CPrimitiveComposedMove::CPrimitiveComposedMove() {
  m_typeName = "COMPOSEDMOVE";
  m_splinePositions.reserve(k_splineReserve);
  m_splineOrientations.reserve(k_splineReserve);
  m_splineVels.reserve(k_splineReserve);
  m_splineAccs.reserve(k_splineReserve);
  m_splineWrenches.reserve(k_splineReserve);
  // What every entry fills, taken once when the primitive is loaded.
  m_fileName.reserve(k_maxPathChars);
  m_trajFileName.reserve(k_maxPathChars);
  m_entryPath.reserve(k_maxPathChars);
  for (EntryRecord& rec : m_records) rec.path.reserve(k_maxPathChars);
  m_planner = std::make_unique<ComposedTrajectoryPlanner>();
}

CPrimitiveComposedMove::~CPrimitiveComposedMove() { m_job.stop(); }

void CPrimitiveComposedMove::reserveRoutes(std::size_t waypoints) {
  for (EntryRecord& rec : m_records) {
    rec.poses.reserve(waypoints);
    rec.vels.reserve(waypoints);
    rec.accs.reserve(waypoints);
    rec.waitTimes.reserve(waypoints);
    rec.zones.reserve(waypoints);
    rec.diPorts.reserve(waypoints);
    rec.diValues.reserve(waypoints);
    rec.enableWait.reserve(waypoints);
  }
}

QzvSt CPrimitiveComposedMove::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.clear();
  if ((st = updateCommonInput()) != QZV_OK) return _QZV_ERROR(st);
  ParamVector3d weights;
  if ((st = readInput(m_inputParams, "nullspaceGradientScaling", &weights)) != QZV_OK) return _QZV_ERROR(st);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

bool CPrimitiveComposedMove::plannerReady() const {
  return m_plannerOwner.load(std::memory_order_acquire) == m_activation && CPrimitiveMoveMicroLine::plannerReady();
}

bool CPrimitiveComposedMove::planFailed() const {
  if (jobState() == JobState::failed) return true;
  return m_plannerOwner.load(std::memory_order_acquire) == m_activation && CPrimitiveMoveMicroLine::planFailed();
}

QzvSt CPrimitiveComposedMove::setupTpParams() {
  // The job of a previous entry may still be filling the planner: end it first.
  m_job.stop();
  m_planner.reset();
  auto planner = std::make_unique<ComposedTrajectoryPlanner>();
  QzvSt st = planner->reset();
  if (st == QZV_OK) st = planner->setMaxLookAheadNumber(k_maxLookAheadNum);
  if (st != QZV_OK) return _QZV_ERROR(st);
  planner->equalRadius = m_equalRadius;
  if ((st = planner->setKinematicConstraints(m_maxPathJerk, m_maxCornerAcc, m_maxCornerJerk)) != QZV_OK)
    return _QZV_ERROR(st);
  planner->enableDivide(false);
  m_planner = std::move(planner);
  // A new entry whose planner the cycle may read at once.
  ++m_activation;
  m_plannerOwner.store(m_activation, std::memory_order_release);
  return QZV_OK;
}

void CPrimitiveComposedMove::beginSplineRun() {
  m_splinePositions.clear();
  m_splineOrientations.clear();
  m_splineVels.clear();
  m_splineAccs.clear();
  m_splineWrenches.clear();
  m_splinePositions.push_back(m_lastEndPos);
  m_splineOrientations.push_back(m_lastEndOri);
}

QzvSt CPrimitiveComposedMove::pathFileFor(std::string_view name, std::string* out) const {
  bool inside = !name.empty() && name.front() != '/';
  for (std::size_t from = 0; inside && from <= name.size();) {
    const std::size_t to = std::min(name.find('/', from), name.size());
    if (name.substr(from, to - from) == "..") inside = false;
    from = to + 1;
  }
  if (!inside) return _QZV_ERROR(QZV_FAULT, "file name [{:s}] must stay inside its folder", name);
  const std::string& config = m_controller->getRobotData()->robot_config_file;
  const std::size_t cut = config.find_last_of("/\\");
  const std::string_view dir = cut == std::string::npos ? std::string_view() : std::string_view(config).substr(0, cut);
  constexpr std::string_view k_folder = "/cartpath/";
  if (dir.size() + k_folder.size() + name.size() > k_maxPathChars)
    return _QZV_ERROR(QZV_FAULT, "path file [{:s}]: its path in [{:s}/cartpath] is longer than {} characters", name,
                      dir, k_maxPathChars);
  out->assign(dir);
  out->append(k_folder);
  out->append(name);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  QzvSt st = getCurControlledPtPose(m_startPose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointPoses.clear();
  if ((st = pathFileFor(m_fileName, &m_entryPath)) != QZV_OK) return _QZV_ERROR(st);
  m_trajFileName.assign(m_entryPath);
  _QZV_INFO("m_trajFileName:{}", m_trajFileName);
  // The file system is not asked here: the plan's preparation checked the file,
  // and the job reports one that is missing now (the move then fails, see execute).
  return QZV_OK;
}

namespace {
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

QzvSt CPrimitiveComposedMove::preloadTraj() {
  // Inputs an assignment sets at entry may name another file then: such a node's job checks it.
  if (!m_paramAssignments.empty()) return QZV_OK;
  const ParamBase* name = m_inputParams.getParams("fileName");
  if (name == nullptr || !name->m_hasData) return QZV_OK;  // a move without a path file, or one given later
  std::string fileName, path;
  if (name->getData(&fileName) != QZV_OK) return QZV_OK;
  // A name the entry refuses (outside the folder, too long) is refused there with its reason.
  if (m_controller == nullptr || m_controller->getRobotData() == nullptr || pathFileFor(fileName, &path) != QZV_OK)
    return QZV_OK;
  if (!isRegularFile(path)) return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", path);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::pathFileMissing() const {
  const EntryRecord* rec = currentRecord();
  if (rec == nullptr || jobState() != JobState::failed || !rec->pathMissing.load(std::memory_order_acquire))
    return QZV_OK;
  return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", m_entryPath);
}

QzvSt CPrimitiveComposedMove::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = pathFileMissing();
  if (st == QZV_OK) st = CPrimitiveMoveMicroLine::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::fillEntryRecord(EntryRecord& rec) {
  rec.start = m_startPose;
  rec.equalRadius = m_equalRadius;
  rec.pathJerk = m_maxPathJerk;
  rec.cornerAcc = m_maxCornerAcc;
  rec.cornerJerk = m_maxCornerJerk;
  rec.path.assign(m_entryPath);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::preparePlanner(const EntryRecord& rec) {
  auto* planner = composedPlanner();
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  // Ends the planner's job of an earlier entry; then as the planner was made.
  QzvSt st = planner->reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  planner->currentSegmentId = 0;
  planner->firstSegment = true;
  planner->startWrench.setZero();
  planner->endPosition.setZero();
  planner->endOrientation.setIdentity();
  if ((st = planner->setMaxLookAheadNumber(k_maxLookAheadNum)) != QZV_OK) return _QZV_ERROR(st);
  planner->equalRadius = rec.equalRadius;
  if ((st = planner->setKinematicConstraints(rec.pathJerk, rec.cornerAcc, rec.cornerJerk)) != QZV_OK)
    return _QZV_ERROR(st);
  planner->enableDivide(false);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::runEntryJob(EntryRecord& rec) {
  m_lastEndPos = rec.start.m_pos;
  m_lastEndOri = Eigen::Quaterniond(rec.start.m_rot);
  m_splinePositions.clear();
  m_splineOrientations.clear();
  if (!isRegularFile(rec.path)) {
    rec.pathMissing.store(true, std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", rec.path);
  }
  const QzvSt st = initializeMoveInstructionFromFile(rec.path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::startEntryJob(std::string_view name, int priority) {
  PtJobSlots::Lease lease = m_recordSlots.claim(k_entryRecords);
  // The planner of the earlier entry is no longer the cycle's.
  const std::uint32_t activation = ++m_activation;
  if (!lease) {
    m_jobStatus.store(jobStatus(activation, JobState::failed), std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "job [{:s}] refused: {} earlier jobs of its owner are still queued or running", name,
                      k_entryRecords);
  }
  EntryRecord& rec = m_records[lease.index()];
  rec.timeoutIndex.store(0, std::memory_order_relaxed);
  rec.segmentsAdded.store(0, std::memory_order_relaxed);
  rec.allSegmentsAdded.store(false, std::memory_order_relaxed);
  rec.terminate.store(false, std::memory_order_relaxed);
  rec.pathMissing.store(false, std::memory_order_relaxed);
  QzvSt st = fillEntryRecord(rec);
  if (st != QZV_OK) {
    m_jobStatus.store(jobStatus(activation, JobState::failed), std::memory_order_release);
    return _QZV_ERROR(st);
  }
  m_currentRecord = static_cast<int>(lease.index());
  const std::uint64_t running = jobStatus(activation, JobState::running);
  m_jobStatus.store(running, std::memory_order_release);
  auto body = [this, running, activation, lease = std::move(lease)]() -> QzvSt {
    EntryRecord& r = m_records[lease.index()];
    QzvSt s = preparePlanner(r);
    if (s == QZV_OK) {
      m_plannerOwner.store(activation, std::memory_order_release);
      // An exit before the planner was set up: its look-ahead ends at once.
      if (m_job.cancelled()) m_planner->requestStop();
      s = runEntryJob(r);
    }
    finishJob(running, s);
    return s;
  };
  st = m_job.start(std::move(body), name, priority);
  if (st != QZV_OK) {
    m_jobStatus.store(jobStatus(activation, JobState::failed), std::memory_order_release);
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_desiredPose = m_startPose;
  configureMaxTcpVel(isManualState(states.m_systemState));
  const QzvSt st = startEntryJob("CPrimitiveComposedMove-initializeMoveInstructionFromFile", 19);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::parseCartesianPose(std::istream& in, Eigen::Vector3d* position,
                                                 Eigen::Quaterniond* orientation) {
  double x = 0, y = 0, z = 0, qw = 1, qx = 0, qy = 0, qz = 0;
  in >> x >> y >> z >> qw >> qx >> qy >> qz;
  *position = Eigen::Vector3d(x, y, z);
  *orientation = Eigen::Quaterniond(qw, qx, qy, qz);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::parseZoneLevelProto(const std::string& word, ZoneLevel* zone) {
  const auto it = ZoneLevelName.find(word);
  if (it == ZoneLevelName.end()) return _QZV_ERROR(QZV_FAULT, "invalid zone level:{}", word);
  *zone = it->second;
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::parseConstraints(std::istream& in, double* vel, double* acc, ZoneLevel* zone,
                                               Vector6d* wrench) {
  std::string word;
  in >> *vel >> *acc >> word;
  const QzvSt st = parseZoneLevelProto(word, zone);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *wrench = Vector6d::Zero();
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::initializeMoveInstructionFromFile(const std::string& fileName) {
  std::ifstream file(fileName);
  // A file that vanished since the entry's check fails the plan rather than finishing it empty.
  if (!file.is_open()) return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", fileName);
  ComposedTrajectoryPlanner* planner = composedPlanner();
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  std::string previous, line;
  ZoneLevel zone = ZoneLevel::ZFine;
  while (std::getline(file, line)) {
    if (m_job.cancelled()) return _QZV_ERROR(QZV_FAULT, "reading of [{:s}] cancelled", fileName);
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (previous == k_moveSplineCmd && cmd != k_moveSplineCmd) {
      const QzvSt st = planner->addSpline(m_splinePositions, m_splineOrientations, m_splineVels, m_splineAccs, zone,
                                          m_splineWrenches);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    if (previous != k_moveSplineCmd && cmd == k_moveSplineCmd) beginSplineRun();
    double vel = 0.0, acc = 0.0;
    Vector6d wrench = Vector6d::Zero();
    if (cmd == k_moveLineCmd) {
      Eigen::Vector3d p;
      Eigen::Quaterniond q;
      (void)parseCartesianPose(in, &p, &q);
      if (parseConstraints(in, &vel, &acc, &zone, &wrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      (void)planner->addLine(m_lastEndPos, p, m_lastEndOri, q, vel, acc, zone, wrench);
      m_lastEndPos = p;
      m_lastEndOri = q;
    } else if (cmd == k_moveCircleCmd) {
      Eigen::Vector3d pm, p;
      Eigen::Quaterniond qm, q;
      (void)parseCartesianPose(in, &pm, &qm);
      (void)parseCartesianPose(in, &p, &q);
      if (parseConstraints(in, &vel, &acc, &zone, &wrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      (void)planner->addArc(m_lastEndPos, pm, p, m_lastEndOri, qm, q, vel, acc, zone, wrench);
      m_lastEndPos = p;
      m_lastEndOri = q;
    } else if (cmd == k_moveSplineCmd) {
      Eigen::Vector3d p;
      Eigen::Quaterniond q;
      (void)parseCartesianPose(in, &p, &q);
      if (parseConstraints(in, &vel, &acc, &zone, &wrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      m_splinePositions.push_back(p);
      m_splineOrientations.push_back(q);
      m_splineVels.push_back(vel);
      m_splineAccs.push_back(acc);
      m_splineWrenches.push_back(wrench);
      m_lastEndPos = p;
      m_lastEndOri = q;
    }
    previous = cmd;
  }
  if (previous == k_moveSplineCmd) {
    const QzvSt st = planner->addSpline(m_splinePositions, m_splineOrientations, m_splineVels, m_splineAccs, zone,
                                        m_splineWrenches);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (planner->finish(true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

std::string CPrimitiveComposedMove::trajProtoFolder() const {
  return m_controller->getRobotData()->config_path + k_trajProtoPath;
}

QzvSt CPrimitiveComposedMove::parseTrajectoryProto(const std::string& fileName) {
  std::string path;
  if (fileInFolder(trajProtoFolder(), fileName, &path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  std::ifstream file(path);
  if (!file.is_open()) return _QZV_ERROR(QZV_FAULT, "failed to open trajectory file [{:s}]", fileName);
  std::stringstream text;
  text << file.rdbuf();
  proto::TrajectoryParams msg;
  if (!google::protobuf::TextFormat::ParseFromString(text.str(), &msg))
    return _QZV_ERROR(QZV_FAULT, "failed to parse trajectory file [{:s}]", fileName);
  QzvTrajectoryParam traj;
  QzvSt st = traj.protoToQzvTrajectory(msg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.clear();
  m_wrenches.clear();
  m_pathProfiles.clear();
  m_maxVel.clear();
  m_maxAcc.clear();
  m_zones.clear();
  auto addPoint = [&](const PointPattern& p) -> QzvSt {
    ZoneLevel zone = ZoneLevel::ZFine;
    const QzvSt s = parseZoneLevelProto(p.m_blendZone, &zone);
    if (s != QZV_OK) return _QZV_ERROR(s);
    m_waypointCoords.push_back(p.m_coord);
    m_wrenches.push_back(p.m_wrench);
    m_pathProfiles.push_back(p.m_pathProfile);
    m_maxVel.push_back(p.m_velocity);
    m_maxAcc.push_back(p.m_acceleration);
    m_zones.push_back(zone);
    return QZV_OK;
  };
  for (const auto& pattern : traj.m_patterns) {
    if (const auto* point = dynamic_cast<const PointPattern*>(pattern.get())) {
      if ((st = addPoint(*point)) != QZV_OK) return _QZV_ERROR(st);
      continue;
    }
    // A shaped pattern contributes the points it expands into.
    for (const auto& point : pattern->m_points) {
      if (point && (st = addPoint(*point)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::initializeMoveInstructionFromProto(const std::string& fileName,
                                                                 const QzvStateSet& states) {
  QzvSt st = parseTrajectoryProto(fileName);
  if (st == QZV_OK) st = configureWaypoints(states, nullptr);
  if (st == QZV_OK) st = initializeTrajectoryPlan();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::initializeTrajectoryPlan() {
  const std::vector<QzvFrame>& P = m_waypointPoses;
  const std::size_t n = P.size();
  if (n > 0) {
    m_lastEndPos = P[0].m_pos;
    m_lastEndOri = Eigen::Quaterniond(P[0].m_rot);
  }
  m_splinePositions.clear();
  m_splineOrientations.clear();
  ComposedTrajectoryPlanner* planner = composedPlanner();
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  if (n < 2) return _QZV_ERROR(QZV_FAULT, "At least provide 2 waypoints");
  if (m_pathProfiles.size() < n || m_maxVel.size() < n || m_maxAcc.size() < n || m_zones.size() < n ||
      m_wrenches.size() < n)
    return _QZV_ERROR(QZV_FAULT, "the waypoint lists do not match the {:d} waypoints", n);
  planner->startWrench = m_wrenches[0];
  PathProfile previous = m_pathProfiles[0];
  PathProfile s = previous;
  for (std::size_t i = 1; i < n; ++i) {
    s = m_pathProfiles[i];
    const Eigen::Quaterniond qi(P[i].m_rot);
    if (s == PathProfile::spline) {
      if (previous != PathProfile::spline || i == 1) beginSplineRun();
      m_splinePositions.push_back(P[i].m_pos);
      m_splineOrientations.push_back(qi);
      m_splineVels.push_back(m_maxVel[i]);
      m_splineAccs.push_back(m_maxAcc[i]);
      m_splineWrenches.push_back(m_wrenches[i]);
    }
    if (previous == PathProfile::spline && s != PathProfile::spline) {
      const QzvSt st = planner->addSpline(m_splinePositions, m_splineOrientations, m_splineVels, m_splineAccs,
                                          m_zones[i - 1], m_splineWrenches);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    if (s == PathProfile::line) {
      (void)planner->addLine(m_lastEndPos, P[i].m_pos, m_lastEndOri, qi, m_maxVel[i], m_maxAcc[i], m_zones[i],
                             m_wrenches[i]);
    } else if (s == PathProfile::arc) {
      if (i + 1 >= n) return _QZV_ERROR(QZV_FAULT, "the arc at waypoint {:d} has no end point", i);
      _QZV_INFO("add arc!");
      const Eigen::Quaterniond qe(P[i + 1].m_rot);
      (void)planner->addArc(m_lastEndPos, P[i].m_pos, P[i + 1].m_pos, m_lastEndOri, qi, qe, m_maxVel[i], m_maxAcc[i],
                            m_zones[i], m_wrenches[i]);
      ++i;
    }
    m_lastEndPos = P[i].m_pos;
    m_lastEndOri = Eigen::Quaterniond(P[i].m_rot);
    previous = s;
  }
  if (s == PathProfile::spline) {
    const QzvSt st = planner->addSpline(m_splinePositions, m_splineOrientations, m_splineVels, m_splineAccs,
                                        m_zones.back(), m_splineWrenches);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (planner->finish(true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::reverseWaypointsProto() {
  std::reverse(m_waypointPoses.begin(), m_waypointPoses.end());
  std::reverse(m_waypointCoords.begin(), m_waypointCoords.end());
  std::reverse(m_wrenches.begin(), m_wrenches.end());
  std::reverse(m_pathProfiles.begin(), m_pathProfiles.end());
  std::reverse(m_maxVel.begin(), m_maxVel.end());
  std::reverse(m_maxAcc.begin(), m_maxAcc.end());
  std::reverse(m_zones.begin(), m_zones.end());
  // A speed belongs to the piece that ends at its waypoint: reversed, it moves one place on.
  for (std::size_t i = m_maxVel.size(); i > 1; --i) m_maxVel[i - 1] = m_maxVel[i - 2];
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::originalWaypointsProcessingProto() {
  if (!m_waypointPoses.empty()) m_waypointPoses.erase(m_waypointPoses.begin());
  if (!m_waypointCoords.empty()) m_waypointCoords.erase(m_waypointCoords.begin());
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::enterWithoutConfigWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = enterSteps(states, cmds, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.cancel();
  const QzvSt st = CPrimitiveMoveMicroLine::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

#include "CPrimitiveComposedMove.h"

#include "QzvFileSystem.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "QzvTrajectoryParam.h"
#include "QzvValueBounds.h"

namespace qzv {

namespace {
const Vector6d k_defaultWrench = Vector6d::Zero();
constexpr std::size_t k_splineReserve = 100;
}  // namespace

CPrimitiveComposedMove::CPrimitiveComposedMove()
    : CPrimitiveMoveMicroLine(std::make_unique<ComposedTrajectoryPlanner>(),
                              "CPrimitiveComposedMove-initializeMoveInstructionFromFile") {
  m_typeName = "COMPOSEDMOVE";
  m_splinePositions.reserve(k_splineReserve);
  m_splineOrientations.reserve(k_splineReserve);
  m_splineVels.reserve(k_splineReserve);
  m_splineAccs.reserve(k_splineReserve);
  m_splineWrenches.reserve(k_splineReserve);
}

CPrimitiveComposedMove::~CPrimitiveComposedMove() { m_job.stop(); }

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

void CPrimitiveComposedMove::beginSplineRun() {
  m_splinePositions.clear();
  m_splineOrientations.clear();
  m_splineVels.clear();
  m_splineAccs.clear();
  m_splineWrenches.clear();
  m_splinePositions.push_back(m_lastEndPos);
  m_splineOrientations.push_back(m_lastEndOri);
}

QzvSt CPrimitiveComposedMove::preparePlanner(const EntryRecord& rec) {
  auto* planner = dynamic_cast<ComposedTrajectoryPlanner*>(rec.planner);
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
  QzvSt st = checkRecordPathFile(rec);
  if (st == QZV_OK) st = initializeMoveInstructionFromFile(rec.path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::parseCartesianPose(std::istream& in, Eigen::Vector3d* position,
                                                 Eigen::Quaterniond* orientation) {
  double x = 0, y = 0, z = 0, qw = 1, qx = 0, qy = 0, qz = 0;
  if (!(in >> x >> y >> z >> qw >> qx >> qy >> qz)) {
    return _QZV_ERROR(QZV_FAULT, "the move's pose does not read as seven numbers x y z qw qx qy qz");
  }
  // The quaternion is checked as the file holds it, then normalised.
  Eigen::Quaterniond q;
  if (!bounds::normalizedUnitQuaternion(qw, qx, qy, qz, &q)) {
    return _QZV_ERROR(QZV_FAULT, "the move's orientation ({}, {}, {}, {}) is not a unit quaternion", qw, qx, qy, qz);
  }
  *position = Eigen::Vector3d(x, y, z);
  *orientation = q;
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
  std::string text, why;
  // A file that vanished since the entry's check fails the plan rather than finishing it empty.
  if (filesystem::_ReadNamedFile(fileName, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} cannot be read: {}", fileName, why);
  }
  std::istringstream file(text);
  ComposedTrajectoryPlanner* planner = composedPlanner();
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  std::string previous, line;
  ZoneLevel zone = ZoneLevel::ZFine;
  int lineNo = 0;
  while (std::getline(file, line)) {
    ++lineNo;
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
    auto refused = [&] { return _QZV_ERROR(QZV_FAULT, "[{:s}] line {:d} refused, nothing of the file is run", fileName, lineNo); };
    if (cmd == k_moveLineCmd) {
      Eigen::Vector3d p;
      Eigen::Quaterniond q;
      if (parseCartesianPose(in, &p, &q) != QZV_OK) return refused();
      if (parseConstraints(in, &vel, &acc, &zone, &wrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      (void)planner->addLine(m_lastEndPos, p, m_lastEndOri, q, vel, acc, zone, wrench);
      m_lastEndPos = p;
      m_lastEndOri = q;
    } else if (cmd == k_moveCircleCmd) {
      Eigen::Vector3d pm, p;
      Eigen::Quaterniond qm, q;
      if (parseCartesianPose(in, &pm, &qm) != QZV_OK || parseCartesianPose(in, &p, &q) != QZV_OK) return refused();
      if (parseConstraints(in, &vel, &acc, &zone, &wrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      (void)planner->addArc(m_lastEndPos, pm, p, m_lastEndOri, qm, q, vel, acc, zone, wrench);
      m_lastEndPos = p;
      m_lastEndOri = q;
    } else if (cmd == k_moveSplineCmd) {
      Eigen::Vector3d p;
      Eigen::Quaterniond q;
      if (parseCartesianPose(in, &p, &q) != QZV_OK) return refused();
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

QzvSt CPrimitiveComposedMove::parseTrajectoryProto(const std::string& fileName, EntryRecord& rec) {
  std::string path;
  if (fileInFolder(trajProtoFolder(), fileName, &path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  std::string text, why;
  if (filesystem::_ReadNamedFile(path, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to open trajectory file [{:s}]: {:s}", fileName, why);
  }
  proto::TrajectoryParams msg;
  if (!google::protobuf::TextFormat::ParseFromString(text, &msg))
    return _QZV_ERROR(QZV_FAULT, "failed to parse trajectory file [{:s}]", fileName);
  QzvTrajectoryParam traj;
  QzvSt st = traj.protoToQzvTrajectory(msg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  PatternRoute& r = rec.route;
  r.coords.clear();
  r.wrenches.clear();
  r.profiles.clear();
  r.vels.clear();
  r.accs.clear();
  r.zones.clear();
  auto addPoint = [&](const PointPattern& p) -> QzvSt {
    ZoneLevel zone = ZoneLevel::ZFine;
    const QzvSt s = parseZoneLevelProto(p.m_blendZone, &zone);
    if (s != QZV_OK) return _QZV_ERROR(s);
    r.coords.push_back(p.m_coord);
    r.wrenches.push_back(p.m_wrench);
    r.profiles.push_back(p.m_pathProfile);
    r.vels.push_back(p.m_velocity);
    r.accs.push_back(p.m_acceleration);
    r.zones.push_back(zone);
    return QZV_OK;
  };
  for (const auto& pattern : traj.m_patterns) {
    if (routeCancelled()) return _QZV_ERROR(QZV_FAULT, "reading of [{:s}] cancelled", fileName);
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

QzvSt CPrimitiveComposedMove::resolveRouteFrom(EntryRecord& rec) {
  PatternRoute& r = rec.route;
  r.start = rec.start;
  QzvCoordinate first;
  first.frame = r.start;
  first.coordType = CoordinateType::WORLD;
  first.coordRef = k_worldOrigin;
  r.coords.insert(r.coords.begin(), first);
  const std::size_t n = r.coords.size();
  r.poses.assign(n, QzvFrame());
  r.poses.front() = r.start;
  if (n < 2) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no target", m_ptName);
  const QzvSt st = rec.resolve.resolveAll(r.coords, r.poses);
  if (st != QZV_OK) return _QZV_ERROR(st);
  r.goal = r.poses[n - 1];
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::initializeMoveInstructionFromProto(EntryRecord& rec) {
  QzvSt st = parseTrajectoryProto(rec.path, rec);
  if (st == QZV_OK) st = resolveRouteFrom(rec);
  if (st == QZV_OK) st = initializeTrajectoryPlan(rec.route, dynamic_cast<ComposedTrajectoryPlanner*>(rec.planner));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::initializeTrajectoryPlan(PatternRoute& route, ComposedTrajectoryPlanner* planner) {
  const std::vector<QzvFrame>& P = route.poses;
  const std::vector<PathProfile>& profiles = route.profiles;
  const std::vector<double>& vels = route.vels;
  const std::vector<double>& accs = route.accs;
  const std::vector<ZoneLevel>& zones = route.zones;
  const std::vector<Vector6d>& wrenches = route.wrenches;
  const std::size_t n = P.size();
  if (n > 0) {
    m_lastEndPos = P[0].m_pos;
    m_lastEndOri = Eigen::Quaterniond(P[0].m_rot);
  }
  m_splinePositions.clear();
  m_splineOrientations.clear();
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  if (n < 2) return _QZV_ERROR(QZV_FAULT, "At least provide 2 waypoints");
  if (profiles.size() < n || vels.size() < n || accs.size() < n || zones.size() < n || wrenches.size() < n)
    return _QZV_ERROR(QZV_FAULT, "the waypoint lists do not match the {:d} waypoints", n);
  planner->startWrench = wrenches[0];
  PathProfile previous = profiles[0];
  PathProfile s = previous;
  for (std::size_t i = 1; i < n; ++i) {
    if (routeCancelled()) return _QZV_ERROR(QZV_FAULT, "planning of the route cancelled");
    s = profiles[i];
    const Eigen::Quaterniond qi(P[i].m_rot);
    if (s == PathProfile::spline) {
      if (previous != PathProfile::spline || i == 1) beginSplineRun();
      m_splinePositions.push_back(P[i].m_pos);
      m_splineOrientations.push_back(qi);
      m_splineVels.push_back(vels[i]);
      m_splineAccs.push_back(accs[i]);
      m_splineWrenches.push_back(wrenches[i]);
    }
    if (previous == PathProfile::spline && s != PathProfile::spline) {
      const QzvSt st = planner->addSpline(m_splinePositions, m_splineOrientations, m_splineVels, m_splineAccs,
                                          zones[i - 1], m_splineWrenches);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    if (s == PathProfile::line) {
      (void)planner->addLine(m_lastEndPos, P[i].m_pos, m_lastEndOri, qi, vels[i], accs[i], zones[i], wrenches[i]);
    } else if (s == PathProfile::arc) {
      if (i + 1 >= n) return _QZV_ERROR(QZV_FAULT, "the arc at waypoint {:d} has no end point", i);
      _QZV_INFO("add arc!");
      const Eigen::Quaterniond qe(P[i + 1].m_rot);
      (void)planner->addArc(m_lastEndPos, P[i].m_pos, P[i + 1].m_pos, m_lastEndOri, qi, qe, vels[i], accs[i],
                            zones[i], wrenches[i]);
      ++i;
    }
    m_lastEndPos = P[i].m_pos;
    m_lastEndOri = Eigen::Quaterniond(P[i].m_rot);
    previous = s;
  }
  if (s == PathProfile::spline) {
    const QzvSt st = planner->addSpline(m_splinePositions, m_splineOrientations, m_splineVels, m_splineAccs,
                                        zones.back(), m_splineWrenches);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (planner->finish(true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::reverseWaypointsProto(PatternRoute& r) {
  std::reverse(r.poses.begin(), r.poses.end());
  std::reverse(r.coords.begin(), r.coords.end());
  std::reverse(r.wrenches.begin(), r.wrenches.end());
  std::reverse(r.profiles.begin(), r.profiles.end());
  std::reverse(r.vels.begin(), r.vels.end());
  std::reverse(r.accs.begin(), r.accs.end());
  std::reverse(r.zones.begin(), r.zones.end());
  // A speed belongs to the piece that ends at its waypoint: reversed, it moves one place on.
  for (std::size_t i = r.vels.size(); i > 1; --i) r.vels[i - 1] = r.vels[i - 2];
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::originalWaypointsProcessingProto(PatternRoute& r) {
  if (!r.poses.empty()) r.poses.erase(r.poses.begin());
  if (!r.coords.empty()) r.coords.erase(r.coords.begin());
  return QZV_OK;
}

QzvSt CPrimitiveComposedMove::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitiveMoveMicroLine::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.resolve = resolver();
  rec.route.clear();
  rec.speedCap = std::numeric_limits<double>::infinity();
  m_routeTaken = false;
  if (m_routeMove) {
    // Until the entry's job has built its route, the cycle holds none (emptied, storage kept).
    m_waypointPoses.clear();
    m_wrenches.clear();
    m_pathProfiles.clear();
    m_maxVel.clear();
    m_maxAcc.clear();
    m_zones.clear();
  }
  return QZV_OK;
}

void CPrimitiveComposedMove::adoptRoute(PatternRoute& r) {
  m_waypointCoords.swap(r.coords);
  m_waypointPoses.swap(r.poses);
  m_wrenches.swap(r.wrenches);
  m_pathProfiles.swap(r.profiles);
  m_maxVel.swap(r.vels);
  m_maxAcc.swap(r.accs);
  m_zones.swap(r.zones);
  m_startPose = r.start;
  m_goalPose = r.goal;
}

bool CPrimitiveComposedMove::takeEntryRoute() {
  if (!m_routeMove || m_routeTaken || jobState() != JobState::done) return false;
  EntryRecord* rec = currentRecord();
  if (rec == nullptr) return false;
  // The job has ended and holds the record no more: its lists become the cycle's.
  adoptRoute(rec->route);
  m_routeTaken = true;
  return true;
}

bool CPrimitiveComposedMove::plannerReady() const {
  return (!m_routeMove || m_routeTaken) && CPrimitiveMoveMicroLine::plannerReady();
}

QzvSt CPrimitiveComposedMove::enterWithoutConfigWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = enterSteps(states, cmds, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

#include "CPrimitiveComposedMove.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <fstream>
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
  std::ifstream file(fileName);
  // A file that vanished since the entry's check fails the plan rather than finishing it empty.
  if (!file.is_open()) return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", fileName);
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

}  // namespace qzv

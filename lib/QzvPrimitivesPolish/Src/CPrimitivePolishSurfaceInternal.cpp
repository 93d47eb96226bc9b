#include "CPrimitivePolishSurfaceInternal.h"

#include "PatternCreater.h"

namespace qzv {

CPrimitivePolishSurfaceInternal::CPrimitivePolishSurfaceInternal() {
  m_typeName = "POLISHSURFACEINTERNAL";
  m_forceAxis.setZero();
  for (auto* list : {&m_rectPositions, &m_spiralPositions}) {
    for (QzvCoordinate& c : *list) {
      c.coordType = CoordinateType::UNKNOWN;
      c.coordRef = "UNKNOWN";
    }
  }
  // What an entry copies for its job goes into storage taken here.
  for (AreaInputs& in : m_areaInputs) {
    in.areaPathType.reserve(k_inputChars);
    in.rectBlendZone.reserve(k_inputChars);
    for (auto* list : {&in.rectPositions, &in.spiralPositions}) {
      for (QzvCoordinate& c : *list) c.coordRef.reserve(k_inputChars);
    }
  }
}

QzvSt CPrimitivePolishSurfaceInternal::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitivePolish::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::size_t k = recordIndex(rec);
  if (k >= k_entryRecords) return _QZV_ERROR(QZV_FAULT, "no entry record for the area inputs");
  AreaInputs& in = m_areaInputs[k];
  in.targetWrench = m_targetWrench;
  in.contactLinearVel = m_contactLinearVel;
  in.areaPathPattern = m_areaPathPattern;
  in.areaPathType.assign(m_areaPathType);
  in.rectPositions = m_rectPositions;
  in.rectBlendZone.assign(m_rectBlendZone);
  in.rectSpacing = m_rectSpacing;
  in.spiralPositions = m_spiralPositions;
  in.spiralCloseWise = m_spiralCloseWise;
  in.spiralSpacing = m_spiralSpacing;
  return QZV_OK;
}

CPrimitivePolishSurfaceInternal::~CPrimitivePolishSurfaceInternal() { m_job.stop(); }

QzvSt CPrimitivePolishSurfaceInternal::updateTargetWrench(double value, const std::string& axis) {
  std::size_t index = 0;
  bool found = false;
  for (std::size_t i = 0; i < k_axisNames.size(); ++i) {
    if (axis == k_axisNames[i]) {
      index = i;
      found = true;
      break;
    }
  }
  if (!found) _QZV_INFO("PolishSurface:target wrench axis is not found");
  m_targetWrench[static_cast<Eigen::Index>(index)] = value;
  m_forceAxis[static_cast<Eigen::Index>(index)] = 1;
  return QZV_OK;
}

QzvSt CPrimitivePolishSurfaceInternal::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st == QZV_OK) {
    m_waypointCoords.clear();
    st = updateCommonInput();
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  const ParamSet& in = m_inputParams;
  // A new run builds its wrench from its own inputs only.
  m_targetWrench.setZero();
  m_forceAxis.setZero();
  double force = 0.0, cop1 = 0.0, cop2 = 0.0, radius = 0.0, stiffness = 0.0;
  std::string axis;
  st = readInput(in, "contactLinearVel", &m_contactLinearVel);
  if (st == QZV_OK) st = readInput(in, "contactForce", &force);
  if (st == QZV_OK) st = readInput(in, "contactAxisForce", &axis);
  if (st == QZV_OK) st = updateTargetWrench(force, axis);
  if (st == QZV_OK) st = readInput(in, "contactCOPOne", &cop1);
  if (st == QZV_OK) st = readInput(in, "contactAxisComplianceOne", &axis);
  if (st == QZV_OK) st = readInput(in, "contactCurvatureRadiusOne", &radius);
  if (st == QZV_OK) st = updateTargetWrench(cop1 * force, axis);
  if (st == QZV_OK) st = readInput(in, "contactCOPTwo", &cop2);
  if (st == QZV_OK) st = readInput(in, "contactAxisComplianceTwo", &axis);
  if (st == QZV_OK) st = readInput(in, "contactCurvatureRadiusTwo", &radius);
  if (st == QZV_OK) st = updateTargetWrench(cop2 * force, axis);
  if (st == QZV_OK) st = readInput(in, "areaPathPattern", &m_areaPathPattern);
  if (st == QZV_OK) st = readInput(in, "areaPathType", &m_areaPathType);
  if (st == QZV_OK) st = readInput(in, "fileName", &m_fileName);
  if (st == QZV_OK) st = readInput(in, "areaEnableOverWrite", &m_areaEnableOverWrite);
  if (st == QZV_OK) st = readInput(in, "rectPositionOne", &m_rectPositions[0]);
  if (st == QZV_OK) st = readInput(in, "rectPositionTwo", &m_rectPositions[1]);
  if (st == QZV_OK) st = readInput(in, "rectPositionThree", &m_rectPositions[2]);
  if (st == QZV_OK) st = readInput(in, "rectBlendZone", &m_rectBlendZone);
  if (st == QZV_OK) st = readInput(in, "rectSpacing", &m_rectSpacing);
  if (st == QZV_OK) st = readInput(in, "spiralPositionOne", &m_spiralPositions[0]);
  if (st == QZV_OK) st = readInput(in, "spiralPositionTwo", &m_spiralPositions[1]);
  if (st == QZV_OK) st = readInput(in, "spiralPositionThree", &m_spiralPositions[2]);
  if (st == QZV_OK) st = readInput(in, "spiralCloseWise", &m_spiralCloseWise);
  if (st == QZV_OK) st = readInput(in, "spiralSpacing", &m_spiralSpacing);
  if (st == QZV_OK) st = readInput(in, "maxForceVel", &m_maxForceVel);
  if (st == QZV_OK) st = readInput(in, "maxForceAcc", &m_maxForceAcc);
  if (st == QZV_OK) st = readInput(in, "frictionViscousCoeff", &m_frictionViscousCoeff);
  if (st == QZV_OK) st = readInput(in, "motionStiffnessScalePercentage", &stiffness);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolishSurfaceInternal::parseTrajectoryProto(const std::string& fileName, EntryRecord& rec) {
  const std::size_t k = recordIndex(rec);
  if (k >= k_entryRecords) return _QZV_ERROR(QZV_FAULT, "no entry record for the area inputs");
  const AreaInputs& in = m_areaInputs[k];
  if (!in.areaPathPattern) {
    if (fileName.empty()) {
      _QZV_INFO("Trajectory file name is empty");
      return QZV_OK;
    }
    const QzvSt st = CPrimitivePolish::parseTrajectoryProto(fileName, rec);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  PatternRoute& r = rec.route;
  r.coords.clear();
  r.profiles.clear();
  std::vector<QzvFrame> generated;
  PathProfile profile = PathProfile::line;
  PatternCreater creator;
  QzvSt st = QZV_OK;
  if (in.areaPathType == "rectangle" || in.areaPathType == "spiral") {
    const bool rect = in.areaPathType == "rectangle";
    const auto& corners = rect ? in.rectPositions : in.spiralPositions;
    r.coords.assign(corners.begin(), corners.end());
    if ((st = configureRoute(rec)) != QZV_OK) return _QZV_ERROR(st);
    if (r.poses.size() != 3) return _QZV_ERROR(QZV_FAULT, "the pattern needs three resolved coordinates");
    const QzvFrame f0 = r.poses[0], f1 = r.poses[1], f2 = r.poses[2];
    if (rect) {
      st = creator.createScanningPattern(f0, f1, f2, in.rectSpacing, &generated, true);
    } else {
      profile = PathProfile::spline;
      st = creator.createSpiralPattern(f0, f1, f2, in.spiralSpacing, k_spiralSamplingAngle, &generated,
                                       in.spiralCloseWise);
    }
    if (st != QZV_OK) return _QZV_ERROR(st);
  } else {
    _QZV_INFO("Traj path pattern type is not defined");
  }
  ZoneLevel zone = ZoneLevel::ZFine;
  if (!generated.empty() && (st = parseZoneLevelProto(in.rectBlendZone, &zone)) != QZV_OK) return _QZV_ERROR(st);
  const std::size_t n = generated.size();
  r.poses = generated;
  r.coords.assign(n, QzvCoordinate());
  for (std::size_t i = 0; i < n; ++i) {
    r.coords[i].frame = generated[i];
    r.coords[i].coordType = CoordinateType::WORLD;
    r.coords[i].coordRef = k_worldOrigin;
  }
  r.wrenches.assign(n, in.targetWrench);
  r.vels.assign(n, in.contactLinearVel);
  r.accs.assign(n, k_waypointAcc);
  r.profiles.assign(n, profile);
  r.zones.assign(n, zone);
  return QZV_OK;
}

}  // namespace qzv

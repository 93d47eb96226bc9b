#include "CPrimitiveMoveMicroLine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "CTaskPostureNullspace.h"
#include "MicroLineTrajectoryPlanner.h"
#include "SplineTrajectoryPlanner.h"

namespace qzv {

QzvSt fileInFolder(const std::string& folder, const std::string& name, std::string* path) {
  const std::filesystem::path p(name);
  bool inside = !name.empty() && !p.has_root_path();
  for (const auto& part : p) {
    if (part == "..") inside = false;
  }
  if (!inside) return _QZV_ERROR(QZV_FAULT, "file name [{:s}] must stay inside its folder", name);
  *path = (std::filesystem::path(folder) / p).string();
  return QZV_OK;
}

CPrimitiveMoveMicroLine::CPrimitiveMoveMicroLine() { m_typeName = "MOVE_MICRO_LINE"; }

// The planner's destructor ends and waits for its own job.
CPrimitiveMoveMicroLine::~CPrimitiveMoveMicroLine() = default;

std::string CPrimitiveMoveMicroLine::cartPathFolder() const {
  const std::string& file = m_controller->getRobotData()->robot_config_file;
  const std::size_t cut = file.find_last_of("/\\");
  const std::string dir = cut == std::string::npos ? std::string() : file.substr(0, cut);
  return dir + "/cartpath";
}

QzvSt CPrimitiveMoveMicroLine::updateCommonInput() {
  const ParamSet& in = m_inputParams;
  QzvSt st = readInput(in, "fileName", &m_fileName);
  if (st == QZV_OK) st = readInput(in, "equalRadius", &m_equalRadius);
  if (st == QZV_OK) st = readInput(in, "maxPathJerk", &m_maxPathJerk);
  if (st == QZV_OK) st = readInput(in, "maxCornerAcc", &m_maxCornerAcc);
  if (st == QZV_OK) st = readInput(in, "maxCornerJerk", &m_maxCornerJerk);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetTolLevel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_targetTolLevel < 1 || m_targetTolLevel > 10)
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel: {} out of range", m_targetTolLevel);
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.clear();
  if ((st = updateCommonInput()) != QZV_OK) return _QZV_ERROR(st);
  ParamVector3d weights;
  st = readInput(m_inputParams, "splineFitted", &m_splineFitted);
  if (st == QZV_OK) st = readInput(m_inputParams, "nullspaceGradientScaling", &weights);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::checkPathFile(const std::string& folder, const std::string& name) const {
  std::string path;
  if (fileInFolder(folder, name, &path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", path);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveCartesianMoveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_filterEnabled) {
    st = m_posFilter.init(CutoffFreqType::FREQ_10, SECOND_ORDER);
    if (st == QZV_OK) st = m_velFilter.init(CutoffFreqType::FREQ_25, SECOND_ORDER);
    if (st == QZV_OK) st = m_accFilter.init(CutoffFreqType::FREQ_25, SECOND_ORDER);
    if (st != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("filter enabled");
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = getCurControlledPtPose(m_startPose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointPoses.clear();
  m_trajFileName = cartPathFolder() + "/" + m_fileName;
  _QZV_INFO("m_trajFileName:{}", m_trajFileName);
  // A missing file would otherwise plan nothing and the move would never start.
  if ((st = checkPathFile(cartPathFolder(), m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitiveMoveMicroLine::configureMaxTcpVel(bool manual) {
  const QzvRobotData* data = m_controller->getRobotData();
  m_maxTcpVel = manual ? data->manual_speed_scale * data->manual_tcp_speed_limit : data->auto_tcp_speed_limit;
  m_reducedTcpVel = data->reduced_speed_scale * data->rm_tcp_speed_limit;
}

QzvSt CPrimitiveMoveMicroLine::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_desiredPose = m_startPose;
  configureMaxTcpVel(isManualState(states.m_systemState));
  // Replacing the planner ends and waits for the job of the previous entry first.
  m_planner.reset();
  if (m_splineFitted) {
    m_planner = std::make_unique<SplineTrajectoryPlanner>();
  } else {
    m_planner = std::make_unique<MicroLineTrajectoryPlanner>();
  }
  QzvSt st = m_planner->reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_planner->equalRadius = m_equalRadius;
  if ((st = m_planner->setKinematicConstraints(m_maxPathJerk, m_maxCornerAcc, m_maxCornerJerk)) != QZV_OK)
    return _QZV_ERROR(st);
  m_planner->setTrajectoryFolder(cartPathFolder());
  const Eigen::Quaterniond q(m_startPose.m_rot);
  if ((st = m_planner->initialize(m_startPose.m_pos, q, m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::stepPlanner(bool withWrench, double scale) {
  if (!plannerReady()) return _QZV_ERROR(QZV_FAULT, "this function should be called only after the planner's ready");
  Eigen::Vector3d endPos;
  Eigen::Quaterniond endOri;
  QzvSt st = m_planner->getEndPose(&endPos, &endOri);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_goalPose.m_pos = endPos;
  m_goalPose.m_rot = endOri.toRotationMatrix();
  m_trajDuration = m_planner->getTotalDuration();
  st = m_planner->step(&m_samplePos, &m_sampleOri, &m_sampleVel, &m_sampleAcc, withWrench ? &m_sampleWrench : nullptr,
                       scale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_filterEnabled) {
    st = m_posFilter.run(m_samplePos, m_samplePos);
    if (st == QZV_OK) st = m_velFilter.run(m_sampleVel, m_sampleVel);
    if (st == QZV_OK) st = m_accFilter.run(m_sampleAcc, m_sampleAcc);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  m_desiredPose.m_rot = m_sampleOri.toRotationMatrix();
  m_desiredPose.m_pos = m_samplePos;
  m_desiredFlangePose = m_desiredPose * m_flangeTransform;
  // The line move's sample members serve the posture and the diagnostics.
  m_pos = m_samplePos;
  m_vel = m_sampleVel.head<3>();
  m_acc = m_sampleAcc.head<3>();
  m_angVel = m_sampleVel.tail<3>();
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::updateControl(const QzvStateSet& states, QzvCmdSet* cmds, CTaskPosOri* task,
                                             bool flange) {
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  const QzvFrame& goal = flange ? m_desiredFlangePose : m_desiredPose;
  task->setGoalPose(goal);
  task->m_goalLinVel = m_sampleVel.head<3>();
  task->m_goalLinAcc = m_sampleAcc.head<3>();
  task->m_goalAngVel = m_sampleVel.tail<3>();
  m_controller->m_refPose = goal;
  m_controller->m_refTwist = m_sampleVel;
  m_controller->m_desiredTcpPose = goal;
  m_controller->m_desiredTcpVel = m_sampleVel;
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::scalePosture(const QzvStateSet& states) {
  auto* ns = dynamic_cast<CTaskPostureNullspace*>(getControlTask("PostureControl"));
  if (ns == nullptr) return QZV_OK;
  const QzvRobotData* data = m_controller->getRobotData();
  const Eigen::VectorXd& lim =
      isManualState(states.m_systemState) ? data->manual_joint_speed_limits : data->auto_joint_speed_limits;
  // |SoftNorm(v, 5)|: near 0 while the path stands still, toward 1 as it speeds up.
  const double n = m_sampleVel.norm();
  const double b = 5.0 + 1e-9;
  const double factor = n / (n + std::log1p(std::exp(-2.0 * b * n)) / b);
  if (lim.size() == ns->m_maxJntVel.size()) ns->m_maxJntVel = factor * lim;
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::pathSpeedScale(const QzvStateSet& states, double* scale) const {
  const double vp = m_planner->getProgrammedVel();
  if (vp < 1e-9) return _QZV_ERROR(QZV_FAULT, "programmedVel not valid");
  const bool reduced = states.m_sensorData != nullptr && isReducedSafetyState(states.m_sensorData->safety_state);
  const double q = std::clamp((reduced ? m_reducedTcpVel : m_maxTcpVel) / vp, 0.0, 1.0);
  *scale = q * velocityScale();
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!plannerReady()) return QZV_OK;  // the pose task holds the pose of the entry
  double scale = 0.0;
  QzvSt st = pathSpeedScale(states, &scale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = stepPlanner(false, scale)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateControl(states, cmds, posOriTask(), true)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = scalePosture(states)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::reachedGoalForReal(bool reached, bool* declared) {
  if (declared == nullptr) return _QZV_ERROR(QZV_FAULT, "no flag for the steady reach");
  *declared = false;
  if (!plannerReady() || !m_planner->endReached) {
    m_reachedTarget = false;
    return QZV_OK;
  }
  if (m_ptTime - m_trajStartTime >= m_trajDuration) {
    if (!reached) {
      m_reachedCount = 0;
      return QZV_OK;
    }
    ++m_reachedCount;
  }
  if (m_reachedCount > 9) {
    m_waypointPoses.clear();
    if (!m_reachedTarget) _QZV_INFO("target reached steadily for {} control ticks, good to go", 10);
    m_reachedTarget = true;
    *declared = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  m_flangeGoal = m_goalPose * m_flangeTransform;
  const bool reached = plannerReady() && task->reachedPose(m_flangeGoal);
  bool declared = false;
  QzvSt st = reachedGoalForReal(reached, &declared);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (m_planner) m_planner->requestStop();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

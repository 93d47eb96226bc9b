#include "CPrimitiveCoordinateLearning.h"

#include <utility>

#include "CTaskPostureBlending.h"

namespace qzv {

CPrimitiveCoordinateLearning::CPrimitiveCoordinateLearning() { m_typeName = "COORDINATELEARNING"; }

CPrimitiveCoordinateLearning::~CPrimitiveCoordinateLearning() {
  m_matchJob.stop();
  m_job.stop();
}

QzvSt CPrimitiveCoordinateLearning::updateInputParams() {
  double mm = 0.0;
  QzvSt st = readInput(m_inputParams, "taughtTrajFileName", &m_taughtTrajFileName);
  if (st == QZV_OK) st = readInput(m_inputParams, "edgeLearntTrajFileName", &m_edgeLearntTrajFileName);
  if (st == QZV_OK) st = readInput(m_inputParams, "gaussianSigma", &m_gaussianSigma);
  if (st == QZV_OK) st = readInput(m_inputParams, "resampleDist", &mm);
  if (st == QZV_OK) st = readInput(m_inputParams, "matchThreshold", &m_matchThreshold);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_resampleDist = mm * 0.001;
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::configureControlTasks(const QzvStateSet& states, QzvCmdSet*) {
  auto* posture = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_finished = false;
  m_reachedTarget = false;
  // A job of an earlier entry still running is left to end (it was cancelled); its
  // result carries that entry's number and is not taken. The jobs run one at a time.
  m_matchJob.cancel();
  ++m_activation;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_objPool = states.m_objPool;
  if ((st = getCurControlledPtPose(m_entryPose)) != QZV_OK) return _QZV_ERROR(st);
  m_pathStart = m_entryPose;  // the paths are resolved from here (the earlier match job has ended)
  if ((st = configureControlTasks(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  for (const std::string* name : {&m_taughtTrajFileName, &m_edgeLearntTrajFileName}) {
    if (name->size() > k_maxFileName)
      return _QZV_ERROR(QZV_FAULT, "path file name of {:d} characters is longer than {:d}", name->size(),
                        k_maxFileName);
  }
  PtJobSlots::Lease lease = m_requestSlots.claim(PtJobSlots::k_maxSlots);
  if (!lease) return _QZV_ERROR(QZV_FAULT, "the matching jobs of earlier entries still hold every request");
  MatchNames& slot = m_requestNames[lease.index()];
  slot.taughtLen = m_taughtTrajFileName.copy(slot.taught.data(), slot.taught.size());
  slot.edgeLen = m_edgeLearntTrajFileName.copy(slot.edge.data(), slot.edge.size());
  const std::uint64_t activation = m_activation;
  st = m_matchJob.start(
      [this, activation, lease = std::move(lease)]() mutable {
        // The job works on its own copies, made here off the cycle.
        const MatchNames& r = m_requestNames[lease.index()];
        const std::string taught(r.taught.data(), r.taughtLen), edge(r.edge.data(), r.edgeLen);
        TrajMatcher matcher = m_matcher;
        // The exit's cancel ends the matching within a fraction of a second.
        matcher.m_trajProcessor.m_cancelled = [this] { return m_matchJob.cancelled(); };
        m_jobActivation = activation;
        return parseAndProcessTraj(taught, edge, matcher);
      },
      "CPrimitiveCoordinateLearning-parseAndProcessTraj", 19);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::readPath(const std::string& file, std::vector<QzvFrame>* poses) {
  QzvSt st = parseTrajectoryProto(file);
  const QzvStateSet none;
  if (st == QZV_OK) st = configureWaypoints(none, nullptr);  // resolved like a polish path, start entry removed
  if (st != QZV_OK) return _QZV_ERROR(st);
  *poses = m_waypointPoses;
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::parseAndProcessTraj(const std::string& taughtFile, const std::string& edgeFile,
                                                       TrajMatcher& matcher) {
  TrajProcessor& p = matcher.m_trajProcessor;
  QzvSt st = readPath(taughtFile, &p.m_taughtTraj.m_traj);
  if (st == QZV_OK) st = readPath(edgeFile, &p.m_templateTraj.m_traj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  p.m_resampleDist = m_resampleDist;
  p.m_sigma = m_gaussianSigma;
  int offset = -1;
  if ((st = matcher.setupTrajProcessor()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = matcher.registerTwoTrajs(offset, m_matchThreshold)) != QZV_OK) return _QZV_ERROR(st);
  QzvFrame pose = m_resultPose;
  if ((st = matcher.Find2DTransformation(pose, offset)) != QZV_OK) return _QZV_ERROR(st);
  m_resultPose = pose;
  m_doneActivation.store(m_jobActivation, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::execute(const QzvStateSet&, QzvCmdSet*) {
  // The job's result is read only after its flag (the job writes nothing after it).
  if (!m_finished && done()) {
    m_publishedPose = m_resultPose;
    m_finished = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_finished) m_reachedTarget = true;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::updateStateParams(const QzvStateSet&, QzvCmdSet*) {
  const QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::updateOutputParams() {
  QzvCoordinate c;
  c.coordType = CoordinateType::WORLD;
  c.coordRef = k_worldOrigin;
  c.frame = m_publishedPose;
  const QzvSt st = setOutputData("transformation", &c);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_matchJob.cancel();
  const QzvSt st = CPrimitivePolish::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

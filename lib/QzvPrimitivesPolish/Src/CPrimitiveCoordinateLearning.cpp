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
  // A job of an earlier entry still running is left to end (it was cancelled); it
  // works on its own slot, and its result carries that entry's number and is not taken.
  m_matchJob.cancel();
  ++m_activation;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = getCurControlledPtPose(m_entryPose)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureControlTasks(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  for (const std::string* name : {&m_taughtTrajFileName, &m_edgeLearntTrajFileName}) {
    if (name->size() > k_maxFileName)
      return _QZV_ERROR(QZV_FAULT, "path file name of {:d} characters is longer than {:d}", name->size(),
                        k_maxFileName);
  }
  PtJobSlots::Lease lease = m_slotLeases.claim(PtJobSlots::k_maxSlots);
  if (!lease) return _QZV_ERROR(QZV_FAULT, "the matching jobs of earlier entries still hold every request");
  MatchRequest& r = m_slots[lease.index()].request;
  r.taughtLen = m_taughtTrajFileName.copy(r.taught.data(), r.taught.size());
  r.edgeLen = m_edgeLearntTrajFileName.copy(r.edge.data(), r.edge.size());
  r.pathStart = m_entryPose;
  r.objPool = states.m_objPool;
  r.resolve = resolver();
  r.resolve.m_objPool = states.m_objPool;
  r.gaussianSigma = m_gaussianSigma;
  r.resampleDist = m_resampleDist;
  r.matchThreshold = m_matchThreshold;
  const std::size_t index = lease.index();
  const std::uint64_t activation = m_activation;
  st = m_matchJob.start(
      [this, activation, lease = std::move(lease)]() mutable {
        MatchSlot& slot = m_slots[lease.index()];
        TrajMatcher matcher = m_matcher;  // the job's own, made here off the cycle
        // The exit's cancel ends the matching within a fraction of a second.
        matcher.m_trajProcessor.m_cancelled = [this] { return m_matchJob.cancelled(); };
        const QzvSt found = parseAndProcessTraj(slot.request, matcher, &slot.result);
        if (found == QZV_OK) m_doneActivation.store(activation, std::memory_order_release);
        return found;
      },
      "CPrimitiveCoordinateLearning-parseAndProcessTraj", 19);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_slot = index;
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::readPath(const std::string& file, const MatchRequest& request,
                                             std::vector<QzvFrame>* poses) {
  // The job's own record (made here, off the cycle): nothing of the primitive's lists is touched.
  EntryRecord rec;
  rec.start = request.pathStart;
  rec.resolve = request.resolve;
  QzvSt st = parseTrajectoryProto(file, rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Resolved like a polish path: from the entry pose, which is then left out.
  if ((st = resolveRouteFrom(rec)) != QZV_OK) return _QZV_ERROR(st);
  poses->assign(rec.route.poses.begin() + 1, rec.route.poses.end());
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::parseAndProcessTraj(const MatchRequest& request, TrajMatcher& matcher,
                                                       QzvFrame* result) {
  TrajProcessor& p = matcher.m_trajProcessor;
  QzvSt st = readPath(std::string(request.taughtName()), request, &p.m_taughtTraj.m_traj);
  if (st == QZV_OK) st = readPath(std::string(request.edgeName()), request, &p.m_templateTraj.m_traj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  p.m_resampleDist = request.resampleDist;
  p.m_sigma = request.gaussianSigma;
  int offset = -1;
  if ((st = matcher.setupTrajProcessor()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = matcher.registerTwoTrajs(offset, request.matchThreshold)) != QZV_OK) return _QZV_ERROR(st);
  QzvFrame pose;
  if ((st = matcher.Find2DTransformation(pose, offset)) != QZV_OK) return _QZV_ERROR(st);
  *result = pose;
  return QZV_OK;
}

QzvSt CPrimitiveCoordinateLearning::execute(const QzvStateSet&, QzvCmdSet*) {
  // The job's result is read only after its flag (the job writes nothing after it).
  if (!m_finished && done()) {
    m_publishedPose = m_slots[m_slot].result;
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

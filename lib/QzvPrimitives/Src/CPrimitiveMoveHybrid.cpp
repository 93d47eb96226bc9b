/*
 * Moves the tool along a Cartesian path while applying a wrench on selected axes; both are sampled
 * from one trajectory and sent to a unified motion and force task. A job builds the trajectory in
 * a slot, checkTermination() takes it over at the end of a cycle, and execute() samples it from
 * the next cycle on. Sampling follows a clock of its own, m_sampleTime, which advances by a scaled
 * step and can therefore run slower than the planned path. The second primitive reuses this
 * machinery but reads its poses and wrenches from a file.
 */
#include "CPrimitiveMoveHybrid.h"

#include <algorithm>
#include <cmath>

#include "CPrimitiveMoveMicroLine.h"
#include "CTaskPosture.h"
#include "QzvWaypointMoveSetup.h"
#include "TrajectoryParser.h"

namespace qzv {

namespace {
// Trajectory time added per execute() call at scale 1. The path keeps its planned timing only if
// execute() is called at this period.
constexpr double k_cycle = 0.001;
}  // namespace

CPrimitiveMoveHybrid::CPrimitiveMoveHybrid() {
  m_typeName = "MOVEHYBRID";
  // A wrench per via-point and the goal's, read at entry without allocating.
  m_wrenches.reserve(k_reservedWaypoints + 1);
  for (JobSlot& slot : m_slots) {
    slot.waypoints.reserve(k_reservedWaypoints);
    slot.wrenches.reserve(k_reservedWaypoints + 1);
  }
}

// The job runs this class's buildSlot() on this class's slots, so it is stopped before they are
// destroyed.
CPrimitiveMoveHybrid::~CPrimitiveMoveHybrid() { m_job.stop(); }

QzvSt CPrimitiveMoveHybrid::updateInputParams() {
  QzvSt st = CPrimitiveMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const ParamSet& in = m_inputParams;
  ParamVector6d axes, goal;
  m_wrenches.clear();
  st = readInput(in, "maxAcc", &m_maxLinAcc);
  if (st == QZV_OK) st = readInput(in, "maxRotAcc", &m_maxAngAcc);
  if (st == QZV_OK) st = readInput(in, "maxRadiusCurvature", &m_blendDeviation);
  if (st == QZV_OK) st = readInput(in, "wrench", &m_wrenches);
  if (st == QZV_OK) st = readInput(in, "forceAxis", &axes);
  if (st == QZV_OK) st = readInput(in, "frictionViscousCoeff", &m_frictionViscousCoeff);
  if (st == QZV_OK) st = readInput(in, "goalWrench", &goal);
  if (st == QZV_OK) st = readInput(in, "scaleWrench", &m_wrenchScale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The negated test also refuses NaN, which a plain "less than zero" would let through.
  if (!(m_wrenchScale >= 0.0)) return _QZV_ERROR(QZV_FAULT, "scaleWrench {} should not be negative", m_wrenchScale);
  m_forceAxis = axes;
  m_goalWrench = goal;
  // Appended before the scaling loop so that the goal's wrench is scaled with the others. The
  // member is a separate copy and is scaled on its own below: with a goal force of 10 and a scale
  // of 0.5, both end at 5.
  m_wrenches.push_back(m_goalWrench);
  // The scale acts on every wrench the move commands.
  for (Vector6d& w : m_wrenches) w *= m_wrenchScale;
  m_goalWrench *= m_wrenchScale;
  return QZV_OK;
}

QzvSt CPrimitiveMoveHybrid::preProcessTrajectoryGeneratorState(const QzvStateSet&, QzvCmdSet*) {
  m_trajStartTime = 0.0;
  m_sampleTime = 0.0;
  waypointmove::scaleLimits(velocityScale(), m_maxLinVel, m_maxAngVel, m_maxLinAcc, m_maxAngAcc);
  // While this is false, execute() leaves the trajectory alone and takeSlot() is free to replace
  // it.
  m_trajComplete.store(false, std::memory_order_release);
  m_hasSlot = false;
  return QZV_OK;
}

void CPrimitiveMoveHybrid::fillSlot(std::size_t index) {
  JobSlot& slot = m_slots[index];
  // The wrenches are already scaled at this point, so the job uses them as they are.
  slot.wrenches = m_wrenches;
  slot.maxLinAcc = m_maxLinAcc;
  slot.maxAngAcc = m_maxAngAcc;
  slot.blendDeviation = m_blendDeviation;
  fillSlotExtras(index);
}

// The step that decides where the path comes from. Here it is the entry pose, the via-points and
// the target; CPrimitiveSetHybridPath overrides it to read a file, and the rest of buildSlot()
// stays the same.
QzvSt CPrimitiveMoveHybrid::slotWaypoints(std::size_t index) {
  JobSlot& slot = m_slots[index];
  const QzvSt st = resolveWaypoints(slot.resolver, slot.entryPose, slot.waypoints, slot.target, &slot.waypointsWrd);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Runs in the job and goes from waypoints to speed caps to limit checks to the trajectory, because
// each step uses what the earlier ones left in the slot.
QzvSt CPrimitiveMoveHybrid::buildSlot(std::size_t index) {
  JobSlot& slot = m_slots[index];
  QzvSt st = slotWaypoints(index);
  if (st != QZV_OK) return _QZV_ERROR(st);
  slot.goalPose = slot.waypointsWrd.back();
  if (slot.manual) capManualSpeeds(*m_controller->getRobotData(), &slot.maxLinVel, &slot.maxAngVel);
  // takeSlot() reads the first wrench without a test of its own, so a slot with an empty list must
  // never be published.
  if (slot.wrenches.empty()) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no wrench to apply", m_ptName);
  if ((st = waypointmove::checkPositiveLimits(slot.maxLinVel, slot.maxLinAcc, slot.maxAngVel, slot.maxAngAcc)) !=
      QZV_OK)
    return _QZV_ERROR(st);
  // The first of two cancel checks: this one spares the trajectory computation, the later one
  // keeps a finished but unwanted result from being published.
  if (m_job.cancelled()) return QZV_OK;
  slot.traj.reset();  // the slot's earlier trajectory: no cycle samples it any more
  auto traj = std::make_unique<CartesianPoseMomentWrapper>();
  st = traj->initialize(slot.waypointsWrd, slot.wrenches, slot.blendDeviation, slot.maxLinVel, slot.maxLinAcc,
                        slot.maxAngVel, slot.maxAngAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!traj->isTrajectoryGenerated()) return _QZV_ERROR(QZV_FAULT, "the Cartesian trajectory was not completed");
  // Only a completed trajectory gets here; after a failure above, the slot's pointer stays null.
  slot.traj = std::move(traj);
  if (m_job.cancelled()) return QZV_OK;
  slot.built.store(true, std::memory_order_release);
  return QZV_OK;
}

// Called from checkTermination() in the control cycle. It does nothing until the job has set
// built, and nothing more once a trajectory has been taken for this entry.
void CPrimitiveMoveHybrid::takeSlot() {
  if (!m_hasSlot || m_trajComplete.load(std::memory_order_relaxed)) return;
  JobSlot& slot = m_slots[m_slot];
  if (!slot.built.load(std::memory_order_acquire)) return;
  // The trajectory sampled before goes into the slot: the next job there frees it, off the cycle.
  m_waypointsWrd.swap(slot.waypointsWrd);
  m_traj.swap(slot.traj);
  m_wrenches.swap(slot.wrenches);  // the same list, or the path file's
  m_startPose = slot.entryPose;
  m_goalPose = slot.goalPose;
  // The job may have lowered this for manual mode, and execute() divides by it to find the
  // reduced-mode scale, so it must match the trajectory just taken.
  m_maxLinVel = slot.maxLinVel;
  m_maxAngVel = slot.maxAngVel;
  m_sampledWrench = m_wrenches.front();
  m_trajComplete.store(true, std::memory_order_release);
  m_setUpDone.store(true, std::memory_order_release);
}

// Builds on the members instead of a slot, with the same checks as buildSlot().
QzvSt CPrimitiveMoveHybrid::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  m_desiredPose = m_waypointsWrd.front();
  if (m_wrenches.empty()) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no wrench to apply", m_ptName);
  m_sampledWrench = m_wrenches.front();
  QzvSt st = waypointmove::checkPositiveLimits(m_maxLinVel, m_maxLinAcc, m_maxAngVel, m_maxAngAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_traj.reset();  // not sampled since entry
  auto traj = std::make_unique<CartesianPoseMomentWrapper>();
  st = traj->initialize(m_waypointsWrd, m_wrenches, m_blendDeviation, m_maxLinVel, m_maxLinAcc, m_maxAngVel,
                        m_maxAngAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!traj->isTrajectoryGenerated()) return _QZV_ERROR(QZV_FAULT, "the Cartesian trajectory was not completed");
  m_traj = std::move(traj);
  m_trajComplete.store(true, std::memory_order_release);
  return QZV_OK;
}

// Entry leaves the task holding the current TCP pose, with the first wrench already set as its
// force goal. The task pointer found here is kept for execute() and checkTermination().
QzvSt CPrimitiveMoveHybrid::configureControlTasks(const QzvStateSet&, QzvCmdSet*) {
  m_unifiedTask = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (m_unifiedTask == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no unified motion/force task UnifiedControl", m_ptName);
  CTaskUnifiedMotionForce& t = *m_unifiedTask;
  t.setGoalPose(m_controller->getDynamics()->m_tcpPose);
  // The tolerances grow with the level: level 1 gives 0.0002 and 0.005, level 5 gives 0.001 and
  // 0.025.
  t.m_posTolerance = m_targetPosTolLevel * 0.0002;
  t.m_oriTolerance = m_targetPosTolLevel * 0.005;
  // Motion axes get no force goal, from the first cycle on.
  const Vector6d first = m_wrenches.empty() ? Vector6d::Zero() : Vector6d(m_wrenches.front().cwiseProduct(m_forceAxis));
  t.setGoalWrench(first, true);
  m_controller->m_refWrench = first;
  t.m_saturateOriError = false;
  t.m_enableForceRamp = false;
  CTaskUnifiedMotionForce::Vector6i axes;
  // The cast cuts off fractions: 1.0 becomes 1, while 0.9 becomes 0.
  for (int i = 0; i < 6; ++i) axes[i] = static_cast<std::int32_t>(m_forceAxis[i]);
  QzvSt st = t.setForceConstraintAxis(axes);
  if (st != QZV_OK) return _QZV_ERROR(st);
  t.m_goalWrenchScale = 1.0;
  t.m_frictionViscousCoeff = m_frictionViscousCoeff;
  // Clears the integral part of the force control, so that what an earlier run gathered does not
  // act at the start of this one.
  t.resetIntegralForce();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  // The preferred posture is used only if it has a value for each joint of the goal; otherwise the
  // posture task keeps the goal it has.
  if (m_preferJntPos.size() == posture->m_goalJntPos.size()) posture->m_goalJntPos = m_preferJntPos;
  return QZV_OK;
}

QzvSt CPrimitiveMoveHybrid::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!trajComplete()) {
    // m_sampleTime is not advanced while waiting, so the path starts at its first point however
    // long the job takes.
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  CartesianPoseMomentWrapper* traj = m_traj.get();
  if (traj == nullptr) return QZV_OK;
  m_trajDuration = traj->m_duration;
  // The clock runs at the speed scale; in the reduced safety mode it is held to the reduced TCP speed.
  double scale = velocityScale();
  // The test for a positive speed protects the division below.
  if (states.m_sensorData != nullptr && isReducedSafetyState(states.m_sensorData->safety_state) && m_maxLinVel > 0.0) {
    const QzvRobotData* data = m_controller->getRobotData();
    // With a speed scale of 1.0, a TCP limit of 0.25 and a path speed of 0.5 the ratio is 0.5, so
    // the clock runs at half speed at most. For a path speed of 0.1 the ratio of 2.5 is clamped to
    // 1, and the clock is not slowed.
    scale = std::min(scale, std::clamp(data->reduced_speed_scale * data->rm_tcp_speed_limit / m_maxLinVel, 0.0, 1.0));
  }
  const double t = m_sampleTime;
  // Advanced after t is read, so the first sample is at 0. At a scale of 0.5 the step is 0.0005,
  // and a path of duration 2 takes about 4000 calls. The clock stops exactly at the duration, so
  // the end pose and wrench are still commanded while arrival is awaited.
  m_sampleTime = std::min(m_sampleTime + k_cycle * scale, m_trajDuration);
  QzvSt st = traj->solvePose(t, m_desiredPose, m_sampledWrench);
  if (st == QZV_OK) st = traj->getTranslationVelocity(t, &m_linVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The trajectory gives velocity for a clock at full speed. With the clock slowed to half, the
  // tool covers half the distance per cycle, so the reference velocity is halved too.
  m_linVel *= scale;
  m_controller->m_refTwist.head<3>() = m_linVel.head<3>();
  m_controller->m_refTwist.tail<3>().setZero();
  // Replaces the transform taken at entry, because the unified task is given the desired pose
  // itself. checkTermination() multiplies the goal by this same value.
  m_flangeTransform = QzvFrame();
  m_desiredFlangePose = m_desiredPose;
  m_currentWrench = m_sampledWrench;
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  m_unifiedTask->setGoalPose(m_desiredPose);
  // The force axes act as a mask: with a wrench of 5 on x and 10 on z and only z set to 1, the
  // task is asked for 0 on x and 10 on z.
  const Vector6d commanded = m_currentWrench.cwiseProduct(m_forceAxis);
  m_unifiedTask->setGoalWrench(commanded, false);
  m_unifiedTask->m_goalLinVel = m_linVel.head<3>();
  m_controller->m_desiredTcpPose = m_desiredPose;
  m_controller->m_desiredTcpVel = m_controller->m_refTwist;
  if (cmds != nullptr && cmds->m_cartCmdData != nullptr) {
    QzvCartCmdData& c = *cmds->m_cartCmdData;
    c.tcpPose = m_desiredPose;
    c.tcpVel << m_linVel.head<3>(), Eigen::Vector3d::Zero();
    c.tcpWrench = commanded;
  }
  static const std::vector<double> k_unused;
  (void)logCtrlInfo(states, k_unused, k_unused, k_unused);
  m_controller->m_refWrench = commanded;
  return QZV_OK;
}

QzvSt CPrimitiveMoveHybrid::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Taken at the end of a cycle: the trajectory clock starts with the next one.
  takeSlot();
  // The duration is still the largest double right after takeSlot(), until execute() stores the
  // real one, so a move cannot end in the same call that takes its trajectory.
  if (trajComplete() && m_unifiedTask != nullptr && m_sampleTime >= m_trajDuration) {
    m_flangeGoal = m_goalPose * m_flangeTransform;
    // One hit is enough here, unlike the ten in a row of CPrimitiveMoveBase, and the flag is not
    // taken back if the pose drifts later.
    if (m_unifiedTask->reachedHybridPose(m_flangeGoal)) m_reachedTarget = true;
  }
  // Goes straight to CPrimitiveBase: the check in CPrimitiveMoveBase needs the PosOriControl task,
  // while this move works with UnifiedControl.
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveHybrid::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The exit of CPrimitiveMoveBase is not called from here, so the job is cancelled in this class.
  m_job.cancel();
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------

CPrimitiveSetHybridPath::CPrimitiveSetHybridPath() {
  m_typeName = "SETHYBRIDPATH";
  // The file's name is read at entry: room for any name a folder entry can have (NAME_MAX).
  m_pathFile.reserve(255);
  for (std::string& name : m_slotPathFiles) name.reserve(255);
}

// The job may be inside this class's slotWaypoints(), reading a stored file name, so it is stopped
// before the names are destroyed.
CPrimitiveSetHybridPath::~CPrimitiveSetHybridPath() { m_job.stop(); }

// Does not call the parent versions: the target, the via-points and the wrenches come from the
// file, so they are not read as inputs.
QzvSt CPrimitiveSetHybridPath::updateInputParams() {
  ParamVector6d axes;
  QzvSt st = readInput(m_inputParams, "hybridPathFile", &m_pathFile);
  if (st == QZV_OK) st = readInput(m_inputParams, "forceAxis", &axes);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxVel", &m_maxLinVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxAcc", &m_maxLinAcc);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotVel", &m_maxAngVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotAcc", &m_maxAngAcc);
  if (st == QZV_OK) st = readInput(m_inputParams, "blendRadiusLevel", &m_blendDeviation);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  m_forceAxis = axes;
  m_frictionViscousCoeff = 0.0;  // not an input of this primitive: no viscous friction
  // Fixed at the tightest level used here; configureControlTasks() turns it into tolerances of
  // 0.0002 and 0.005.
  m_targetPosTolLevel = 1;
  return QZV_OK;
}

// Each slot keeps its own copy of the name, because the next entry may overwrite m_pathFile while
// an earlier job is still reading.
void CPrimitiveSetHybridPath::fillSlotExtras(std::size_t index) { m_slotPathFiles[index] = m_pathFile; }

// Runs in the job, which keeps the file access out of the control cycle.
QzvSt CPrimitiveSetHybridPath::slotWaypoints(std::size_t index) {
  JobSlot& slot = jobSlot(index);
  // The slot may still hold the lists that takeSlot() swapped out of the members, so both are
  // emptied before loading.
  slot.waypointsWrd.clear();
  slot.wrenches.clear();
  QzvSt st = loadHybridPath(m_controller->getRobotData()->config_path, m_slotPathFiles[index], &slot.waypointsWrd,
                            &slot.wrenches);
  if (st != QZV_OK) return _QZV_ERROR(st);
  slot.waypointsWrd.insert(slot.waypointsWrd.begin(), slot.entryPose);
  // The entry pose has no row in the file, so the first wrench is repeated for it. Poses p1, p2
  // with wrenches w1, w2 become entry, p1, p2 with w1, w1, w2, which keeps the two lists in step.
  slot.wrenches.insert(slot.wrenches.begin(), slot.wrenches.front());
  return QZV_OK;
}

// Leaves the limits as they were read; for this primitive the velocity scale acts through the
// clock in execute().
QzvSt CPrimitiveSetHybridPath::preProcessTrajectoryGeneratorState(const QzvStateSet&, QzvCmdSet*) {
  m_trajStartTime = 0.0;
  m_sampleTime = 0.0;
  m_trajComplete.store(false, std::memory_order_release);
  return QZV_OK;
}

// Used by the job and by configureWaypoints(). It writes only to the lists the caller passes in,
// so a job can load into its slot without touching the members.
QzvSt CPrimitiveSetHybridPath::loadHybridPath(const std::string& folder, const std::string& fileName,
                                              std::vector<QzvFrame>* poses, std::vector<Vector6d>* wrenches) const {
  std::string path;
  QzvSt st = fileInFolder(folder + "/hybridpath", fileName, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  TrajectoryParser parser;
  st = parser.parseFile(path, HYBRIDPATH);
  if (st == QZV_OK) st = parser.getHybridPath(*poses, *wrenches);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Without this test a file with no rows would give a path made of the entry pose alone, which
  // would then also be its goal.
  if (poses->empty()) return _QZV_ERROR(QZV_FAULT, "hybrid path file [{:s}] has no row", fileName);
  return QZV_OK;
}

// The counterpart of slotWaypoints() that works on the members: the start pose goes in front with
// a repeat of the first wrench, and the last row of the file becomes the goal.
QzvSt CPrimitiveSetHybridPath::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  m_startPose = m_entryPose;
  m_waypointsWrd.clear();
  m_wrenches.clear();
  QzvSt st = loadHybridPath(m_controller->getRobotData()->config_path, m_pathFile, &m_waypointsWrd, &m_wrenches);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointsWrd.insert(m_waypointsWrd.begin(), m_startPose);
  m_wrenches.insert(m_wrenches.begin(), m_wrenches.front());
  m_goalPose = m_waypointsWrd.back();
  return QZV_OK;
}

}  // namespace qzv

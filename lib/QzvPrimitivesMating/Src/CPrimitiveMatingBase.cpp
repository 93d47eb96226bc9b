/*
 * Presses the TCP along a force direction through the HybridCtrl task while a planned stroke moves
 * the TCP target. Entry copies the inputs into a job slot and starts a background job that has the
 * subclass build its profiles in that slot. Each execute samples the ready profile, lets
 * updateTargetPose turn the sample into a TCP target and gives the task the matching flange goal.
 * checkTermination then sets the end flags and, on a later call, replaces the motion with a hold.
 * Job and control cycle meet in the slot, whose atomic flags are stored with release and read with
 * acquire.
 */
#include "CPrimitiveMatingBase.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "CTaskHybridCtrl.h"
#include "CTaskPostureBlending.h"
#include "QzvNameTables.h"

namespace qzv {

namespace {

// A missing system state counts as not manual, so no velocity limit is applied then. RECOVERY is
// treated like the manual states.
bool isManualState(const QzvStateSet& states) {
  if (states.m_systemState == nullptr) return false;
  const SystemState s = *states.m_systemState;
  return s == SystemState::STOPPED_MANUAL || s == SystemState::WORKING_MANUAL_EXECUTE ||
         s == SystemState::FREEDRIVE_MANUAL || s == SystemState::RECOVERY;
}

// Distance band between the second and the sixth link frame within which the arm may mate, m.
constexpr double k_minReach = 0.3;
constexpr double k_maxReach = 0.65;

}  // namespace

// Slot 0 works on the primary members and slot i on spare i - 1, so slot 1 uses m_spareParams[0].
// The raster pointers are left to the subclass that has raster generators.
CPrimitiveMatingBase::CPrimitiveMatingBase() {
  m_slots[0].params = &m_params;
  m_slots[0].stroke = &m_strokeGen;
  for (std::size_t i = 1; i < k_jobSlots; ++i) {
    m_slots[i].params = &m_spareParams[i - 1];
    m_slots[i].stroke = &m_spareStrokes[i - 1];
  }
}

// The derived part is already gone here, so a subclass whose buildStrokes the job calls has to
// stop the job in its own destructor first.
CPrimitiveMatingBase::~CPrimitiveMatingBase() { m_job.stop(); }

const QzvFrame& CPrimitiveMatingBase::tcpPose() const { return m_controller->getDynamics()->m_tcpPose; }

namespace {

// Reads one input by name, the name compared in place (an entry builds no text).
template <class T>
[[nodiscard]] QzvSt readMatingInput(const ParamSet& set, std::string_view name, T* out) {
  // The first parameter with a matching name decides. If no name matches, out is left as it was.
  for (const ParamBase* p : set.params()) {
    if (p->m_name != name) continue;
    if (p->getData(out) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
}

}  // namespace

// Reads stop at the first failure, so the members after it keep their previous values. Directions
// are stored with unit length, but a zero vector stays zero and later means "no such direction".
QzvSt CPrimitiveMatingBase::updateInputParams() {
  QzvSt st = readMatingInput(m_inputParams, "matingRange", &m_inputs.matingRange);
  if (st != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  if ((st = readMatingInput(m_inputParams, "maxMatingVel", &m_inputs.maxMatingVel)) != QZV_OK)
    return _QZV_ERROR(st, "updateInputParams");
  // The value was read afresh just above, so the scale does not build up over entries: 0.02 at
  // scale 0.5 gives 0.01 each time.
  m_inputs.maxMatingVel *= velocityScale();
  if ((st = readMatingInput(m_inputParams, "totalMatingTimes", &m_totalMatingTimes)) != QZV_OK)
    return _QZV_ERROR(st, "updateInputParams");
  if ((st = readMatingInput(m_inputParams, "forceDir", &m_inputs.forceDir)) != QZV_OK)
    return _QZV_ERROR(st, "updateInputParams");
  if (m_inputs.forceDir.squaredNorm() > 0.0) m_inputs.forceDir.normalize();
  if ((st = readMatingInput(m_inputParams, "matingDir", &m_inputs.matingDir)) != QZV_OK)
    return _QZV_ERROR(st, "updateInputParams");
  if (m_inputs.matingDir.squaredNorm() > 0.0) m_inputs.matingDir.normalize();
  if ((st = readMatingInput(m_inputParams, "matingForce", &m_inputs.matingForce)) != QZV_OK)
    return _QZV_ERROR(st, "updateInputParams");
  if ((st = readMatingInput(m_inputParams, "safetyForce", &m_inputs.safetyForce)) != QZV_OK)
    return _QZV_ERROR(st, "updateInputParams");
  if ((st = readMatingInput(m_inputParams, "maxMotionDisInForceDir", &m_inputs.maxMotionDisInForceDir)) != QZV_OK)
    return _QZV_ERROR(st, "updateInputParams");
  return QZV_OK;
}

// All per-entry flags are reset before the first check that can fail, so a failed entry leaves
// neither a slot nor an old result in use.
QzvSt CPrimitiveMatingBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A job of an earlier entry is only cancelled: it keeps building in its own slot, never in this entry's.
  m_job.cancel();
  m_hasSlot = false;
  m_matingFinished = false;
  // A negative start time means "not started"; execute replaces it on the first cycle that has a
  // ready stroke.
  m_matingStartTime = -1.0;
  m_terminated = false;
  m_jobFailed.store(false, std::memory_order_release);
  m_failureReported = false;
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr) return _QZV_ERROR(QZV_FAULT, "enter");
  m_targetFrame = tcpPose();
  m_startFrame = tcpPose();
  m_targetLinVel.setZero();
  m_targetLinAcc.setZero();
  m_targetAngVel.setZero();
  m_targetAngAcc.setZero();
  m_holdApplied = false;
  m_manualLinVelLimit = m_manualAngVelLimit = 0.0;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st, "enter");
  // This is the flange seen from the TCP. It is cached because execute needs it in each stroke
  // cycle to turn the TCP target into a flange goal.
  m_flangeOffset = m_controller->getDynamics()->m_tcpInFlange.inverse();
  if ((st = initCtrlTask(states)) != QZV_OK) return _QZV_ERROR(st, "enter");
  // Without robot data both limits stay 0, and manual mode then cuts a positive velocity down to
  // 0.
  if (const QzvRobotData* robot = m_controller->getRobotData()) {
    m_manualLinVelLimit = robot->manual_speed_scale * robot->manual_tcp_speed_limit;
    m_manualAngVelLimit = robot->manual_speed_scale * robot->manual_tcp_angular_speed_limit;
  }
  // Negative times mean no stroke: no slot is claimed and no job starts. The control task is
  // already set up by now, and the first checkTermination switches it to the hold.
  if (m_totalMatingTimes < 0) {
    m_matingFinished = true;
    return QZV_OK;
  }
  // A slot no job holds: the generators it resets and builds are this entry's alone.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_jobSlots);
  if (!lease)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no free job slot: the {:d} stroke jobs of earlier entries "
                      "are still queued or running", m_ptName, k_jobSlots);
  StrokeSlot& slot = m_slots[lease.index()];
  *slot.params = m_inputs;
  slot.times = m_totalMatingTimes;
  slot.manualLinVelLimit = m_manualLinVelLimit;
  slot.manualAngVelLimit = m_manualAngVelLimit;
  // A reused slot may still carry the flags of its previous job. With queued left true, the cycle
  // could take the old profile for the new one.
  slot.queued.store(false, std::memory_order_release);
  slot.failed.store(false, std::memory_order_release);
  // The subclass copies its own inputs now, because the job may read the slot as soon as it is
  // started.
  fillSlot(slot);
  // The index is saved before the lease moves into the job below, after which this lease can no
  // longer be asked.
  const std::size_t index = lease.index();
  const bool manual = isManualState(states);
  // The job owns the lease, so the slot stays taken for as long as the job exists, even when it is
  // cancelled by a later entry. It finds its slot through the lease and not through m_slot, which
  // may by then belong to that later entry.
  st = m_job.start(
      [this, manual, lease = std::move(lease)]() -> QzvSt {
        StrokeSlot& s = m_slots[lease.index()];
        const QzvSt rt = buildStrokes(s, manual);
        if (rt != QZV_OK) {
          // The failure is noted in the job's own slot, so a late failure of an earlier entry
          // cannot fail the present one.
          s.failed.store(true, std::memory_order_release);
          return _QZV_ERROR(rt, "initMateTraj");
        }
        // This says that the generators have been initialised, not that the profiles are ready.
        // Before it is set the job may still be resetting them.
        s.queued.store(true, std::memory_order_release);
        return QZV_OK;
      },
      "initMateTraj", 20);
  if (st != QZV_OK) return _QZV_ERROR(st, "enter");
  m_slot = index;
  m_hasSlot = true;
  return QZV_OK;
}

// Builds a task frame whose first axis is the force direction, so that one selection entry
// switches force control on and the other five axes stay under motion control.
QzvSt CPrimitiveMatingBase::initCtrlTask(const QzvStateSet& states) {
  m_hybridTask = dynamic_cast<CTaskHybridCtrl*>(getControlTask("HybridCtrl"));
  if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT, "initCtrlTask: the mating needs the task HybridCtrl");
  const Eigen::Vector3d& d = m_inputs.forceDir;
  const bool force = d.squaredNorm() > 0.0;
  Eigen::Matrix3d M = Eigen::Matrix3d::Identity();
  if (force) {
    // The cross product is zero when d lies along Z, so Y is used instead. For d = (0,0,1) this
    // gives c = (-1,0,0) and a second column of (0,1,0), still a right-handed frame.
    Eigen::Vector3d c = d.cross(Eigen::Vector3d::UnitZ());
    if (c.squaredNorm() == 0.0) c = d.cross(Eigen::Vector3d::UnitY());
    c.normalize();
    M.col(0) = d;
    M.col(1) = c.cross(d);
    M.col(2) = c;
  }
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_hybridTask->m_pluckerReady = false;
  m_hybridTask->m_taskFrame = QzvFrame();
  // forceDir is given in TCP axes; the TCP's rotation in the flange carries the frame over to
  // flange axes.
  m_hybridTask->m_taskFrame.m_rot = model.m_tcpInFlange.m_rot * M;
  m_hybridTask->m_forceSelection.setZero();
  m_hybridTask->m_desiredWrench.setZero();
  if (force) {
    m_hybridTask->m_forceSelection[0] = 1.0;
    m_hybridTask->m_desiredWrench[0] = m_inputs.matingForce;
  }
  // The goal is the present flange pose, so the motion axes stand still while the stroke is being
  // planned.
  m_hybridTask->setGoalPose(model.m_flangePose);
  m_hybridTask->m_ffForce.setZero();
  m_hybridTask->m_ffForceOffset.setZero();
  auto* posture = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "initCtrlTask: the mating needs the task PostureControl");
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "initCtrlTask");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

// Both values must share a unit, which is why the rub converts to rad/s before calling. A velocity
// equal to the limit passes without a message.
double CPrimitiveMatingBase::manualLimited(double vel, double limit) {
  if (vel > limit) {
    _QZV_INFO("Limit maximum velocity for manual mode");
    return limit;
  }
  return vel;
}

// For range 0.004, times 0 gives 0, 0.004 and stays out there; times 1 gives 0, 0.004, -0.004, 0.
// Positive times give 2 * times + 2 waypoints and end at the start.
QzvSt CPrimitiveMatingBase::initStrokeGenerator(LSPBTrajectoryGenerator& gen, double range, double maxVel,
                                                std::int32_t times) {
  std::vector<Eigen::VectorXd> waypoints;
  auto point = [](double v) {
    Eigen::VectorXd p(1);
    p[0] = v;
    return p;
  };
  waypoints.push_back(point(0.0));
  if (times == 0) {
    waypoints.push_back(point(range));
  } else {
    for (std::int32_t i = 0; i < times; ++i) {
      waypoints.push_back(point(range));
      waypoints.push_back(point(-range));
    }
    waypoints.push_back(point(0.0));
  }
  gen.reset();
  const QzvSt st = gen.initialize(waypoints, point(maxVel), point(1.0), point(10.0), 0.0);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

// One raster stroke goes out to twice the range and back, so 0.001 peaks at 0.002. It ends where
// it began, which lets the raster slide repeat it without a jump.
QzvSt CPrimitiveMatingBase::initRasterGenerator(LSPBTrajectoryGenerator& gen, double range, double maxVel) {
  std::vector<Eigen::VectorXd> waypoints(3, Eigen::VectorXd::Zero(1));
  waypoints[1][0] = 2.0 * range;
  gen.reset();
  const QzvSt st = gen.initialize(waypoints, Eigen::VectorXd::Constant(1, maxVel), Eigen::VectorXd::Constant(1, 1.0),
                                  Eigen::VectorXd::Constant(1, 10.0), 0.0);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

// The member vectors serve as buffers to keep the cycle free of allocations. They are overwritten
// by the next sample, so the values are handed out as scalars.
QzvSt CPrimitiveMatingBase::sample(LSPBTrajectoryGenerator& gen, double t, double& s, double& sd, double& sdd) {
  const QzvSt st = gen.evaluate(t, &m_pos, &m_vel, &m_acc);
  if (st != QZV_OK) return _QZV_ERROR(st, "execute");
  s = m_pos[0];
  sd = m_vel[0];
  sdd = m_acc[0];
  return QZV_OK;
}

bool CPrimitiveMatingBase::trajectoryFailed() const {
  if (m_jobFailed.load(std::memory_order_acquire)) return true;
  if (!m_hasSlot) return false;
  const StrokeSlot& s = slot();
  if (s.failed.load(std::memory_order_acquire)) return true;
  // The generator is asked only after queued is seen, since until then the job may be working on
  // it.
  return s.queued.load(std::memory_order_acquire) && s.stroke->creationFailed();
}

QzvSt CPrimitiveMatingBase::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr || m_hybridTask == nullptr)
    return _QZV_ERROR(QZV_FAULT, "execute");
  if (!m_matingFinished && !m_terminated && trajectoryFailed()) {
    // Waiting for a profile that will never come would hold the arm forever.
    if (!m_failureReported) {
      m_failureReported = true;
      return _QZV_ERROR_UI(QZV_FAULT, "the mating stroke trajectory could not be built");
    }
    return QZV_FAULT;
  }
  if (!strokeReady() || m_matingFinished || m_terminated) return QZV_OK;
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "execute");
  const std::vector<QzvFrame>& links = states.m_obvStateData->link_poses;
  // Too few link poses give -1, which fails the band check. The negated comparison also refuses a
  // NaN distance.
  const double reach = links.size() > 5 ? (links[1].m_pos - links[5].m_pos).norm() : -1.0;
  if (!(reach >= k_minReach && reach <= k_maxReach)) return _QZV_ERROR_UI(QZV_FAULT, "Reach max robot workspace!");
  // Stroke time starts at the first cycle with a ready profile, so a slow planning job does not
  // cut off the beginning.
  if (m_matingStartTime < 0.0) m_matingStartTime = m_ptTime;
  double s = 0.0, sd = 0.0, sdd = 0.0;
  QzvSt st = sample(*slot().stroke, m_ptTime - m_matingStartTime, s, sd, sdd);
  if (st != QZV_OK) return _QZV_ERROR(st, "execute");
  if ((st = updateTargetPose(s, sd, sdd)) != QZV_OK) return _QZV_ERROR(st, "execute");
  const QzvFrame G = m_targetFrame * m_flangeOffset;
  // rho leads from the TCP to the flange in base axes. The flange turns with the TCP, so its goal
  // needs the rigid-body terms: w = (0,0,0.5) and rho = (0.1,0,0) add a velocity of (0,0.05,0) and
  // an acceleration of (-0.025,0,0).
  const Eigen::Vector3d rho = m_targetFrame.m_rot * m_flangeOffset.m_pos;
  const Eigen::Vector3d& w = m_targetAngVel;
  const Eigen::Vector3d& al = m_targetAngAcc;
  m_hybridTask->setGoalPose(G);
  m_hybridTask->m_goalLinVel = m_targetLinVel + w.cross(rho);
  m_hybridTask->m_goalLinAcc = m_targetLinAcc + al.cross(rho) + w.cross(w.cross(rho));
  m_hybridTask->m_goalAngVel = w;
  m_hybridTask->m_goalAngAcc = al;
  m_controller->m_targetPose = m_targetFrame;
  m_controller->m_desiredTcpPose = m_targetFrame;
  m_controller->m_desiredTcpVel << m_targetLinVel, m_targetAngVel;
  return QZV_OK;
}

// The call that sets an end flag does not yet change the control task; the hold is applied by the
// next call, through the else branch.
QzvSt CPrimitiveMatingBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st, "checkTermination");
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr || states.m_obvStateData == nullptr)
    return _QZV_ERROR(QZV_FAULT, "checkTermination");
  if (!m_terminated && !m_matingFinished) {
    const QzvMatingParams& p = params();
    const Eigen::Vector3d dw = m_targetFrame.m_rot * p.forceDir;
    // The measured TCP travel counts here, not the target. fabs makes the guard work for both
    // pushing forward and being pushed back.
    const double advance = dw.dot(tcpPose().m_pos - m_startFrame.m_pos);
    if (std::fabs(advance) > p.maxMotionDisInForceDir) {
      m_terminated = true;
      _QZV_INFO_UI("Motion distance in force direction reach safety threshold, it's termiated!");
    }
    // The norm covers force in all directions, so a sideways load can also end the mating.
    if (states.m_obvStateData->jnt_wrench_b.head<3>().norm() > p.safetyForce) {
      m_terminated = true;
      _QZV_INFO_UI("Mating force reach safety threshold, it's termiated!");
    }
    // The stroke time counts only once the stroke has started.
    if (strokeReady() && m_matingStartTime >= 0.0 && m_ptTime - m_matingStartTime > slot().stroke->totalDuration())
      m_matingFinished = true;
  } else if (!m_holdApplied) {
    if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT, "checkTermination");
    m_hybridTask->m_pluckerReady = false;
    m_hybridTask->m_forceSelection.setZero();
    // The hold is applied once per entry. Setting the goal again in later cycles would let it
    // follow the drift of the arm.
    m_hybridTask->setGoalPose(m_controller->getDynamics()->m_flangePose);
    m_hybridTask->m_goalLinVel.setZero();
    m_hybridTask->m_goalLinAcc.setZero();
    m_hybridTask->m_goalAngVel.setZero();
    m_hybridTask->m_goalAngAcc.setZero();
    m_hybridTask->m_ffForce.setZero();
    m_hybridTask->m_ffForceOffset.setZero();
    m_holdApplied = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveMatingBase::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  const QzvSt st = setStateData("matingFinished", &m_matingFinished);
  if (st != QZV_OK) return _QZV_ERROR(st, "updateStateParams");
  return QZV_OK;
}

}  // namespace qzv

/*
 * Turns a Cartesian path with via-points into joint waypoints by simulating the robot along it,
 * then has those waypoints timed as a joint motion. updateInputParams fills the per-segment
 * limits, enter copies them into a leased slot and queues a job, and buildSlot does the work
 * there: it resolves the waypoints, builds the Cartesian trajectory, integrates the inverse
 * kinematics on a private model, checks joint limits and calls timeSlot. m_slots and m_ikSlots are
 * parallel arrays, so one index selects both halves of a slot. A job works on its own slot, which
 * lets a later entry write its inputs elsewhere.
 */
#include "CPrimitiveMoveIK.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace qzv {

CPrimitiveMoveIK::CPrimitiveMoveIK() { m_typeName = "MOVEIK"; }

// The job ends (and is waited for) before the slots go.
CPrimitiveMoveIK::~CPrimitiveMoveIK() { m_job.stop(); }

QzvSt CPrimitiveMoveIK::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  const QzvSt st = CPrimitiveCartesianTargetJointMove::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // With v via-points there are v + 1 segments and v + 2 points counting start and target; 3
  // via-points need room for 4 segments and 5 points.
  const std::size_t segments = m_viaRoom + 1;
  for (auto* l : {&m_linVel, &m_linAcc, &m_linJerk, &m_angVel, &m_angAcc, &m_angJerk, &m_pauses}) l->reserve(segments);
  m_blendLevels.reserve(segments);
  m_viaCoords.reserve(m_viaRoom);
  m_coords.reserve(segments + 1);
  m_waypointsWrd.reserve(segments + 1);
  return QZV_OK;
}

void CPrimitiveMoveIK::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveCartesianTargetJointMove<CPrimitiveTimeOptimalMoveJ>::reserveEntryStorage(dofs);
  const std::size_t segments = m_viaRoom + 1;
  for (IkSlot& p : m_ikSlots) {
    p.reserve(dofs, m_viaRoom, k_reservedRefLength);
    for (auto* l : {&p.linVel, &p.linAcc, &p.linJerk, &p.angVel, &p.angAcc, &p.angJerk, &p.pauses})
      l->reserve(segments);
    p.blendLevels.reserve(segments);
  }
}

QzvSt CPrimitiveMoveIK::updateInputParams() {
  const ParamSet& in = m_inputParams;
  double maxV = 0.0, maxAcc = 0.0;
  int grid = 0, level = 0;
  ParamVector7d prefer;
  QzvSt st = readInput(in, "maxV", &maxV);
  if (st == QZV_OK) st = readInput(in, "target", &m_targetCoord);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The lists below get one entry per segment, and the target closes the last one, hence the via
  // count plus one at n.
  if ((st = checkViaCount()) != QZV_OK) return _QZV_ERROR(st);  // before the list is copied
  m_viaCoords.clear();
  if ((st = readInput(in, k_viaInput, &m_viaCoords)) != QZV_OK) return _QZV_ERROR(st);
  const std::size_t n = m_viaCoords.size() + 1;
  m_linVel.assign(n, 1.0);
  m_linAcc.assign(n, 2.0);
  m_linJerk.assign(n, 200.0);
  m_angVel.assign(n, 1.0);
  m_angAcc.assign(n, 3.0);
  m_angJerk.assign(n, 300.0);
  m_blendLevels.assign(n, 3);
  m_blendLevels.back() = 0;  // a blended end would stop short of the target
  m_pauses.assign(n, 0.0);
  if ((st = readInput(in, "maxJntAcc", &maxAcc)) != QZV_OK) return _QZV_ERROR(st);
  m_maxJntAcc.setConstant(m_dofs, maxAcc * k_deg2rad);
  if ((st = readInput(in, "gridNum", &grid)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "targetTolLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "preferJntPos", &prefer)) != QZV_OK) return _QZV_ERROR(st);
  if (grid < 2) return _QZV_ERROR_UI(QZV_FAULT, "gridNum {:d} should be at least 2", grid);
  m_maxVInput = maxV;
  m_gridNum = grid;
  m_tolLevel = level;
  // The input is in degrees, while the simulation compares this posture with joint positions in
  // radians.
  m_preferJntPos = prefer * k_deg2rad;
  m_gains.setConstant(k_feedbackGain);
  return QZV_OK;
}

QzvSt CPrimitiveMoveIK::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterBase(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_reached = false;
  m_inTolCount = 0;
  m_hasSlot = false;  // until this entry's job is queued, nothing is timed for it
  if ((st = enterAtMeasuredStart(states)) != QZV_OK) return _QZV_ERROR(st);
  m_zero.setZero(m_dofs);
  // The lease picks the slot, and p must be bound through its index before the lease is moved into
  // the job below.
  PtJobSlots::Lease lease;
  TimingSlot* slot = claimSlot(states, &lease);
  if (slot == nullptr) return QZV_FAULT;  // reported by claimSlot
  IkSlot& p = m_ikSlots[lease.index()];
  // Into the slot's own storage (sized at load): the job reads nothing the next entry writes.
  fillTargetSlot(p);  // the job reads no pointer a later entry writes
  p.linVel = m_linVel;
  p.linAcc = m_linAcc;
  p.linJerk = m_linJerk;
  p.angVel = m_angVel;
  p.angAcc = m_angAcc;
  p.angJerk = m_angJerk;
  p.pauses = m_pauses;
  p.blendLevels = m_blendLevels;
  p.gains = m_gains;
  // The closure owns the lease, so the slot stays claimed for as long as the job needs it.
  st = m_job.start([this, lease = std::move(lease)]() -> QzvSt { return buildSlot(lease.index()); },
                   "CPrimitiveMoveIK-ConfigureTrajectoryGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveIK::configureTrajectoryGeneration(const QzvStateSet&, QzvCmdSet*) {
  // Called with no job of this move running: the current slots are the caller's.
  m_slots[m_slot].generated.store(false, std::memory_order_release);
  const QzvSt st = buildSlot(m_slot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Runs in the entry's job or directly from configureTrajectoryGeneration. A cancelled build
// returns QZV_OK from its early exits without marking the slot generated, so success alone does
// not mean there is a trajectory to run.
QzvSt CPrimitiveMoveIK::buildSlot(std::size_t index) {
  TimingSlot& slot = m_slots[index];
  IkSlot& p = m_ikSlots[index];
  QzvSt st = p.resolveWaypoints();
  if (st != QZV_OK) return _QZV_ERROR(st);
  p.totalLen = 0.0;
  for (std::size_t i = 1; i < p.waypointsWrd.size(); ++i)
    p.totalLen += (p.waypointsWrd[i].m_pos - p.waypointsWrd[i - 1].m_pos).norm();
  _QZV_INFO("m_totalLen:{}", p.totalLen);
  LSPBTrajectoryGenerator& cart = p.cartTraj;
  st = cart.initialize(p.waypointsWrd, p.linVel, p.linAcc, p.linJerk, p.angVel, p.angAcc, p.angJerk, p.blendLevels,
                       p.pauses);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The generator finishes on its own time, so this polls every millisecond; failure is tested
  // first, as a failed creation would otherwise be waited on until the job is cancelled.
  while (!cart.isTrajReady()) {
    if (cart.creationFailed()) return _QZV_ERROR(QZV_FAULT, "the Cartesian path could not be built");
    if (m_job.cancelled()) return QZV_OK;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double T = cart.totalDuration();
  _QZV_INFO("cartesian generator finished");
  _QZV_INFO("duration:{}", T);
  // The simulation runs on a model of its own (the engine of the path simulation), never the controller's.
  QzvRobotData data = *m_controller->getRobotData();
  // data is a copy, so choosing this engine does not change the controller's own robot data.
  data.dynamics = "rbdl";
  std::unique_ptr<QzvDynamicsBase> model;
  if ((st = makeDynamicsModel(data, &model)) != QZV_OK) return _QZV_ERROR(st);
  if (slot.tool != nullptr && (st = model->addTool(slot.tool)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = model->setTcpIndex(slot.tcpIndex)) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Index n = p.startJnt.size();
  Eigen::VectorXd q = p.startJnt, qd = Eigen::VectorXd::Zero(n);
  // The loop reads the model's Jacobian and TCP pose before its first update, so both must already
  // match the start joints.
  if ((st = model->updateKinematicsOnly(q)) != QZV_OK) return _QZV_ERROR(st);
  std::vector<Eigen::VectorXd>& path = slot.waypoints;
  // Written as a negated comparison so that a duration that is not a number also ends here.
  // timeSlot is not reached on this branch, so the duration and the generated flag are set here.
  if (!(T > k_ptDurationEps)) {
    // No path: nothing to move; the reach test runs against the start.
    path.assign(1, p.startJnt);
    slot.duration = 0.0;
    if (m_job.cancelled()) return QZV_OK;
    slot.generated.store(true, std::memory_order_release);
    return QZV_OK;
  }
  // Rounding up keeps dt at or below one cycle, so one append per step is enough. For T of 2.5
  // cycles, N is 4 and dt is 0.833 cycles; steps ending at 1, 2 and 3 cycles pass the marks 0.833,
  // 1.667 and 2.5, which with the start makes 4 points.
  const auto N = static_cast<long>(std::ceil(T / k_ptCycleTime)) + 1;
  const double dt = T / static_cast<double>(N - 1);
  _QZV_INFO("start simulation: dt = {}, sampleNum = {}", dt, N);
  path.assign(1, q);
  path.reserve(static_cast<std::size_t>(N) + 1);
  Eigen::Vector3d pd, vd, ad, wd, alphad;
  Eigen::Matrix3d Rd;
  Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, n);
  Eigen::Matrix<double, Eigen::Dynamic, 6> Jp(n, 6);
  Eigen::Matrix<double, 6, 1> twist;
  const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(n, n);
  double t = 0.0;
  long k = 1;
  long iter = 0;
  while (t < T + 1e-9) {
    // Cancellation is looked at once in 256 steps to keep its cost out of most of them.
    if ((++iter & 255) == 0 && m_job.cancelled()) return QZV_OK;
    if ((st = cart.step(&pd, &vd, &ad, &Rd, &wd, &alphad, 1.0)) != QZV_OK) return _QZV_ERROR(st);
    J = model->m_tcpJacobian;
    rightPseudoInverse(J, &Jp);
    const QzvFrame& cur = model->m_tcpPose;
    const Eigen::Vector3d ep = pd - cur.m_pos;
    // The sum of the column cross products points along the rotation axis with length 2
    // sin(angle): an error of 0.1 rad gives about 0.2. The rotational gains act on this value, not
    // on the angle itself.
    const Eigen::Vector3d eo = cur.m_rot.col(0).cross(Rd.col(0)) + cur.m_rot.col(1).cross(Rd.col(1)) +
                               cur.m_rot.col(2).cross(Rd.col(2));
    twist.head<3>() = vd + p.gains.head<3>().cwiseProduct(ep);
    twist.tail<3>() = wd + p.gains.tail<3>().cwiseProduct(eo);
    // The first term follows the path with its feedback correction. The second pulls the joints
    // towards the preferred posture, projected so that, away from singular poses, it adds no TCP
    // motion.
    qd = Jp * twist + k_nullspaceGain * (I - Jp * J) * (p.prefer.head(n) - q);
    q += k_ptCycleTime * qd;
    t += k_ptCycleTime;
    if (t > static_cast<double>(k) * dt) {
      path.push_back(q);
      ++k;
    }
    // The new joints must reach the model before the next pass, which takes its Jacobian and pose
    // error from it; the last update also supplies finalSimPos.
    if ((st = model->updateKinematicsOnly(q)) != QZV_OK) return _QZV_ERROR(st);
  }
  p.finalSimPos = model->m_tcpPose.m_pos;
  _QZV_INFO("final pos:{},{},{}", p.finalSimPos.x(), p.finalSimPos.y(), p.finalSimPos.z());
  _QZV_INFO("final jnt pos:{},{},{}", q[0], q[1], q[2]);
  _QZV_INFO("back pos:{},{},{}", path.back()[0], path.back()[1], path.back()[2]);
  _QZV_INFO("end simulation");
  if ((st = checkJointWaypoints(path, p.lowerDeg, p.upperDeg)) != QZV_OK) return _QZV_ERROR(st);
  // A timing that fails is a failure of the job, not a silent hold.
  if ((st = timeSlot(slot)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

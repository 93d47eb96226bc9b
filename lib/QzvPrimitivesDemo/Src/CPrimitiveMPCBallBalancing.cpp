/*
 * Balances a ball on a plate the robot holds. In each cycle the flange wrench gives the ball's
 * position and velocity; on every second cycle, normally, that state goes to an MPC worker
 * together with a reference path and bounds, and the worker's previous answer becomes the plate's
 * new orientation goal. The entry starts the worker as a pool job and the exit asks it to end,
 * neither of them waiting. Controllers and debug logs therefore come in pairs: a new run uses the
 * one that no earlier job still holds.
 */
#include "CPrimitiveMPCBallBalancing.h"
#include "QzvFileSystem.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

namespace {
constexpr double k_pi = 3.14159265358979323846;
const Eigen::Vector2d k_pointTrajFreq(0.25, 0.25);
const Eigen::Vector2d k_lineTrajAmp(0.045, 0.0), k_lineTrajFreq(0.25, 0.25), k_lineTrajPhase(0, 0),
    k_lineTrajOffset(0, 0);
// With the phase of -pi/2, x is 0.04 cos and y is 0.04 sin of the same angle: a circle that starts
// at x = 0.04, y = 0.
const Eigen::Vector2d k_circleTrajAmp(-0.04, 0.04), k_circleTrajFreq(0.25, 0.25), k_circleTrajPhase(-k_pi / 2, 0),
    k_circleTrajOffset(0, 0);
// x runs at twice the frequency of y, which draws a figure of eight crossing itself at the origin.
// It starts at (0, -0.055) and closes after 1 / 0.13 = 7.7 s at a frequency scale of 1.
const Eigen::Vector2d k_infTrajAmp(-0.032, -0.055), k_infTrajFreq(0.26, 0.13), k_infTrajPhase(0, k_pi / 2),
    k_infTrajOffset(0, 0);
// Angles are in radians: 4 degrees here, then 5 degrees, 25 degrees per second, 0.05 degrees (that
// speed over 2 ms) and 30 degrees.
constexpr double k_initOriTol = 0.06981317007977318;
const Eigen::Vector4d k_mpcStateWeight(2000, 10, 2000, 10);
const Eigen::Vector2d k_mpcInputWeight(1, 1);
constexpr double k_maxCtrlAng = 0.08726646259971647;
constexpr double k_maxCtrlVel = 0.4363323129985824;
constexpr double k_maxCtrlDiff = 0.0008726646259971648;
constexpr double k_maxPlateAng = 0.5235987755982988;
constexpr double k_g = 9.8;
constexpr double k_maxCop = 0.15;  // m

// What the log's write job holds: the log itself (the primitive may be gone before the job
// runs) and its `writing` mark, cleared when the job is destroyed, whether it wrote the file
// or the pool dropped it, so a later run may log into it again. Move-only.
class LogWriteHold {
public:
  explicit LogWriteHold(std::shared_ptr<CPrimitiveMPCBallBalancing::DebugLog> log) noexcept : m_log(std::move(log)) {}
  // The move empties the source's pointer, so a moved-from hold clears nothing and only the last
  // holder ends the mark.
  LogWriteHold(LogWriteHold&& o) noexcept = default;
  // A copy destroyed early would clear the mark while the other one still reads the log.
  LogWriteHold(const LogWriteHold&) = delete;
  LogWriteHold& operator=(const LogWriteHold&) = delete;
  LogWriteHold& operator=(LogWriteHold&&) = delete;
  ~LogWriteHold() {
    // The release pairs with the acquire load in enter: the job's reads of the vectors are
    // finished before a new run clears them.
    if (m_log) m_log->writing.store(false, std::memory_order_release);
  }
  const CPrimitiveMPCBallBalancing::DebugLog& operator*() const noexcept { return *m_log; }

private:
  std::shared_ptr<CPrimitiveMPCBallBalancing::DebugLog> m_log;
};
// The inputs' names, made once: an entry builds no name (a long one would allocate).
const std::string k_inPathScale = "pathScale", k_inFreScale = "freScale", k_inTrajType = "trajType",
                  k_inBallWeight = "ballWeight", k_inFriction = "ballFrictionCoeff", k_inCopOffsetX = "COPOffsetX",
                  k_inCopOffsetY = "COPOffsetY", k_inEnableDebug = "enableDebug";
}  // namespace

CPrimitiveMPCBallBalancing::CPrimitiveMPCBallBalancing() { m_typeName = "MPCBALLBALANCING"; }

// Both workers are asked to end first and then share one limit of 3 s. A job owns its controller
// through a shared pointer, so a worker that outlasts the limit does not lose it.
CPrimitiveMPCBallBalancing::~CPrimitiveMPCBallBalancing() {
  for (const auto& mpc : m_mpcs) (void)mpc->stopMPC();  // nothing to report at destruction
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while ((m_mpcs[0]->workerRunning() || m_mpcs[1]->workerRunning()) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets both reference sines from the chosen shape. The path and frequency scales must have been
// read before, as they are multiplied in here.
QzvSt CPrimitiveMPCBallBalancing::ballTrajInit(BallTrajType type) {
  Eigen::Vector2d amp, freq, phase, offset;
  switch (type) {
    case BallTrajType::POINT:
      amp.setZero();
      freq = k_pointTrajFreq;
      phase.setZero();
      offset.setZero();
      break;
    case BallTrajType::LINE:
      amp = k_lineTrajAmp, freq = k_lineTrajFreq, phase = k_lineTrajPhase, offset = k_lineTrajOffset;
      break;
    case BallTrajType::CIRCLE:
      amp = k_circleTrajAmp, freq = k_circleTrajFreq, phase = k_circleTrajPhase, offset = k_circleTrajOffset;
      break;
    case BallTrajType::INFSHAPE:
      amp = k_infTrajAmp, freq = k_infTrajFreq, phase = k_infTrajPhase, offset = k_infTrajOffset;
      break;
    default:
      return _QZV_ERROR_UI(QZV_FAULT, "Input ball trajectory is not support yet");
  }
  SineSignal* sig[2] = {&m_refX, &m_refY};
  for (int i = 0; i < 2; ++i) {
    // LINE with a path scale of 2 and a frequency scale of 0.5 gives x an amplitude of 0.09 m at
    // 0.125 Hz, while y stays at 0.
    const QzvSt st = sig[i]->setParams(m_pathScale * amp[i], m_freScale * freq[i], phase[i], offset[i], 10000.0);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMPCBallBalancing::updateInputParams() {
  QzvSt st = m_inputParams.getData(k_inPathScale, &m_pathScale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Written as a negated comparison so that NaN is refused as well as zero and negative values.
  if (!(m_pathScale > 0.0)) return _QZV_ERROR(QZV_FAULT, "m_pathScale > 0");
  if ((st = m_inputParams.getData(k_inFreScale, &m_freScale)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_freScale > 0.0)) return _QZV_ERROR(QZV_FAULT, "m_freScale > 0");
  std::string traj;
  if ((st = m_inputParams.getData(k_inTrajType, &traj)) != QZV_OK) return _QZV_ERROR(st);
  int type = -1;
  // The match is exact, so "circle" does not find "CIRCLE". The index found is cast to
  // BallTrajType, so the table must keep the order of the enum.
  for (std::size_t i = 0; i < BallTrajName.size(); ++i) {
    if (BallTrajName[i] == traj) type = static_cast<int>(i);
  }
  // An unknown name is only logged here; the -1 then reaches the default case of ballTrajInit,
  // which returns the fault.
  if (type < 0) _QZV_INFO("Can not find ball trajectory of [{}]", traj);
  if ((st = ballTrajInit(static_cast<BallTrajType>(type))) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData(k_inBallWeight, &m_ballWeight)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData(k_inFriction, &m_frictionCoeff)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData(k_inCopOffsetX, &m_copOffset[0])) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData(k_inCopOffsetY, &m_copOffset[1])) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData(k_inEnableDebug, &m_enableDebug)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Reads the tilt from the bottom row of the TCP rotation. A turn of 3 degrees about x gives R(2,1)
// = 0.0523 and so angles[0] = 0.0524 rad; a turn about y appears in R(2,0) with the opposite sign.
QzvSt CPrimitiveMPCBallBalancing::calcBoardAng(Vec2& angles) {
  const Eigen::Matrix3d& R = m_controller->getDynamics()->m_tcpPose.m_rot;
  // Rounding can push a matrix element slightly past 1, where asin would return NaN.
  angles[0] = std::asin(std::clamp(R(2, 1), -1.0, 1.0));
  angles[1] = -std::asin(std::clamp(R(2, 0), -1.0, 1.0));
  if (std::fabs(angles[0]) > k_maxPlateAng || std::fabs(angles[1]) > k_maxPlateAng)
    return _QZV_ERROR_UI(QZV_FAULT, "Plate angle exceed maximum allowed angle!");
  return QZV_OK;
}

// Compares the whole rotation away from identity, so a turn about the vertical axis counts as much
// as a tilt.
QzvSt CPrimitiveMPCBallBalancing::initOriCheck() {
  const Eigen::AngleAxisd aa(Eigen::Quaterniond(m_controller->getDynamics()->m_tcpPose.m_rot));
  if (std::fabs(aa.angle()) > k_initOriTol) return _QZV_ERROR_UI(QZV_FAULT, "Plate initial orientation should be identity");
  return QZV_OK;
}

// Turns the wrench into the ball's state. On a false return m_ballState keeps its last value, and
// the next MPC step works with that.
bool CPrimitiveMPCBallBalancing::calcCOP(const QzvStateSet& states) {
  if (states.m_obvStateData == nullptr) return false;
  if (m_wrenchFilter.run(states.m_obvStateData->ext_wrench_a, m_filteredWrench) != QZV_OK) return false;
  const Eigen::Matrix3d& Rf = m_controller->getDynamics()->m_flangePose.m_rot;
  const Eigen::Vector3d F = Rf * m_filteredWrench.head<3>();
  const Eigen::Vector3d M = Rf * m_filteredWrench.tail<3>();
  const double D = -k_g * m_ballWeight;
  // Only a vertical force between half and one and a half times the ball's weight is believed: for
  // 0.1 kg, from 0.49 N to 1.47 N, whatever its sign.
  if (std::fabs(F.z()) < 0.5 * std::fabs(D) || std::fabs(F.z()) > 1.5 * std::fabs(D)) {
    // Makes the next believed position its own predecessor, so the gap does not show up as a
    // velocity spike.
    m_prevPosValid = false;
    return false;
  }
  // For 0.1 kg D is -0.98 N, so a moment of -0.098 Nm about y gives 0.098 / -0.98 = -0.1 m in x.
  Vec2 cop(std::clamp(-M.y() / D, -k_maxCop, k_maxCop), std::clamp(M.x() / D, -k_maxCop, k_maxCop));
  Vec2 pos = Vec2::Zero();
  if (m_posFilter.run(cop, pos) != QZV_OK) return false;
  m_ballPos = pos + m_copOffset;
  if (!m_prevPosValid) {
    m_prevPos = m_ballPos;
    m_prevPosValid = true;
  }
  // The divisor is the cycle time in seconds, so this must run once per 1 ms cycle: a move of 0.1
  // mm reads as 0.1 m/s.
  const Vec2 rawVel = (m_ballPos - m_prevPos) / 0.001;
  if (m_velFilter.run(rawVel, m_ballVel) != QZV_OK) return false;
  m_prevPos = m_ballPos;
  // The order x, x velocity, y, y velocity is the one the model, the weights and the reference
  // use.
  m_ballState << m_ballPos[0], m_ballVel[0], m_ballPos[1], m_ballVel[1];
  return true;
}

QzvSt CPrimitiveMPCBallBalancing::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                       QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The filters' coefficients and histories (an entry sets them again in place).
  if ((st = m_wrenchFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_posFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_velFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_ctrlFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  // The model and its weights; the friction coefficient comes at entry.
  m_modelA.setIdentity(4, 4);
  // Position advances by velocity times the step; the velocities themselves change only through B.
  m_modelA(0, 1) = k_mpcStep;
  m_modelA(2, 3) = k_mpcStep;
  m_modelB.setZero(4, 2);
  for (int i = 0; i < k_horizon; ++i) {
    // Later steps of the horizon weigh less: the position weight is 2000, then 1000, then 667.
    m_weightQ.segment<4>(4 * i) = k_mpcStateWeight / static_cast<double>(i + 1);
    m_weightR.segment<2>(2 * i) = k_mpcInputWeight;
  }
  // The model's input is the sine of the plate angle, so the limits are passed as sines too;
  // applyControl goes back with asin.
  m_ctrlUpper.setConstant(2, std::sin(k_maxCtrlAng));
  m_ctrlLower = -m_ctrlUpper;
  m_ctrlChange.setConstant(2, std::sin(k_maxCtrlDiff));
  // Both controllers' storage, at the sizes of every entry.
  m_modelB(1, 1) = k_g * k_mpcStep;
  // No friction coefficient is known yet, so these values only give B its shape; ballMPCInit
  // replaces them before a run.
  m_modelB(3, 0) = -k_g * k_mpcStep;
  for (const auto& mpc : m_mpcs) {
    if ((st = mpc->mpcInit(m_modelA, m_modelB, m_weightQ, m_weightR, k_horizon, m_ctrlLower, m_ctrlUpper,
                           m_ctrlChange)) != QZV_OK)
      return _QZV_ERROR(st);
  }
  for (const auto& log : m_logs) {
    // Room is made once, here: ballMPCRun stops logging at the capacity, so its push_back does not
    // allocate in a cycle.
    log->reference.reserve(k_logReserve);
    log->measured.reserve(k_logReserve);
  }
  return QZV_OK;
}

// Rebuilds B with this run's friction coefficient and loads it into m_mpc. No job may hold that
// controller at this point, which enter checks first.
QzvSt CPrimitiveMPCBallBalancing::ballMPCInit() {
  m_modelB.setZero(4, 2);
  // With a step of 0.002 s and a coefficient of 0.7 this is 9.8 * 0.002 / 0.7 = 0.028 m/s per step
  // and unit of input. A positive second input speeds the ball up along +x, a positive first one
  // along -y.
  m_modelB(1, 1) = k_g * k_mpcStep / m_frictionCoeff;
  m_modelB(3, 0) = -k_g * k_mpcStep / m_frictionCoeff;
  const QzvSt st = m_mpc->mpcInit(m_modelA, m_modelB, m_weightQ, m_weightR, k_horizon, m_ctrlLower, m_ctrlUpper,
                                  m_ctrlChange);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Checks and task set-up come before the worker is queued, so an entry refused by them starts no
// worker.
QzvSt CPrimitiveMPCBallBalancing::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr || m_controller->getDynamics() == nullptr) return _QZV_ERROR(QZV_FAULT);
  if ((st = m_wrenchFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_posFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_velFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_ctrlFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  m_ballPos.setZero();
  m_ballVel.setZero();
  m_ballState.setZero(4);
  m_prevPosValid = false;
  // The first execute counts this down to -1 and so makes an MPC step at once.
  m_mpcCountdown = 0;
  m_mpcStarted = false;
  m_failCount = 0;
  m_handOverPending = false;
  const QzvRobotData* rd = m_controller->getRobotData();
  if (rd == nullptr || !rd->force_sensor.enable)
    return _QZV_ERROR_UI(QZV_FAULT, "Wrench sensor should be installed for ball balance!");
  if ((st = initOriCheck()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = calcBoardAng(m_initAngles)) != QZV_OK) return _QZV_ERROR(st);
  m_posTask = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (m_posTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  // Holds the pose found at entry. Later steps replace only its rotation, so the TCP position goal
  // stays here for the whole run.
  m_goalPose = m_controller->getDynamics()->m_tcpPose;
  m_posTask->setGoalPose(m_goalPose);
  m_posTask->m_limitVel = true;
  m_posTask->m_maxLinVel = 0.5;
  m_posTask->m_maxAngVel = 1.0;
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  // The worker of an earlier entry is asked to end, never waited for: while it still runs, this
  // run sets up the other controller (the worker reads its controller's model without a lock).
  // A worker job, queued or running, holds its controller (only this thread copies them):
  // one more owner than the primitive's own.
  const auto jobHolds = [this](const std::shared_ptr<BallBalancingMPC>& m) {
    // m_mpc is a second pointer to one of the two controllers, so that one has two owners when
    // idle and the other has one.
    return m.use_count() > (m == m_mpc ? 2 : 1);
  };
  (void)m_mpc->stopMPC();  // nothing to report
  if (jobHolds(m_mpc)) {
    const std::shared_ptr<BallBalancingMPC>& other = m_mpcs[0] == m_mpc ? m_mpcs[1] : m_mpcs[0];
    (void)other->stopMPC();
    if (jobHolds(other)) return _QZV_ERROR(QZV_FAULT, "the MPC workers of the two runs before have not ended yet");
    m_mpc = other;
  }
  if ((st = ballMPCInit()) != QZV_OK) return _QZV_ERROR(st);
  // The job holds its controller (a copy of the pointer: nothing allocated).
  if ((st = Singleton<TaskPool>::instance()->enqueueJob([mpc = m_mpc]() { return mpc->startMPC(); }, "startMPC",
                                                        20)) != QZV_OK)
    return _QZV_ERROR(st);
  // A log that no job writes any more (its job let it go once the file was written).
  m_log = -1;
  if (m_enableDebug) {
    for (int i = 0; i < 2 && m_log < 0; ++i) {
      // The acquire makes sure that the write job has finished reading before the vectors are
      // cleared below.
      if (!m_logs[i]->writing.load(std::memory_order_acquire)) m_log = i;
    }
    if (m_log < 0) {
      _QZV_WARNING("the debug logs of the two runs before are still being written: this run is not logged");
    } else {
      m_logs[m_log]->reference.clear();
      m_logs[m_log]->measured.clear();
    }
  }
  m_cmdAngles.setZero();
  return QZV_OK;
}

// Prepares one MPC step: the reference from the present time over the horizon, and input bounds
// around m_result, which the caller must have refreshed or zeroed.
QzvSt CPrimitiveMPCBallBalancing::ballMPCRun() {
  for (int i = 0; i < k_horizon; ++i) {
    const double t = m_ptTime + k_mpcStep * i;
    m_reference.segment<4>(4 * i) << m_refX.getSignal(t), m_refX.getSignalDerivative(t), m_refY.getSignal(t),
        m_refY.getSignalDerivative(t);
  }
  if (m_enableDebug && m_log >= 0) {
    DebugLog& log = *m_logs[m_log];
    if (log.reference.size() < log.reference.capacity() && log.measured.size() < log.measured.capacity()) {
      log.reference.push_back(m_reference.head<4>());
      log.measured.push_back(Vec4(m_ballState[0], m_ballState[1], m_ballState[2], m_ballState[3]));
    }
  }
  for (int i = 0; i < k_horizon; ++i) {
    for (int j = 0; j < 2; ++j) {
      // The allowed range widens with the distance ahead: 0.000436 either side for the first
      // input, 0.000873 for the second.
      const double d = k_maxCtrlVel * 0.001 * (i + 1);
      m_lower[2 * i + j] = m_result[j] - d;
      m_upper[2 * i + j] = m_result[j] + d;
    }
  }
  // Set before the attempt, so that a hand-over that finds the mutex held stays pending and
  // execute repeats it.
  m_handOverPending = true;
  const QzvSt st = handOver();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// A busy worker is not an error: the call returns OK and leaves the pending mark set. A repeat
// sends the same reference and bounds with the newest ball state.
QzvSt CPrimitiveMPCBallBalancing::handOver() {
  bool handedOver = false;
  // The state as the cycle has it now, with the step's reference and bounds.
  const QzvSt st = m_mpc->trySubmit(m_ballState, m_reference, m_lower, m_upper, &handedOver);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (handedOver) m_handOverPending = false;
  return QZV_OK;
}

// Treats the two sines as a rotation vector whose length is the sine of the total tilt, the
// inverse of calcBoardAng. Sines of 0.03 and 0.04 give a length of 0.05 and the axis (0.6, 0.8,
// 0).
QzvSt CPrimitiveMPCBallBalancing::computeGoalPose(const Vec2& angles) {
  const Eigen::Vector3d s(std::sin(angles[0]), std::sin(angles[1]), 0.0);
  const double n = s.norm();
  // Near zero tilt the axis is undefined, and s / n would divide by almost nothing.
  if (n > 0.00001) {
    m_goalPose.m_rot = Eigen::AngleAxisd(std::asin(std::min(1.0, n)), s / n).toRotationMatrix();
  } else {
    m_goalPose.m_rot.setIdentity();
  }
  return QZV_OK;
}

// Goes from the solver's sines to a pose goal: asin, the 5 degree clamp, the filter, then the
// entry tilt.
QzvSt CPrimitiveMPCBallBalancing::applyControl(const Vec2& u) {
  Vec2 cmd;
  for (int i = 0; i < 2; ++i)
    cmd[i] = std::clamp(std::asin(std::clamp(u[i], -1.0, 1.0)), -k_maxCtrlAng, k_maxCtrlAng);
  Vec2 filtered = Vec2::Zero();
  QzvSt st = m_ctrlFilter.run(cmd, filtered);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The entry tilt is added after the clamp, so a plate that started at 3 degrees may be commanded
  // up to 8.
  m_cmdAngles = filtered + m_initAngles;
  if ((st = computeGoalPose(m_cmdAngles)) != QZV_OK) return _QZV_ERROR(st);
  m_posTask->setGoalPose(m_goalPose);
  m_controller->m_desiredTcpPose = m_goalPose;
  return QZV_OK;
}

// With results on time, steps fall on cycles 1, 3, 5 and so on: a step sets the countdown to 2,
// the next cycle leaves 1, and the one after reaches 0.
QzvSt CPrimitiveMPCBallBalancing::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_posTask == nullptr) return _QZV_ERROR(QZV_FAULT, "ball balancing executed before its entry");
  --m_mpcCountdown;
  Vec2 angles = Vec2::Zero();
  QzvSt st = calcBoardAng(angles);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // An implausible force does not end the run; the message is limited to one cycle in 1000.
  if (!calcCOP(states) && states.m_sensorData != nullptr && states.m_sensorData->servo_cycle % 1000 == 0)
    _QZV_INFO("Force on the plate is not right!");
  if (m_handOverPending) {
    // The step before found the worker holding the hand-over: its state and bounds go now, and the
    // worker has its usual time from here.
    if ((st = handOver()) != QZV_OK) return _QZV_ERROR(st);
    if (!m_handOverPending) m_mpcCountdown = 2;
  } else if (m_mpcCountdown < 1) {
    // Nothing has been submitted before the first step, so it counts as ready and starts from a
    // zero result.
    const BallBalancingMPC::Take take =
        m_mpcStarted ? m_mpc->tryTakeResult(m_result) : BallBalancingMPC::Take::Ready;
    if (!m_mpcStarted) m_result.setZero();  // the first step's bounds are around zero
    // The countdown is left below 1, which brings the next cycle back to this branch.
    if (take == BallBalancingMPC::Take::Busy) {
      // The worker holds the hand-over: the step is tried again in the next cycle, nothing counted.
    } else if (take == BallBalancingMPC::Take::Ready) {
      m_mpcCountdown = 2;
      // ballMPCRun takes the same result (zero before the first) for its bounds.
      if ((st = ballMPCRun()) != QZV_OK) return _QZV_ERROR(st);
      m_mpcStarted = true;
      // Only failures without a good result between them add up to the limit of five.
      m_failCount = 0;
      if ((st = applyControl(Vec2(m_result[0], m_result[1]))) != QZV_OK) return _QZV_ERROR(st);
      if (cmds != nullptr && cmds->m_cartCmdData != nullptr) cmds->m_cartCmdData->tcpPose = m_goalPose;
    } else {
      m_mpcCountdown = 2;
      // If the worker ends after the first step in cycle 1, cycles 3, 5, 7, 9 and 11 each find
      // nothing, and the 11th returns the fault.
      ++m_failCount;
      _QZV_WARNING("MPC failed [{}] times!", m_failCount);
      if (m_failCount >= 5) return _QZV_ERROR_UI(QZV_FAULT, "Failed to get MPC result!");
    }
  }
  return QZV_OK;
}

// Runs in the pool job, possibly after the primitive is gone, so it may use only its arguments.
// Each line has the four reference values, then the four measured ones.
QzvSt CPrimitiveMPCBallBalancing::writeLogDataToFile(const std::vector<Vec4>& reference,
                                                    const std::vector<Vec4>& measured) {
  std::ostringstream out;
  const std::size_t n = std::min(reference.size(), measured.size());
  for (std::size_t i = 0; i < n; ++i) {
    out << reference[i][0] << ' ' << reference[i][1] << ' ' << reference[i][2] << ' ' << reference[i][3] << ' '
        << measured[i][0] << ' ' << measured[i][1] << ' ' << measured[i][2] << ' ' << measured[i][3] << '\n';
  }
  // The path is relative to the working directory, and each run's log replaces the one before.
  if (filesystem::_WriteFileAtomic("./ballBalance.txt", out.str()) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to write ./ballBalance.txt");
  }
  _QZV_INFO("Output ball balance raw data");
  return QZV_OK;
}

// Asks the worker to end without waiting for it; the next enter finds out whether its job still
// holds the controller.
QzvSt CPrimitiveMPCBallBalancing::exit(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = m_mpc->stopMPC();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_enableDebug && m_log >= 0) {
    // The job holds the log until the file is written; a later run logs into the other one meanwhile.
    const std::shared_ptr<DebugLog>& log = m_logs[m_log];
    m_log = -1;
    // Must come before the job is queued: a fast job could clear the mark first, and a later store
    // would then keep this log marked as busy for good.
    log->writing.store(true, std::memory_order_relaxed);
    // A refused job is destroyed at once, and with it the hold: the log is free again then too.
    st = Singleton<TaskPool>::instance()->enqueueJob(
        [hold = LogWriteHold(log)]() { return writeLogDataToFile((*hold).reference, (*hold).measured); }, "writeFile",
        20);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

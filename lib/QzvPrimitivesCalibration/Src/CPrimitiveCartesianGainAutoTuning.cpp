#include "CPrimitiveCartesianGainAutoTuning.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "CPrimitiveCartesianPerformanceTest.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

CPrimitiveCartesianGainAutoTuning::CPrimitiveCartesianGainAutoTuning() {
  m_typeName = "CARTESIAN_GAIN_AUTOTUNING";
  // The tuned gains (at most Kp, Kv and Ki of the axis): an entry fills these without allocating.
  for (auto* v : {&m_params, &m_steps, &m_bestParams, &m_twiddle.m_p, &m_twiddle.m_dp}) v->reserve(3);
  m_paramRegistery.reserve(3);
  // The pose task's gains, one per Cartesian axis: an entry copies them in place.
  for (auto* g : {&m_kp, &m_kv, &m_ki}) g->setZero(6);
  // Both step recordings (5 s of hold and 5 s of step at one sample a cycle, with room to spare).
  for (StepResponse& r : m_stepRecordings) {
    r.m_data.reserve(6000);
    r.m_timeStamps.reserve(6000);
  }
}

CPrimitiveCartesianGainAutoTuning::~CPrimitiveCartesianGainAutoTuning() {
  // The analysis job refers to this primitive: it has run or been dropped before anything goes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (m_analysisPending.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (void)m_jobs.waitIdle();
}

namespace {
// The step analysis of one iteration, queued from the cycle without allocating
// (its closure is a pointer and two numbers in a task-pool slot). It counts as
// pending, and holds its recording, from its queuing until it has run or the
// pool has dropped it.
struct StepAnalysisJob {
  CPrimitiveCartesianGainAutoTuning* pt;
  int recording;
  std::uint64_t step;
  StepAnalysisJob(CPrimitiveCartesianGainAutoTuning* p, int r, std::uint64_t s) : pt(p), recording(r), step(s) {
    pt->m_recordingHeld[recording].store(true, std::memory_order_release);
    pt->m_analysisPending.fetch_add(1);
  }
  StepAnalysisJob(StepAnalysisJob&& o) noexcept
      : pt(std::exchange(o.pt, nullptr)), recording(o.recording), step(o.step) {}
  StepAnalysisJob(const StepAnalysisJob&) = delete;
  StepAnalysisJob& operator=(const StepAnalysisJob&) = delete;
  StepAnalysisJob& operator=(StepAnalysisJob&&) = delete;
  ~StepAnalysisJob() {
    if (pt == nullptr) return;
    pt->m_recordingHeld[recording].store(false, std::memory_order_release);
    pt->m_analysisPending.fetch_sub(1, std::memory_order_acq_rel);
  }
  QzvSt operator()() {
    const QzvSt rt = pt->m_stepRecordings[recording].runAnalysis();
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    pt->m_analysedStep[recording].store(step, std::memory_order_release);
    return QZV_OK;
  }
};
}  // namespace

QzvSt CPrimitiveCartesianGainAutoTuning::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  int dof = 0;
  if ((st = in.getData("tuneDOF", &dof)) != QZV_OK) return _QZV_ERROR(st);
  if (dof < 0 || dof > 5) return _QZV_ERROR(QZV_FAULT, "tuneDOF {:d} is not a Cartesian axis 0 to 5", dof);
  double amp = 0.0;
  if ((st = in.getData("stepAmp", &amp)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("twiddleMinDelta", &m_minDelta)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("twiddleDeltaKp", &m_deltaKp)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("twiddleDeltaKv", &m_deltaKv)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("twiddleDeltaKi", &m_deltaKi)) != QZV_OK) return _QZV_ERROR(st);
  m_tuneDOF = static_cast<std::uint32_t>(dof);
  m_stepAmp = dof <= 2 ? amp : amp * k_deg2rad;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianGainAutoTuning::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The analysis of an earlier run's step still holds its recording: this run records into the other.
  if (m_recordingHeld[m_recording].load(std::memory_order_acquire)) {
    if (m_recordingHeld[1 - m_recording].load(std::memory_order_acquire))
      return _QZV_ERROR(QZV_FAULT, "the analyses of two earlier steps still hold both step recordings");
    m_recording = 1 - m_recording;
    m_stepResponse = &m_stepRecordings[m_recording];
  }
  ++m_step;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_startFrame = m_controller->getDynamics()->m_tcpPose;
  m_goalFrame = m_startFrame;
  m_startAngles = m_startFrame.getEulerAngleZYX();
  m_iteration = 0;
  m_cycleCounter = 0;
  m_stepResponse->m_unitType = m_tuneDOF <= 2 ? 1 : 2;
  if ((st = m_stepResponse->reset()) != QZV_OK) return _QZV_ERROR(st);
  m_poseTask = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (m_poseTask == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find task PosOriControl.");
  m_poseTask->m_limitVel = false;
  m_poseTask->m_maxLinVel = 1.0;
  m_poseTask->m_maxAngVel = k_defaultMaxAngularVel;
  m_poseTask->setGoalPose(m_goalFrame);
  m_poseTask->m_posTolerance = 0.0002;
  m_poseTask->m_oriTolerance = 0.005;
  m_poseTask->resetIntegralForce();
  if ((st = m_poseTask->getTaskParamsPID(m_kp, m_kv, m_ki)) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Index k = m_tuneDOF;
  if (m_kp.size() <= k || m_kv.size() <= k || m_ki.size() <= k) return _QZV_ERROR(QZV_FAULT, "the pose task has too few gains");
  m_paramRegistery.clear();
  m_params.clear();
  std::vector<double>& steps = m_steps;
  steps.clear();
  if (m_kp[k] > 1e-9) {
    m_paramRegistery.push_back(0);
    m_params.push_back(m_kp[k]);
    steps.push_back(m_deltaKp);
  }
  if (m_kv[k] > 1e-9) {
    m_paramRegistery.push_back(2);
    m_params.push_back(m_kv[k]);
    steps.push_back(m_deltaKv);
  }
  if (m_ki[k] > 1e-9) {
    m_paramRegistery.push_back(1);
    m_params.push_back(m_ki[k]);
    steps.push_back(m_deltaKi);
  }
  if (m_params.empty()) return _QZV_ERROR(QZV_FAULT, "no gain of axis {:d} to tune (all at most 1e-9)", m_tuneDOF);
  m_twiddle = Twiddle();
  st = m_twiddle.init(m_params, steps, [this](const std::vector<double>& p) { return evaluateGainTuning(p); });
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_twiddle.m_tolerance = m_minDelta;
  m_bestParams = m_params;
  m_bestScore = -1.0;
  m_lastScore = -1.0;
  m_analysisQueued = false;
  m_analysisDone.store(false);
  m_scoreTaken = false;
  m_finalLogged = false;
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianGainAutoTuning::applyGains(const std::vector<double>& params) {
  const Eigen::Index k = m_tuneDOF;
  for (std::size_t i = 0; i < params.size() && i < m_paramRegistery.size(); ++i) {
    switch (m_paramRegistery[i]) {
      case 0: m_kp[k] = params[i]; break;
      case 1: m_ki[k] = params[i]; break;
      case 2: m_kv[k] = params[i]; break;
      default:
        (void)_QZV_ERROR(QZV_FAULT, "Unknown PID paramter: m_paramRegistery[{:d}] = {:d}.", i, m_paramRegistery[i]);
    }
  }
  const QzvSt st = m_poseTask->setTaskParamsPID(m_kp, m_kv, m_ki);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

double CPrimitiveCartesianGainAutoTuning::evaluateGainTuning(const std::vector<double>& params) {
  if (applyGains(params) != QZV_OK) return -1.0;
  const double t = static_cast<double>(m_controller->getCycleCount()) * 0.001;
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  const std::uint32_t k = m_tuneDOF;
  if (!m_stepResponse->m_windowClosed) {
    double target = 0.0;
    if (k <= 2) {
      (void)m_stepResponse->setStepCmd(m_stepAmp, tcp.m_pos[k], &target);  // only writes the target
      m_goalFrame.m_pos[k] = target;
      (void)m_stepResponse->update(tcp.m_pos[k], t);  // records; nothing to fail on
    } else {
      const int idx = cartesianAngleIndex(k);
      const double cur = tcp.getEulerAngleZYX()[idx];
      (void)m_stepResponse->setStepCmd(m_stepAmp, cur, &target);
      Eigen::Vector3d a = m_startAngles;
      a[idx] = target;
      m_goalFrame.setEulerAngleZYX(a[0], a[1], a[2]);
      (void)m_stepResponse->update(cur, t);
    }
  }
  if (m_stepResponse->m_windowClosed && !m_analysisQueued) {
    // The analysis runs off the cycle; the recording is not touched meanwhile.
    const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(StepAnalysisJob(this, m_recording, m_step),
                                                                 "CartesianGainAutoTuning step analysis", 20);
    if (st != QZV_OK) return -1.0;
    m_analysisQueued = true;
  }
  // Only this step's own analysis counts (one of an earlier run's steps may end meanwhile, in the other recording).
  if (m_analysisQueued && m_analysedStep[m_recording].load(std::memory_order_acquire) == m_step)
    m_analysisDone.store(true, std::memory_order_release);
  if (!m_analysisDone.load(std::memory_order_acquire)) return -1.0;
  const StepResponseMetrics& m = m_stepResponse->m_metrics;
  auto term = [](double w, double v) { return std::isfinite(v) ? w * v : 1000.0; };
  const double score = term(100.0, m.riseTime) + term(20.0, m.settlingTime) +
                       term(100.0, std::abs(m.settlingMin - m_stepAmp)) + term(100.0, std::abs(m.settlingMax - m_stepAmp)) +
                       term(2.0, m.overshoot) + term(2.0, m.undershoot);
  _QZV_INFO("Step score: {:f}", score);
  m_lastScore = score;
  m_scoreTaken = true;
  if (m_bestScore < 0.0 || score < m_bestScore) {
    m_bestScore = score;
    m_bestParams = params;  // same size: no allocation
  }
  return score;
}

QzvSt CPrimitiveCartesianGainAutoTuning::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  if (m_poseTask == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find task PosOriControl.");
  QzvSt st = QZV_OK;
  // A new iteration starts once the search has taken the finished step's score.
  if (m_scoreTaken) {
    m_scoreTaken = false;
    if ((st = m_stepResponse->reset()) != QZV_OK) return _QZV_ERROR(st);
    ++m_step;
    m_analysisQueued = false;
    m_analysisDone.store(false);
    ++m_iteration;
    m_cycleCounter = 0;
    _QZV_INFO("Iteration {:d}: Kp {:f}, Kv {:f}, Ki {:f}", m_iteration, m_kp[m_tuneDOF], m_kv[m_tuneDOF],
              m_ki[m_tuneDOF]);
  }
  const bool finished = m_twiddle.m_status == Twiddle::k_stopped || m_twiddle.m_status == Twiddle::k_converged;
  if (m_cycleCounter++ < k_holdCycles || finished) {
    m_goalFrame = m_startFrame;
  } else if ((st = m_twiddle.update(m_params)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_poseTask->setGoalPose(m_goalFrame);
  m_controller->m_desiredTcpPose = m_goalFrame;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianGainAutoTuning::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if ((m_twiddle.m_status == Twiddle::k_stopped || m_twiddle.m_status == Twiddle::k_converged) && !m_finalLogged) {
    // The task keeps the best gains scored, not the last candidate's.
    if ((st = applyGains(m_bestParams)) != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("Final parameters are Kp {:f}, Kv {:f}, Ki {:f}. (Twiddle staus = {:d})", m_kp[m_tuneDOF],
              m_kv[m_tuneDOF], m_ki[m_tuneDOF], m_twiddle.m_status);
    m_finalLogged = true;
    m_terminated = true;
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianGainAutoTuning::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  // Left before the search ended: the best gains scored so far stay.
  if (m_poseTask != nullptr && m_bestScore >= 0.0 && !m_finalLogged && (st = applyGains(m_bestParams)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if ((st = CPrimitiveBase::exit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

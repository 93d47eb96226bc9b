#pragma once
// Cartesian gain auto-tuning: repeats a step test on one TCP axis (hold the
// start pose 5 s, step by "stepAmp", record 5 s), scores each step from its
// rise and settling time, settling bounds, overshoot and undershoot, and lets
// a Twiddle search propose the next Kp, Kv, Ki of that axis until it
// converges. Registered as "CartesianGainAutoTuning".
//
// The gains left in the pose task, when the search ends and when the plan
// leaves the primitive, are the best scored ones, not the last candidate. The
// step analysis runs as a task-pool job (the cost reports "not measured yet"
// until it is done), so execute allocates nothing. An axis without any gain
// above 1e-9 has nothing to tune and is refused at entry.
//
// An entry never waits for the analysis of an earlier run: each step is
// recorded into one of two recordings made at load, the analysis job holds the
// one it analyses, a run takes the other while an earlier run's job still
// holds it, and the cycle takes only the score of its own step's analysis.
#include <atomic>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosOri.h"
#include "PerfTestSupport.h"
#include "QzvFrame.h"
#include "StepResponse.h"
#include "Twiddle.h"

namespace qzv {

class CPrimitiveCartesianGainAutoTuning : public CPrimitiveBase {
public:
  static constexpr double k_defaultMaxAngularVel = 3.0;  // rad/s
  static constexpr std::uint32_t k_holdCycles = 5000;

  CPrimitiveCartesianGainAutoTuning();
  ~CPrimitiveCartesianGainAutoTuning() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  /// The search's cost: the step score of the candidate, or -1 while not measured.
  double evaluateGainTuning(const std::vector<double>& params);
  /// Writes the gains `params` (in registry order) into the task at the tuned axis.
  QzvSt applyGains(const std::vector<double>& params);

  std::uint32_t m_tuneDOF = 0;
  std::int32_t m_iteration = 0;
  std::uint32_t m_cycleCounter = 0;
  QzvFrame m_startFrame, m_goalFrame;
  Eigen::Vector3d m_startAngles = Eigen::Vector3d::Zero();
  double m_stepAmp = 0.0;
  CTaskPosOri* m_poseTask = nullptr;
  // The step recordings (the other one may be held by the analysis of an earlier run's step).
  StepResponse m_stepRecordings[2];
  StepResponse* m_stepResponse = &m_stepRecordings[0];
  int m_recording = 0;
  std::atomic<bool> m_recordingHeld[2] = {false, false};  // an analysis job holds the recording
  std::uint64_t m_step = 0;                     // the number of the step being recorded (all runs)
  // Per recording, the step whose analysis is done: an earlier run's analysis that ends late
  // marks only its own recording, never the one the present run's step is analysed in.
  std::atomic<std::uint64_t> m_analysedStep[2] = {0, 0};
  Twiddle m_twiddle;
  std::vector<std::int32_t> m_paramRegistery;
  std::vector<double> m_params;
  std::vector<double> m_steps;  // the search's first step of each tuned gain
  double m_minDelta = 0.0, m_deltaKp = 0.0, m_deltaKv = 0.0, m_deltaKi = 0.0;
  Eigen::VectorXd m_kp, m_kv, m_ki;

  double m_lastScore = -1.0;
  double m_bestScore = -1.0;        // -1: nothing scored yet
  std::vector<double> m_bestParams;
  bool m_analysisQueued = false;
  std::atomic<int> m_analysisPending{0};  // analysis jobs queued and not yet run or dropped
  std::atomic<bool> m_analysisDone{false};
  bool m_scoreTaken = false;  // the search has the score of the finished step
  bool m_finalLogged = false;
  PerfJobTracker m_jobs;  // last: destroyed first, it waits for the job
};

}  // namespace qzv

#pragma once
// Presses with a force that follows a waveform (square, sine, stair or chirp)
// on the force-controlled axes of the unified motion/force task
// ("UnifiedControl") while the motion axes follow the start pose, optionally
// with a superposed sine motion. When the signal time is over the tracking of
// the sine and square axes is analysed by a task-pool job, and the primitive
// ends. Registered as "forceWaveForm", "forceWaveFormImpedanceOpenLoop",
// "forceWaveFormImpedanceCloseLoop" and "Massage".
//
// Nothing on the cycle allocates. The signals are made once; an entry checks
// the inputs (the type lists are read in place) and a pool job re-sets the
// recorded signals and sizes their records for this signal time: the signal
// starts once that job has finished (the start pose is held without force
// meanwhile; a sizing that fails or is not done within k_sizingTimeout s of
// cycles fails the primitive). At the end of the signal time the records are
// swapped, not copied, into the analysis job's storage (made once), and the
// job is queued in place.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskUnifiedMotionForce.h"
#include "ExcitationSignal.h"
#include "QzvPtMotionCommon.h"
#include "SquareWaveResponse.h"

namespace qzv {

/// Ramp time of the zero-velocity start and end, s.
inline constexpr double k_velocityBlendingTimePeriod = 1.0;

class CPrimitiveForceWaveForm : public CPrimitiveBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;

  CPrimitiveForceWaveForm();
  ~CPrimitiveForceWaveForm() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Whether this entry's records are sized: the signal starts in the next cycle.
  bool recordsReady() const { return m_sizedGeneration.load(std::memory_order_acquire) == m_entryGeneration; }
  /// The analysis of copies of the current signals (what the job runs on its storage).
  QzvSt runAnalysisAndPrint();
  /// Signal time t' for the primitive time t (zero rate at both ends when enabled).
  static double warpTime(double t, double duration, bool zeroVelocityStart);

  enum class Wave : std::int32_t { Square, Sine, Stair, Chirp };

  /// Recorded signals handed to the analysis job.
  struct AnalysisData {
    std::vector<SquareWaveResponse> squares;
    std::vector<SineSignal> sines;
    Wave waves[6] = {Wave::Square, Wave::Square, Wave::Square, Wave::Square, Wave::Square, Wave::Square};
    Vector6i forceAxis = Vector6i::Zero();
    Vector6d squareAmp = Vector6d::Zero();
    Vector6d sineAmp = Vector6d::Zero();
  };
  static QzvSt analyse(AnalysisData& data);

  CTaskUnifiedMotionForce* m_forceTask = nullptr;
  std::vector<SquareWaveResponse> m_squareSignals;
  std::vector<SineSignal> m_sineSignals;
  std::vector<StairSignal> m_stairSignals;
  std::vector<ChirpSignal> m_chirpSignals;
  double m_signalDuration = 0.0;
  bool m_recordingOver = false;  // the signal time is over: nothing more is recorded
  bool m_analysisQueued = false;  // the records are with the analysis job
  // Set by the analysis job of this entry. A job still running on an earlier
  // entry's records keeps its own flag (the spare one is then this entry's).
  std::shared_ptr<std::atomic<bool>> m_analysisDone = std::make_shared<std::atomic<bool>>(false);
  bool m_inContact = false;
  bool m_zeroVelocityStart = false;
  Vector6i m_forceAxis = Vector6i::Zero();
  Eigen::Matrix<double, 7, 1> m_preferJntPos = Eigen::Matrix<double, 7, 1>::Zero();
  QzvFrame m_startPose;
  double m_frictionViscousCoeff = 0.0;
  Vector6d m_squareAmp = Vector6d::Zero();  // amplitudes as configured (the analysis skips zeros)
  Vector6d m_sineAmp = Vector6d::Zero();

  /// Longest wait for the sizing of the records, s.
  static constexpr double k_sizingTimeout = 5.0;

private:
  // What the sizing job of one entry sets the recorded signals to.
  struct Sizing {
    double duration = 0.0;
    Vector6d squareAmp, squareFreq, squareDuty, squareOffset, sineAmp, sineFreq, sinePhase, sineOffset;
    std::size_t squarePerEdge[6] = {};  // 0: not recorded
    std::size_t sineSamples[6] = {};
    std::uint64_t generation = 0;
  };
  static constexpr std::size_t k_sizingSlots = 2;
  QzvSt sizeRecords(const Sizing& z);

  // The analysis job's storage, with whether a queued or running job holds it.
  struct AnalysisSlot {
    AnalysisData data;
    std::atomic<bool> busy{false};
  };
  // The square or sine of axis k whose output the cycle applies: after the
  // hand-over the job's objects (the output reads only what the job leaves alone).
  const SquareWaveResponse& square(std::size_t k) const {
    return m_analysisQueued ? m_analysis->data.squares[k] : m_squareSignals[k];
  }
  const SineSignal& sine(std::size_t k) const { return m_analysisQueued ? m_analysis->data.sines[k] : m_sineSignals[k]; }
  QzvSt handOverToAnalysis();

  Sizing m_sizing[k_sizingSlots];
  PtJobSlots m_sizingLeases;
  PtBackgroundJob m_sizingJob;
  std::uint64_t m_entryGeneration = 0;
  std::atomic<std::uint64_t> m_sizedGeneration{0};
  std::atomic<std::uint64_t> m_sizingFailed{0};
  bool m_signalStarted = false;
  double m_signalStart = 0.0;  // primitive time at which the signal started, s
  Wave m_wave[6] = {Wave::Square, Wave::Square, Wave::Square, Wave::Square, Wave::Square, Wave::Square};
  std::shared_ptr<AnalysisSlot> m_analysis = std::make_shared<AnalysisSlot>();
  std::shared_ptr<std::atomic<bool>> m_spareDone = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qzv

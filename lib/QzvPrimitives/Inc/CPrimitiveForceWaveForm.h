#pragma once
// Presses with a force that follows a waveform (square, sine, stair or chirp)
// on the force-controlled axes of the unified motion/force task
// ("UnifiedControl") while the motion axes follow the start pose, optionally
// with a superposed sine motion. When the signal time is over the tracking of
// the sine and square axes is analysed by a task-pool job on copies of the
// recorded signals, and the primitive ends. Registered as "forceWaveForm",
// "forceWaveFormImpedanceOpenLoop", "forceWaveFormImpedanceCloseLoop" and
// "Massage". execute allocates nothing except the amortised growth of the
// tracking records of sine and square force axes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskUnifiedMotionForce.h"
#include "ExcitationSignal.h"
#include "SquareWaveResponse.h"

namespace qzv {

/// Ramp time of the zero-velocity start and end, s.
inline constexpr double k_velocityBlendingTimePeriod = 1.0;

class CPrimitiveForceWaveForm : public CPrimitiveBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;

  CPrimitiveForceWaveForm();
  ~CPrimitiveForceWaveForm() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// The analysis of the current signals (what the job runs on its copies).
  QzvSt runAnalysisAndPrint();
  /// Signal time t' for the primitive time t (zero rate at both ends when enabled).
  static double warpTime(double t, double duration, bool zeroVelocityStart);

  /// Recorded signals handed to the analysis job.
  struct AnalysisData {
    std::vector<SquareWaveResponse> squares;
    std::vector<SineSignal> sines;
    std::vector<std::string> types;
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
  std::vector<std::string> m_signalTypes;
  double m_signalDuration = 0.0;
  bool m_analysisQueued = false;
  std::shared_ptr<std::atomic<bool>> m_analysisDone = std::make_shared<std::atomic<bool>>(false);
  bool m_inContact = false;
  bool m_zeroVelocityStart = false;
  Vector6i m_forceAxis = Vector6i::Zero();
  Eigen::Matrix<double, 7, 1> m_preferJntPos = Eigen::Matrix<double, 7, 1>::Zero();
  QzvFrame m_startPose;
  double m_frictionViscousCoeff = 0.0;
  Vector6d m_squareAmp = Vector6d::Zero();  // amplitudes as configured (the analysis skips zeros)
  Vector6d m_sineAmp = Vector6d::Zero();

private:
  enum class Wave : std::int32_t { Square, Sine, Stair, Chirp };
  Wave m_wave[6] = {Wave::Square, Wave::Square, Wave::Square, Wave::Square, Wave::Square, Wave::Square};
};

}  // namespace qzv

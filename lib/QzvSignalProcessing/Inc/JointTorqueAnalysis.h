#pragma once
// Evaluation of one joint driven back and forth at a constant target velocity:
// friction, torque sensor offset, position-difference and gravity sines, and
// the text files of the recordings and results.
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Interpolation.h"
#include "JointSignal.h"
#include "LpfFiltfiltButter.h"
#include "QzvStatus.h"
#include "StepResponse.h"

namespace qzv {

// What saveFile writes.
enum JointTorqueAnalysisFileIOType : std::int32_t {
  JTA_IO_RAW = 2,       // the raw file only
  JTA_IO_RAW_DATA = 7,  // the raw file only
  JTA_IO_ALL = 8,       // plus, minus, torque-analysis and raw files
};

class JointTorqueAnalysis : public StepResponse {
public:
  JointTorqueAnalysis();
  ~JointTorqueAnalysis() override = default;

  QzvSt reset();
  QzvSt update(double pos, double aux, double trq, double refPos, double gravityTrq, double vel, double time);
  // Analyses the recorded run at the target velocity (rad/s, positive).
  QzvSt processData(double jntVel, bool flag);
  QzvSt compareGravityTrq(const unsigned int& jointIndex);
  QzvSt printInfo();
  QzvSt saveFile(std::string name, unsigned int jointIndex, unsigned int velIndex,
                 JointTorqueAnalysisFileIOType type);
  QzvSt getAnalysisFilePrefix(std::string* analysisFilePrefix) const;

  // Pipeline steps, in this order.
  QzvSt signalInterp();
  QzvSt signalFiltering();
  QzvSt signalAnalysis();
  QzvSt sineFitPosDiff();
  QzvSt sineFitTrq();
  QzvSt sineFitGravityTrqModel();
  QzvSt getPosDiffData();
  QzvSt getTrqData();
  QzvSt getGravityTrqModelData();
  QzvSt getSineFitCurve(const SineFitParams& params, const Eigen::VectorXd& x, Eigen::VectorXd* sinFitVec) const;

  // Text writers.
  QzvSt writeToFile(std::string path, const std::vector<JointSignal>& signals, bool append);
  QzvSt writeToFile(std::string path, std::vector<double> values, bool append);
  QzvSt writeToFile(std::string path, TrqFriction friction, bool append);
  QzvSt writeToFile(std::string path, TrqSensorOffset offset, bool append);

  // The last processData had enough samples each way (k_minSamplesPerDirection) to find the
  // friction and the sensor offset; without, those results are not measured.
  bool analysed() const { return m_analysed; }
  static constexpr std::size_t k_minSamplesPerDirection = 100;

  // Results and recordings, read by the owner.
  double getFrictionAvg() const { return m_frictionAvg; }
  double getTrqCommOffset() const { return m_trqCommOffset; }
  double getTrqCommPhase() const { return m_trqCommPhase; }
  double getTrqCommAmplitude() const { return m_trqCommAmplitude; }
  double getValidPosMin() const { return m_validPosMin; }
  double getValidPosMax() const { return m_validPosMax; }
  double getJntVel() const { return m_jntVel; }
  const std::vector<JointSignal>& getSignals() const { return m_signals; }
  const std::vector<JointSignal>& getPlus() const { return m_plus; }
  const std::vector<JointSignal>& getMinus() const { return m_minus; }
  const std::vector<double>& getPosGrid() const { return m_posGrid; }
  const std::vector<double>& getTrqPlus() const { return m_trqPlus; }
  const std::vector<double>& getTrqMinus() const { return m_trqMinus; }
  const std::vector<double>& getPosDiffSineParams() const { return m_posDiffSineParams; }
  double getPosDiffSineFitErr() const { return m_posDiffSineFitErr; }
  const std::vector<double>& getPosDiffFittedSine() const { return m_posDiffFittedSine; }
  const std::vector<double>& getTrqSineParams() const { return m_trqSineParams; }
  const SignalComponent& getTrqComm() const { return m_trqComm; }
  const SignalComponent& getTrqDiff() const { return m_trqDiff; }
  const SignalComponent& getPosDiff() const { return m_posDiff; }
  const SignalComponent& getTrq() const { return m_trq; }
  const SignalComponent& getGravityTrqModel() const { return m_gravityTrqModel; }
  const SineFitParams& getGravityTrqModelParams() const { return m_gravityTrqModelParams; }
  const SineFitParams& getGravityTrqSensorParams() const { return m_gravityTrqSensorParams; }
  // RMSE and NRMSE of the last gravity comparison.
  double getGravityRmse() const { return m_gravityRmse; }
  double getGravityNrmse() const { return m_gravityNrmse; }

private:
  void clearRun();

  Interpolation<double> m_interp;
  LpfFiltfiltButter<double> m_filter;
  double m_jntVel = 0.0;
  bool m_analysed = false;
  double m_validPosMin = 0.0;
  double m_validPosMax = 0.0;
  std::vector<JointSignal> m_signals;
  std::vector<JointSignal> m_plus;
  std::vector<JointSignal> m_minus;
  std::vector<double> m_posGrid;
  std::vector<double> m_trqPlus;
  std::vector<double> m_trqMinus;
  std::vector<double> m_trqPlusFilt;
  std::vector<double> m_trqMinusFilt;
  double m_frictionAvg = 0.0;
  double m_trqCommOffset = 0.0;
  double m_trqCommPhase = 0.0;
  double m_trqCommAmplitude = 0.0;
  std::vector<double> m_posDiffSineParams;
  double m_posDiffSineFitErr = 0.0;
  std::vector<double> m_posDiffFittedSine;
  std::vector<double> m_trqSineParams;
  SignalComponent m_trqComm;
  SignalComponent m_trqDiff;
  SignalComponent m_posDiff;
  SignalComponent m_trq;
  SignalComponent m_gravityTrqModel;
  SineFitParams m_gravityTrqModelParams;
  SineFitParams m_gravityTrqSensorParams;
  double m_gravityRmse = 0.0;
  double m_gravityNrmse = 0.0;
};

}  // namespace qzv

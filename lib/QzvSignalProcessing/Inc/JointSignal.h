#pragma once
// One recorded signal as paired samples x, y with its statistics and its line
// and sine fits, and the small records that travel with such signals.
#include <vector>

#include "QzvStatus.h"
#include "RobustRegression.h"
#include "SineFit.h"

namespace qzv {

// Result of a sine fit: value at x is amplitude * sin(x + phase) + offset.
struct SineFitParams {
  double amplitude = 0.0;
  double phase = 0.0;  // rad, within [-pi, pi]
  double offset = 0.0;

  SineFitParams() = default;
  SineFitParams(double a, double p, double o) : amplitude(a), phase(p), offset(o) {}
  // Amplitude, phase and offset from the first three values (at least three).
  explicit SineFitParams(const std::vector<double>& v) : amplitude(v.at(0)), phase(v.at(1)), offset(v.at(2)) {}
};

// One sample of a joint torque test.
struct JointSignal {
  double pos = 0.0;         // joint position (rad)
  double aux = 0.0;         // further recorded channel
  double trq = 0.0;         // measured joint torque (Nm)
  double refPos = 0.0;      // second position reading of the joint (rad)
  double gravityTrq = 0.0;  // model gravity torque (Nm)
  double time = 0.0;        // s since the first sample of the run
};

// Ordering by position (strict).
inline bool compareByPos(const JointSignal& a, const JointSignal& b) { return a.pos < b.pos; }

class SignalComponent {
public:
  SignalComponent();

  QzvSt reset();
  QzvSt updateData(const double& x, const double& y);
  QzvSt updateData(const std::vector<double>& xs, const std::vector<double>& ys);
  QzvSt appendVectorA2B(const std::vector<double>& a, std::vector<double>& b) const;

  QzvSt getXData(std::vector<double>* xData) const;
  QzvSt getYData(std::vector<double>* yData) const;
  QzvSt getYDataMax(double* yDataMax) const;
  QzvSt getYDataMin(double* yDataMin) const;
  QzvSt getYDataP2p(double* yDataP2p) const;
  QzvSt getYDataStd(double* yDataStd) const;
  QzvSt getYDataAvg(double* yDataAvg) const;
  QzvSt getDataSize(unsigned int* dataSize) const;
  QzvSt getSineParams(std::vector<double>* fittedSineParams) const;
  QzvSt getSineParams(SineFitParams* fittedSineParams) const;
  QzvSt getFittedSine(std::vector<double>* fittedSine) const;
  QzvSt getSineFitErr(double* sineFitErr) const;
  QzvSt getSineFitAmplitude(double* amplitdue) const;
  QzvSt getSineFitPhase(double* phase) const;
  QzvSt getSineFitOffset(double* offset) const;
  QzvSt getLineParams(std::vector<double>* fittedLineParams) const;
  QzvSt getFittedLine(std::vector<double>* fittedLine) const;
  QzvSt getLineFitErr(double* lineFitErr) const;

  // Mean and sample standard deviation of y, stored.
  QzvSt getYDataStatistics();
  // Theil-Sen line through the samples, stored with its curve and error.
  QzvSt linearRegression();
  // Sine over x through the samples, stored with its curve and error.
  QzvSt sineCurveFitting();

protected:
  std::vector<double> m_xData;
  std::vector<double> m_yData;
  double m_yDataAvg = 0.0;
  double m_yDataStd = 0.0;
  std::vector<double> m_lineParams;
  std::vector<double> m_fittedLine;
  double m_lineFitErr = 0.0;
  TheilSen m_lineRegression;
  std::vector<double> m_sineParams;
  std::vector<double> m_fittedSine;
  double m_sineFitErr = 0.0;
  SineFit m_sineRegression;
};

// Friction samples: x = test velocity, y = friction torque at that velocity.
class TrqFriction : public SignalComponent {
public:
  // Line fit torque = damping * velocity + Coulomb.
  QzvSt getFrictionData();

  double m_dampingCoefficient = 0.0;  // Nm s/rad
  double m_coulombFriction = 0.0;     // Nm
  double m_fittingError = 0.0;
};

// Torque sensor offsets: x = test velocity, y = offset measured at that velocity.
class TrqSensorOffset : public SignalComponent {
public:
  QzvSt getOffsetData();
  QzvSt printInfo(const unsigned int& jointIndex) const;

  double m_offset = 0.0;     // Nm
  double m_offsetStd = 0.0;  // Nm
};

}  // namespace qzv

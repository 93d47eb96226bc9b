#pragma once
// Link-encoder position calibration: the constant-velocity sweep of one joint,
// whose per-velocity analyses fit a sine to the difference of link-side and
// motor-side position over the motor-side position; the fits become one set of
// sine parameters (amplitude, phase, offset) of the joint's link-encoder error,
// stored in the link-encoder record. SINGLE_TEST uses one sweep; the double
// tests separate the joint's elastic deflection under gravity from the encoder
// error with two sweeps under different loading. The last test of a series
// has the observer load the record's parameters, one per joint in joint order:
// a record that cannot be read or does not hold exactly one entry per joint,
// in joint order, is not sent and fails the primitive. Registered as
// "caliJointPositionLinkEncoder".
#include <atomic>
#include <cstdint>
#include <vector>

#include "CPrimitiveJointConstantVelocityTest.h"
#include "CaliJointPositionLinkEncoder.h"
#include "SineFit.h"

namespace qzv {

class CPrimitiveCaliJointPositionLinkEncoder : public CPrimitiveJointConstantVelocityTest {
public:
  CPrimitiveCaliJointPositionLinkEncoder();
  ~CPrimitiveCaliJointPositionLinkEncoder() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt runAnalysis() override;
  QzvSt processData() override;

  QzvSt getPosCaliResult();
  QzvSt runFirstStepInDoubleTests();
  QzvSt runSecondStepInDoubleTests();
  QzvSt writeToPosCaliFile();
  /// The job "WriteToProtoFile": reads the record; the cycle then hands it to the observer.
  QzvSt readAndSetEncoderCorrection();

  std::int32_t m_testType = 0;
  std::vector<SineFitParams> m_posDiffFits, m_trqFits;
  double m_firstTrqAmplitude = 0.0, m_firstTrqPhase = 0.0;
  SineFitParams m_firstPosDiffFit;
  SineFitParams m_result;
  /// What the analysis job gives back (the job's own; the cycle takes it once done).
  struct LinkResult {
    SineFitParams firstPosDiffFit;
    double firstTrqAmplitude = 0.0, firstTrqPhase = 0.0;
    SineFitParams result;
  };
  LinkResult m_linkOut;
  CaliIOJointPositionLinkEncoder m_posCaliIO;
  std::vector<SineFitParams> m_readBack;
  SineFit m_sineFit;
  std::atomic<bool> m_correctionSent{false};
  std::atomic<bool> m_correctionRead{false};
  std::atomic<bool> m_correctionFailed{false};
  bool m_writeQueued = false;
  bool m_positionAnalysisQueued = false;

protected:
  /// The constant-velocity test's beginning, then this calibration's own.
  [[nodiscard]] QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds) override;
  void takeAnalysisResult() override;
  void reserveEntryStorage(Eigen::Index dofs) override;
};

}  // namespace qzv

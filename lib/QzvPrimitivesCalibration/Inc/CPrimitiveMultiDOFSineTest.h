#pragma once
// Multi-joint sine tracking test: a chosen set of joints follows sine waves in
// joint space (eased in and out over 5 s transitions) while the others hold
// still; the posture task's tracking is rated per joint (peak commanded speed,
// average and maximum position error, peak-to-peak of the high-pass-filtered
// joint torque), summarised at exit and optionally written to a CSV file.
// Registered as "multidof_sinetest". The test period must leave room for the
// transition-in (at least 5 s) and every test joint must exist, so the goal
// never jumps. execute allocates nothing.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "LpfButterworth.h"
#include "PerfTestSupport.h"

namespace qzv {

class CPrimitiveMultiDOFSineTest : public CPrimitiveBase {
public:
  static constexpr char k_analysisFilePrefix[] = "multiDofSineCaliResult_";
  static constexpr char k_analysisFilePrefix1Dof[] = "joint-pos-loop-test-armlevel_A";
  static constexpr char k_fileExtension[] = ".csv";
  static constexpr double k_transitionTime = 5.0;  // s, each transition

  /// Sine of one test joint: amplitude (rad), frequency (Hz), phase constant (0 or pi).
  struct SineParams {
    double amplitude = 0.0;
    double frequency = 0.0;
    double phaseConst = 0.0;
  };

  CPrimitiveMultiDOFSineTest();
  ~CPrimitiveMultiDOFSineTest() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  /// Phase offset d and phase constant c of an input phase (degrees).
  static void phaseRule(double phaseDeg, double* offset, double* constant);
  /// Desired position, velocity and acceleration of every joint at test time t.
  void evalDesiredTraj(double t, Eigen::VectorXd& pos, Eigen::VectorXd& vel, Eigen::VectorXd& acc) const;
  /// The job "generate poly coeff": transition polynomials of every test joint.
  QzvSt generateTransitTrajectoryCoeff();
  /// The job "WriteToCsvFile" on the result snapshot taken when it was queued.
  QzvSt writeToCsvFile();

  static double getPolyPos(const Eigen::Matrix<double, 8, 1>& c, double tau);
  static double getPolyVel(const Eigen::Matrix<double, 8, 1>& c, double tau);
  static double getPolyAccel(const Eigen::Matrix<double, 8, 1>& c, double tau);

  CTaskPosture* m_postureTask = nullptr;
  Eigen::VectorXd m_startJntPos;
  std::vector<SineParams> m_sineParams;
  std::vector<double> m_phaseOffsets;
  std::vector<std::int32_t> m_testDOFs;
  double m_testingPeriod = 0.0;
  std::uint32_t m_numDofs = 0;
  std::vector<Eigen::Matrix<double, 8, 1>> m_polyIn;
  std::vector<Eigen::Matrix<double, 8, 1>> m_polyOut;
  std::string m_transitionType = "POLY";
  std::atomic<bool> m_polyReady{false};
  double m_t0 = 0.0;

  Eigen::VectorXd m_peakCmdVel;
  Eigen::VectorXd m_trackingErrSum;
  Eigen::VectorXd m_trackingErrMax;
  Eigen::VectorXd m_trqHpfMax;
  Eigen::VectorXd m_trqHpfMin;
  Eigen::VectorXd m_trqHpfP2p;
  std::vector<HpfButterworth> m_trqHpf;

  bool m_analyzeTrackingResult = false;
  bool m_csvQueued = false;
  std::atomic<bool> m_csvWritten{false};
  std::string m_csvFileName;  // of the last CSV written

  // Work storage, and the job tracker last (destroyed first: it waits for the jobs).
  // Per-cycle work vectors and the snapshot handed to the CSV job.
  Eigen::VectorXd m_goalPos, m_goalVel, m_goalAcc;
  Eigen::VectorXd m_snapErrSum, m_snapErrMax, m_snapP2p;
  double m_snapTime = 0.0;
  PerfJobTracker m_jobs;  // last member: waits for the jobs before the rest goes
};

}  // namespace qzv

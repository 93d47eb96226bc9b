#pragma once
// Multi-joint sine tracking test: a chosen set of joints follows sine waves in
// joint space (eased in and out over 5 s transitions) while the others hold
// still; the posture task's tracking is rated per joint (peak commanded speed,
// average and maximum position error, peak-to-peak of the high-pass-filtered
// joint torque), summarised at exit and optionally written to a CSV file.
// Registered as "multidof_sinetest". The test period must leave room for the
// transition-in (at least 5 s) and every test joint must exist, so the goal
// never jumps. execute allocates nothing.
//
// An entry never waits for a job of an earlier run: the transition polynomials
// of a run are made by its job from copies of the run's sines, into one of two
// sets (a set still being made for an earlier run is left to it), and the cycle
// follows only its own run's set; the result file is written from a snapshot
// handed to its job (a later run's snapshot waits a cycle while the earlier
// file is still being written). Either job dropped by the task pool before it
// ran fails its run with the reason.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "LpfButterworth.h"
#include "PerfTestSupport.h"
#include "QzvPtMotionCommon.h"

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
  /// The transition polynomials of one run, made by its job from copies of the run's sines.
  struct PolySet {
    std::vector<std::int32_t> dofs;
    std::vector<SineParams> sines;
    std::vector<double> offsets;
    double period = 0.0;
    std::vector<Eigen::Matrix<double, 8, 1>> in, out;  // per test joint
    std::atomic<std::uint64_t> readyRun{0};            // the run whose polynomials these are, once made
    std::atomic<std::uint64_t> droppedRun{0};          // the last run whose job the pool dropped before it ran
  };
  /// The result snapshot of one run, handed to the job that writes it.
  struct CsvSnapshot {
    Eigen::VectorXd errSum, errMax, p2p;
    double time = 0.0;
    std::vector<std::int32_t> dofs;
    std::string fileName;  // out: the file written (empty when it could not be)
    std::uint64_t run = 0;
    std::atomic<bool> busy{false};           // a queued or running job holds it
    std::atomic<std::uint64_t> written{0};   // the last run whose file the job has dealt with
    std::atomic<std::uint64_t> dropped{0};   // the last run whose job the pool dropped before it ran
  };
  /// When the CSV job's hold goes: a run whose file the job never dealt with was dropped.
  struct MarkCsvDropped {
    void operator()(CsvSnapshot& c) const noexcept {
      if (c.written.load(std::memory_order_acquire) != c.run) c.dropped.store(c.run, std::memory_order_release);
    }
  };
  class PolyDropMark;
  /// The job "generate poly coeff": the transition polynomials of every test joint of `set`.
  QzvSt generateTransitTrajectoryCoeff(PolySet& set, std::uint64_t run);
  /// The job "WriteToCsvFile" on the snapshot handed to it.
  static QzvSt writeToCsvFile(CsvSnapshot& snap);
  /// The present run's transition polynomials are made.
  bool polyReady() const {
    return m_polySets[m_polySet].readyRun.load(std::memory_order_acquire) == m_run;
  }
  /// The job that was to make the present run's transition polynomials was dropped.
  bool polyDropped() const {
    return m_polySets[m_polySet].droppedRun.load(std::memory_order_acquire) == m_run;
  }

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
  std::string m_transitionType = "POLY";
  PolySet m_polySets[2];
  std::size_t m_polySet = 0;  // the present run's
  std::uint64_t m_run = 0;    // the present entry's number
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
  CsvSnapshot m_csv;
  std::vector<int> m_dofsIn;  // the list inputs as read
  std::vector<double> m_ampIn, m_freqIn, m_phaseIn;
  PtJobSlots m_polyLeases;  // which set a job still makes
  PerfJobTracker m_jobs;  // last member: waits for the jobs before the rest goes

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
};

}  // namespace qzv

#pragma once
// Joint constant-velocity test: one joint sweeps between two positions, up and
// down once for each target velocity, while the other joints hold; the joint
// state and torque sampled on the constant-velocity parts are analysed in a
// task-pool job: friction (viscous damping and Coulomb friction from a line
// through velocity and friction torque), the torque sensor offset, optionally
// the gravity direction of the base. Results go to the output and state
// parameters, the joint torque analysis and torque sensor offset records and
// text files. Registered as "joint_constant_velocity_test"; base of the
// link-encoder calibration and of the dynamic torque sensor offset calibration,
// which replace runAnalysis and processData.
//
// The cycle records its samples into storage sized at entry and the analysis
// job hands them to the per-velocity analyses, so execute allocates nothing; a
// segment's trajectory is used only once its own job has initialised the
// generator (never the previous segment's).
//
// An entry never waits for a job of an earlier run. Those jobs work on the
// run's own storage (its waypoints, samples, analyses and results), so while
// one is still queued or running the run begins (beginRun: the inputs read, the
// storage reset, the first segment's job queued) in the first later cycle that
// finds none left; until then the arm stays under the control it had, and the
// run takes effect then (within k_earlierJobLimit).
//
// The analysis job writes what it finds only into a record of its own
// (AnalysisResult, and a derived test's own); the cycle takes that record whole
// once the job has marked the analysis done, and only then do the state and
// output parameters show it. An analysis that fails ends the run as a failure
// with its reason. An exit cancels the analysis without waiting for it: a
// cancelled analysis writes no record or file and gives nothing back, and the
// outputs of a run whose analysis was not taken are left as they were.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "CaliJointTest.h"
#include "CaliJointTorqueSensorOffset.h"
#include "JointTorqueAnalysis.h"
#include "LSPBTrajectoryGenerator.h"
#include "PerfTestSupport.h"

namespace qzv {

class CPrimitiveJointConstantVelocityTest : public CPrimitiveBase {
public:
  static constexpr double k_maxJerk = 10.471975511965976;           // rad/s^3 (600 deg/s^3)
  static constexpr double k_maxAccel = 1.0471975511965976;          // rad/s^2 (60 deg/s^2)
  static constexpr double k_angleToJntLimit = 0.2617993877991494;   // rad (15 deg)
  static constexpr double k_jntTerminalVel = 0.5235987755982988;    // rad/s (30 deg/s)
  static constexpr double k_jnt1PosOffset = 0.037363991173402084;   // rad (2.140799 deg)
  static constexpr double k_jnt1PosBuffer = 0.17453292519943295;    // rad (10 deg)
  static constexpr double k_jointAngleReachError = 0.005235987755982988;  // rad (0.3 deg)
  /// Most samples one sweep may record (bounds the storage sized at entry).
  static constexpr std::size_t k_maxSamples = 2000000;
  /// Most target velocities of one run (the storage for them is made at init).
  static constexpr std::size_t k_maxVelocities = 64;
  /// Longest "dateTimeString" and "caliFilePrefix" kept (room made at init).
  static constexpr std::size_t k_maxNameChars = 255;
  /// Longest wait, s of primitive time, for the jobs of an earlier run before a run begins.
  static constexpr double k_earlierJobLimit = 60.0;

  /// One sample of the sweep, for the analysis of velocity `velIndex`.
  struct Sample {
    std::uint32_t velIndex;
    double pos, vel, trq, motorPos, gravityTrq, cmdVel, time;
  };

  CPrimitiveJointConstantVelocityTest();
  ~CPrimitiveJointConstantVelocityTest() override;

  /// Begins the run at once when no job of an earlier run is left, else in a later cycle (see above).
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Cancels a running analysis (never waits for it), then the base's exit.
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  /// The entry waits, without blocking, for the jobs of an earlier run before its run begins.
  bool beginPending() const { return m_beginPending; }
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Body of the "TorqueDataAnalysis" job.
  virtual QzvSt runAnalysis();
  /// Feeds the recorded samples into the analyses and collects their results.
  virtual QzvSt processData();

  QzvSt updateJntTraj(std::uint32_t segment);
  QzvSt getTorqueAnalysisResult();
  QzvSt logProcessedData();
  QzvSt writeToTorqueOffsetCaliFile(const std::string& prefix);
  QzvSt writeToTorqueAnalysisCaliFile();
  QzvSt runGravityDirectionEstimation();
  /// Hands the samples recorded by the cycle to the per-velocity analyses (once per run).
  QzvSt feedRecordedSamples();
  /// The sweep has ended and the tested joint is back at its start position.
  bool sweepEndedAtStart(const QzvStateSet& states) const;
  /// Queues the job `name` that feeds the recorded samples to the analyses and runs `runAnalysis`.
  [[nodiscard]] QzvSt queueAnalysis(const char* name);
  /// In the analysis job: an exit has cancelled it (it then ends at once, giving nothing back).
  bool analysisCancelled() const { return m_cancelAnalysis.load(std::memory_order_acquire); }
  /// In the analysis job: records `why` (a text of static storage) as the reason the analysis
  /// failed, unless one is recorded already; returns `st`.
  QzvSt failAnalysis(QzvSt st, const char* why);
  /// On the cycle: takes the record of the finished analysis (once); fails with the reason of a
  /// failed analysis, or when the job ended without a word (dropped by the pool).
  [[nodiscard]] QzvSt takeAnalysis();
  /// The analysis of this run is done and its record taken by the cycle.
  bool analysisTaken() const { return m_analysisTaken; }

  /// What the analysis job gives back: written by the job alone while it runs, taken
  /// whole by the cycle once the job has marked the analysis done.
  struct AnalysisResult {
    std::vector<double> offsets, offsetStds;  // every joint's (the run's inputs, this joint's found)
    double sineFitAmplitude = 0.0, sineFitPhase = 0.0;
    std::vector<double> gravityTarget;  // deg
    bool passed = true;
  };
  AnalysisResult m_analysisOut;  // the job's

  std::uint32_t m_testJointIndex = 0;
  double m_posUpperBound = 0.0, m_posLowerBound = 0.0;
  std::vector<double> m_targetVelocities;
  std::uint32_t m_numVelocities = 0;
  std::uint32_t m_numDofs = 0;
  Eigen::VectorXd m_initJntPos;
  std::vector<Eigen::VectorXd> m_waypoints;  // made at init for k_maxVelocities
  std::uint32_t m_numWaypoints = 0;          // the run's, of m_waypoints
  std::uint32_t m_segmentIndex = 0, m_numSegments = 0, m_velocityIndex = 0;
  double m_segmentStartTime = 0.0;
  std::uint32_t m_sampleCounter = 0;
  LSPBTrajectoryGenerator m_trajGenerator;
  std::vector<JointTorqueAnalysis> m_torqueAnalyses;
  TrqFriction m_friction;
  TrqSensorOffset m_sensorOffset;
  CaliIOJointTorqueAnalysis m_torqueAnalysisIO;
  CaliIOJointTorqueSensorOffset m_sensorOffsetIO;
  bool m_sweepFinished = false;
  bool m_analysisQueued = false;
  std::atomic<bool> m_analysisDone{false};
  bool m_testPassed = true;  // the verdict of the analysis, once taken
  bool m_gravityDirectionCheck = false, m_appendData = false, m_lastTest = false, m_showDetails = false;
  double m_frictionThresholds[3] = {0.5, 1.0, 45.0};
  std::string m_dateTimeString, m_caliFilePrefix;
  std::vector<double> m_trqSensorOffsets, m_trqSensorOffsetStds;
  std::int32_t m_filePrintLevel = 0;
  double m_sineFitAmplitude = 0.0, m_sineFitPhase = 0.0;
  std::vector<double> m_gravityTarget;
  std::vector<std::string> m_writtenFiles;  // text files of logProcessedData

  std::vector<Sample> m_samples;  // capacity fixed by the first segment's job
  /// The first segment's job has made the run's storage ready (its samples' room, its
  /// analyses, the date of its entry): only then do the cycle's outputs name the run's date.
  bool runPrepared() const { return m_runPrepared.load(std::memory_order_acquire); }

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// In the first segment's job, before its trajectory: what the run's storage needs that
  /// allocates (the entry runs on the control cycle; nothing of the run reads it before).
  QzvSt prepareRun();
  std::size_t m_sampleRoom = 0;       // samples the sweep records at most
  Eigen::VectorXd m_lowerPos, m_upperPos;
  bool m_dateOfEntry = false;         // "uninitialized": the date of the entry names the files
  std::time_t m_entryTime = 0;
  std::atomic<bool> m_runPrepared{false};
  /// What an entry does once no job of an earlier run is left: the inputs read, the
  /// storage reset, the first segment's job queued (a derived test adds its own).
  [[nodiscard]] virtual QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds);
  /// On the cycle while the run has not begun: begins it once no job of an earlier run is
  /// left; *begun tells whether it has (the caller goes on with the run's cycle then).
  [[nodiscard]] QzvSt beginWhenFree(const QzvStateSet& states, QzvCmdSet* cmds, bool* begun);
  bool m_beginPending = false;
  double m_pendingSince = 0.0;  // primitive time of the entry that waits
  /// On the cycle, once the analysis is done: takes a derived test's own part of the job's
  /// record (the job writes nothing after it marked the analysis done).
  virtual void takeAnalysisResult() {}
  bool m_analysisTaken = false;
  std::atomic<bool> m_cancelAnalysis{false};
  std::atomic<const char*> m_analysisFailure{nullptr};  // why the analysis failed, set by the job

public:
  std::atomic<bool> m_segmentTrajSet{false};  // the running segment's generator is initialised
  Eigen::VectorXd m_goalPos, m_goalVel, m_goalAcc;
  PerfJobTracker m_jobs;  // last: destroyed first, it waits for the jobs
};

}  // namespace qzv

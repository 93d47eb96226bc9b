#pragma once
// System identification excitation: one joint is excited with a chirp or a
// multi-sine, injected into the posture task's goal position or velocity or
// into the controller's joint position, velocity or torque command, and the
// joint's response is written by a task-pool job to
// "SystemID" + date-time + "_Jnt" + joint number + ".txt" (seven numbers a
// line: excitation, position, velocity, torque, motor-side position, model
// gravity torque, time stamp). Registered as "systemID". The sample log (for
// k_maxDuration s) and the joint storage are made at load and the log's name is
// built by the job, so entry, execute and exit allocate nothing; a date-time
// text longer than k_maxDateTimeText or a chirp type longer than k_maxTypeText
// is refused.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "ExcitationSignal.h"
#include "PerfTestSupport.h"

namespace qzv {

class CPrimitiveSystemID : public CPrimitiveBase {
public:
  static constexpr char k_systemIDPrefix[] = "SystemID";
  static constexpr char k_multiSineMethod[] = "SCHROEDER";
  /// Longest excitation the log is sized for, s (33.6 MB of samples).
  static constexpr double k_maxDuration = 600.0;
  /// Longest "dateTimeString" (the log's name stays a valid folder entry) and "chirpType".
  static constexpr std::size_t k_maxDateTimeText = 200;
  static constexpr std::size_t k_maxTypeText = 63;

  /// One logged cycle.
  struct Sample {
    double excitation, pos, vel, trq, motorPos, gravityTrq, time;
  };

  CPrimitiveSystemID();
  ~CPrimitiveSystemID() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  void reserveEntryStorage(Eigen::Index dofs) override;

  /// The log job: waits for the end of the excitation, then writes the file.
  QzvSt threadLogFile();
  /// Writes the log to `name`, created anew.
  QzvSt writeDataToFile(const std::string& name) const;
  /// Name of the log file of this run (off the cycle: it builds the text).
  std::string logFileName() const;

  std::uint32_t m_testDOF = 0;
  std::uint32_t m_numDofs = 0;
  std::int32_t m_signalType = 0;
  std::int32_t m_injectionType = 0;
  double m_freqStart = 0.0, m_freqEnd = 0.0, m_signalDuration = 0.0, m_ampFactor = 0.0;
  std::uint32_t m_numSine = 5;
  std::string m_chirpType = "LOGARITHMIC";
  std::string m_dateTimeString;
  bool m_dateOfEntry = false;  // "uninitialized" was given: the entry's date names the log
  std::time_t m_entryTime = 0;
  ChirpSignal m_chirp;
  MultiSineSignal m_multiSine;
  Eigen::VectorXd m_initJntPos;
  Eigen::VectorXd m_zeroVec;
  CTaskPosture* m_postureTask = nullptr;
  double m_startTime = 0.0;
  double m_signal = 0.0;
  std::vector<Sample> m_log;  // capacity fixed at entry
  std::atomic<bool> m_excitationFinished{false};
  std::atomic<bool> m_logWritten{false};
  std::atomic<bool> m_abortLog{false};

  // Work storage, and the job tracker last (destroyed first: it waits for the jobs).
  Eigen::VectorXd m_injection;
  PerfJobTracker m_jobs;
};

}  // namespace qzv

#pragma once
// System identification excitation: one joint is excited with a chirp or a
// multi-sine, injected into the posture task's goal position or velocity or
// into the controller's joint position, velocity or torque command, and the
// joint's response is written, once the excitation is over, by a task-pool job
// to "SystemID" + date-time + "_Jnt" + joint number + ".txt" (seven numbers a
// line: excitation, position, velocity, torque, motor-side position, model
// gravity torque, time stamp); the primitive ends when the file is written (a
// file that cannot be written fails it). Registered as "systemID". The sample
// log (for k_maxDuration s), the writer's log and the joint storage are made at
// load and the log's name is built by the job, so entry, execute and exit
// allocate nothing; a date-time text longer than k_maxDateTimeText or a chirp
// type longer than k_maxTypeText is refused.
//
// The cycle records into its log; at the end of the excitation the log is
// swapped, not copied, into the writer's storage with what names the file. An
// entry never waits for the writer: the log of an earlier run is still written
// from the writer's storage while the new run records into the other log, and
// is handed over once the writer is free (a later cycle). A write job that the
// task pool drops before it runs fails its run with the reason.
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

  /// Writes `log` to `name`, created anew.
  static QzvSt writeLog(const std::vector<Sample>& log, const std::string& name);
  /// Name of the log file of this run (off the cycle: it builds the text).
  std::string logFileName() const;
  /// Name of the log file of a run on joint index `dof`: the entry's date when `dateOfEntry`, else `dateTime`.
  static std::string logFileName(bool dateOfEntry, std::time_t entryTime, const std::string& dateTime,
                                 std::uint32_t dof);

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
  std::vector<Sample> m_log;  // capacity fixed at load
  std::atomic<bool> m_excitationFinished{false};
  std::atomic<bool> m_logWritten{false};  // this run's log is in its file

  // Work storage, and the job tracker last (destroyed first: it waits for the jobs).
  Eigen::VectorXd m_injection;

private:
  /// The log a write job writes, and what names its file; held by that job.
  struct LogWriter {
    std::vector<Sample> log;
    std::string dateTime;
    bool dateOfEntry = false;
    std::time_t entryTime = 0;
    std::uint32_t dof = 0;
    std::uint64_t run = 0;  // the run whose log it holds
    std::atomic<bool> busy{false};  // a queued or running job holds it
    std::atomic<std::uint64_t> written{0}, failed{0};  // the last run written, or failed
    std::atomic<std::uint64_t> dropped{0};  // the last run whose job the pool dropped before it ran
  };
  /// When the write job's hold goes: a run whose job never wrote nor failed was dropped.
  struct MarkDropped {
    void operator()(LogWriter& w) const noexcept {
      const std::uint64_t run = w.run;
      if (w.written.load(std::memory_order_acquire) != run && w.failed.load(std::memory_order_acquire) != run)
        w.dropped.store(run, std::memory_order_release);
    }
  };
  /// At the end of the excitation: this run's log to the writer and its job queued.
  [[nodiscard]] QzvSt handOverLog();
  LogWriter m_writer;
  std::uint64_t m_run = 0;  // the present entry's number
  bool m_logHandedOver = false;

public:
  PerfJobTracker m_jobs;
};

}  // namespace qzv

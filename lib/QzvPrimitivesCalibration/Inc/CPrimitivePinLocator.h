#pragma once
// Finds by touch the pose of a sleeve that a carried pin fits into: pushes the
// pin along one TCP axis ("insertDir") until "targetForce" is reached while
// yielding sideways to lateral forces, then rocks the TCP about the two other
// axes, one after the other, between the orientations where contact moments
// (or "rotationAng") stop it, settling midway; two passes make the pose
// located. The pose is the output "locationPose" and, at exit, the file
// "LocatedPinPose.txt" of the calibration folder (x y z qw qx qy qz, each
// followed by a space), from which "usePreviousResult" reloads it instead.
// A force above "safetyForce" ends the search. execute allocates nothing.
//
// The file is read and written by task-pool jobs ("readLocationFromFile" queued
// by the entry of a reload run, "writeLocationToFile" by the exit of a search
// run). Entry and exit run on the control cycle: each job works in a record of
// its own, made with the primitive (the file's path in a fixed buffer, the pose
// by value, formatted by the job), so queuing allocates nothing. A record stays
// the job's until the pool is done with it, run or dropped; the records outlive
// the primitive while a job holds one.
//
// Writes to one file, by any primitive of the process, run one at a time and in
// the order of the exits that queued them: each exit takes the next number of a
// process-wide sequence, and a write whose number is older than the one last
// written to its file is dropped (logged), so a late write of an earlier run
// never replaces a later run's pose. The text goes to a temporary file in the
// same folder, renamed over the file: a reader sees the old pose or the new one,
// never part of one. A read whose run has ended (or was entered again) before
// it ran reads nothing; a read whose job the pool drops fails that run (reported,
// the run stays unlocated); a write whose job the pool drops is logged as lost.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskHybridCtrl.h"

namespace qzv {

class CPrimitivePinLocator : public CPrimitiveBase {
public:
  static constexpr char k_fileName[] = "LocatedPinPose.txt";
  static constexpr double k_rotSpeed = 0.2617993877991494;      // 15 deg/s
  static constexpr double k_rotSpeedSlow = 0.17453292519943295; // 10 deg/s, robot models 3 and 4
  static constexpr double k_lateralDeadband = 2.0;               // N
  static constexpr double k_contactMoment = 3.0;                 // Nm
  /// Longest path of the pose file (a longer calibration folder fails the entry).
  static constexpr std::size_t k_maxPathChars = 4095;
  /// File jobs of one kind that may be pending at once (earlier runs' included).
  static constexpr std::size_t k_fileJobRecords = 4;

  CPrimitivePinLocator();
  ~CPrimitivePinLocator() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateOutputParams() override;

  QzvSt positionAlignment(const QzvStateSet& states);
  QzvSt rotationSearch(const QzvStateSet& states);

  /// The file's text: seven numbers, each followed by one space, no line end.
  static std::string poseText(const QzvFrame& pose);
  /// Seven whitespace-separated numbers; fewer (or a non-finite one) fail.
  static QzvSt parsePoseText(const std::string& text, QzvFrame* pose);
  /// The pose file read back: refused, with its name, when it is not whole (its last
  /// number not followed by the writer's space, or more than seven numbers), else as
  /// parsePoseText takes it.
  static QzvSt readPoseFile(const std::string& path, QzvFrame* pose);

  Eigen::Vector3d m_insertDir = Eigen::Vector3d::UnitZ();
  double m_targetForce = 0.0;
  double m_safetyForce = 0.0;
  QzvFrame m_targetPose;
  CTaskHybridCtrl* m_hybridTask = nullptr;
  std::int32_t m_forceSelection[6] = {0, 0, 0, 0, 0, 0};
  double m_wrenchTarget[6] = {0, 0, 0, 0, 0, 0};
  bool m_aligned = false;
  bool m_rotationStarted = false;
  bool m_secondPass = false;
  QzvFrame m_locatedPose;
  int m_rotSign[3] = {0, 0, 0};
  int m_reversals[3] = {0, 0, 0};
  double m_angle[3] = {0, 0, 0};
  double m_lastReversalAngle[3] = {0, 0, 0};
  double m_range[3] = {0, 0, 0};
  double m_rotationLimit = 0.0;  // rad
  bool m_usePreviousResult = false;
  double m_rotSpeedUsed = k_rotSpeed;

  /// Located: set by the cycle, by the search or from this run's loading job.
  bool located() const { return m_located.load(std::memory_order_acquire); }
  bool aligned() const { return m_aligned || m_loadedAligned.load(std::memory_order_acquire); }

private:
  /// What a read job works on: filled by the entry while not busy, then the job's
  /// until it is gone. The outcomes name the run they are of.
  struct LoadRecord {
    std::atomic<bool> busy{false};
    std::uint64_t run = 0;
    const std::atomic<std::uint64_t>* wanted = nullptr;  // the run whose read is still wanted (0: none)
    bool ran = false;
    char path[k_maxPathChars + 1] = {};
    QzvFrame pose;  // set by the job before `loaded`
    std::atomic<std::uint64_t> loaded{0}, dropped{0};
  };
  /// What a write job works on: filled by the exit while not busy.
  struct WriteRecord {
    std::atomic<bool> busy{false};
    std::uint64_t seq = 0;  // the exit's place in the process-wide order of pose writes
    bool ran = false;
    char path[k_maxPathChars + 1] = {};
    QzvFrame pose;
  };
  /// A read the pool dropped fails its run; a write it dropped is reported lost.
  struct MarkLoadDropped {
    void operator()(LoadRecord& r) const noexcept;
  };
  struct MarkWriteLost {
    void operator()(WriteRecord& w) const noexcept;
  };
  /// The records, shared with the jobs that hold one.
  struct FileJobs {
    std::array<LoadRecord, k_fileJobRecords> loads;
    std::array<WriteRecord, k_fileJobRecords> writes;
    std::atomic<std::uint64_t> wantedLoad{0};
  };
  static QzvSt readJob(LoadRecord& r);
  static QzvSt writeJob(WriteRecord& w);
  /// Queues this run's read ("readLocationFromFile").
  [[nodiscard]] QzvSt queueLoad();
  /// Queues the write of the located pose ("writeLocationToFile").
  [[nodiscard]] QzvSt queueWrite();

  std::shared_ptr<FileJobs> m_files;
  LoadRecord* m_load = nullptr;  // this run's read, if it queued one
  bool m_loadFailureReported = false;
  std::uint64_t m_run = 0;       // the present entry's number
  std::atomic<bool> m_located{false};
  std::atomic<bool> m_loadedAligned{false};
  char m_filePath[k_maxPathChars + 1] = {};
  std::size_t m_filePathChars = 0;
};

}  // namespace qzv

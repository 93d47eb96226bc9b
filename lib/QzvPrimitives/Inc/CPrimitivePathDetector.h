#pragma once
// PathDetector: asks the vision/AI computer for a family of objects named by a
// prefix and an index (cup0, cup1, ...), takes their poses in index order from
// the scene-object pool and writes them as a trajectory pattern file under
// "specs/trajectory/", each point with the given speed, wrench and zone.
//
// The points of a family go into patterns made at construction (at most
// k_maxObjects); the file is printed and written by a task-pool job, and
// "pathGenerate" rises (or the write's failure fails the primitive) in the
// first cycle after that job has ended, so whoever sees it finds the file on disk.
// A write job that the task pool drops before it ran fails the primitive too.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "CPrimitiveDetector.h"
#include "QzvBackgroundJob.h"
#include "QzvBusyHold.h"
#include "QzvTrajectoryParam.h"

namespace qzv {

inline constexpr const char* k_pathFileSubDir = "specs/trajectory/";

class CPrimitivePathDetector : public CPrimitiveDetector {
public:
  /// Longest object name prefix (before the number); a longer one is refused.
  static constexpr std::size_t k_maxPrefix = 200;
  /// Most objects of one family; a larger family fails the primitive.
  static constexpr std::size_t k_maxObjects = 100;
  /// Path file names up to this length are taken at a node entry without allocating (longer ones still work).
  static constexpr std::size_t k_heldFileName = 255;

  CPrimitivePathDetector();
  ~CPrimitivePathDetector() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Prints the recorded family and writes it into the path file (off the cycle:
  /// the write job runs it). A failure's text is kept for the cycle that reports it.
  QzvSt writePathToFile();
  /// The zone of the recorded points: the largest zone level whose size (mm) does not exceed pathCurvature (m).
  static std::string zoneForCurvature(double curvature);

  QzvTrajectoryParam m_traj;
  std::string m_pathFileName;
  std::string m_prefix;
  Vector6d m_pathWrench = Vector6d::Zero();
  double m_pathVel = 0.0;
  double m_pathCurvature = 0.0;
  bool m_pathGenerated = false;
  bool m_useDefaultSeed = false;

private:
  enum WriteState : int { k_writeIdle, k_writeQueued, k_writeDone, k_writeDropped };
  /// The state of the queued write, held by its job: shared, so that a job the pool
  /// drops after the primitive has gone still has it to mark.
  struct WriteRecord {
    std::atomic<int> state{k_writeIdle};
    std::atomic<bool> busy{false};  // a queued or running write job holds it
  };
  /// When the write job is destroyed: a write that never ran (dropped by the pool, or
  /// abandoned by a later entry) is marked so.
  struct MarkDropped {
    void operator()(WriteRecord& w) const noexcept {
      int queued = k_writeQueued;
      (void)w.state.compare_exchange_strong(queued, k_writeDropped, std::memory_order_acq_rel);
    }
  };
  /// Cycle: the recorded family handed to the write job.
  QzvSt queueWrite();
  /// Cycle: the outcome of a write job that has ended (pathGenerate or the write's failure).
  QzvSt takeWriteResult();
  /// Forgets the family recorded by an earlier activation.
  void clearFamily();

  std::array<char, k_maxPrefix + 12> m_objectName{};  // prefix and number of the object looked up
  std::vector<std::shared_ptr<PointPattern>> m_pointStore;  // the patterns a family is recorded into
  std::string m_zone;                                       // blend zone of the recorded points
  std::string m_jobFileName;  // the path file name of the queued write (the next entry may read a new one)
  bool m_writing = false;     // cycle: a write job was queued for this activation
  bool m_clearPending = false;  // cycle: the earlier activation's family is not cleared yet
  std::shared_ptr<WriteRecord> m_write = std::make_shared<WriteRecord>();
  QzvSt m_writeSt = QZV_OK;                          // set by the job before k_writeDone
  std::array<char, 1024> m_writeError{};             // the failure's text, set by the job
  std::size_t m_writeErrorLen = 0;
  BackgroundJobGuard m_job;  // declared last: no write job outlives the members above
};

}  // namespace qzv

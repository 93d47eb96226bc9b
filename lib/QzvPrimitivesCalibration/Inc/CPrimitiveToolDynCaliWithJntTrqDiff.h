#pragma once
// Tool identification from the difference of the measured joint torques of a
// reference run without the tool ("isToolInstalled" false: records and writes
// the two reference files) and a run with the tool (loads them, subtracts them
// from its own recordings and fits mass, first moment and inertia). The arm's
// own dynamics and the sensors' offsets drop out of the difference. A
// reference of another length than the tool run is refused, and a reference
// that cannot be written fails the run. The two files are written as one set,
// both naming their run; a tool run refuses two files of different runs.
//
// A tool run's references are read by a job of their own, in a record of its
// own taken by the run's beginning (the job fills it and names its run in it;
// the cycle then swaps its lists into the run's, allocating nothing). The read
// holds none of the run's storage, so a run entered again begins at its entry
// even while an earlier run's read is still to end; that read is never taken
// for the later run. A read that fails, or that the pool drops, fails its run.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "CPrimitiveToolDynCaliWithJntTrq.h"

namespace qzv {

class CPrimitiveToolDynCaliWithJntTrqDiff : public CPrimitiveToolDynCaliWithJntTrq {
public:
  CPrimitiveToolDynCaliWithJntTrqDiff();
  ~CPrimitiveToolDynCaliWithJntTrqDiff() override;

  QzvSt updateInputParams() override;
  QzvSt caliToolCOM(const QzvStateSet& states) override;
  QzvSt caliToolInertial(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt calcCOMWithJntTrqSensor() override;
  QzvSt inertialCaliDataRecord(const QzvStateSet& states) override;
  bool comCaliDataRecord(const QzvStateSet& states) override;
  QzvSt calcInertialWithJntTrqSensor() override;

  QzvSt writeJntTorWithoutToolToFile();
  /// An earlier run's read of the references is left, never waited for; then the base's entry.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Reads of the references that may be on their way at once, earlier runs' included.
  static constexpr std::size_t k_readRecords = 4;

  bool m_isToolInstalled = false;
  std::atomic<bool> m_noToolDataLoaded{false};
  std::vector<Eigen::VectorXd> m_comJntTrqNoTool;
  std::vector<Eigen::VectorXd> m_inerJntTrqNoTool;

protected:
  /// The joint torque run's beginning; a tool run then queues the read of the reference files.
  [[nodiscard]] QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds) override;
  bool producesResult() const override { return m_isToolInstalled; }

private:
  /// What one run's read of the references works in: taken (and reset) by the run's beginning
  /// while no job holds it, so its outcome is that run's; the job fills the lists, then raises
  /// `ready` (or `failed`; `dropped` when the pool destroys it unrun).
  struct ReferenceRead {
    std::atomic<bool> held{false};
    int dofs = 0;
    std::vector<Eigen::VectorXd> com, iner;
    std::atomic<bool> ready{false}, failed{false}, dropped{false};
  };
  using ReferenceReads = std::array<ReferenceRead, k_readRecords>;
  class ReadJob;
  /// In the job: both reference files into the record.
  static QzvSt readReferences(ReferenceRead& rec);
  /// On the cycle: this run's read, once in, swapped into the run's lists; its failure reported.
  [[nodiscard]] QzvSt takeReferences();

  std::shared_ptr<ReferenceReads> m_reads = std::make_shared<ReferenceReads>();  // shared with the reads
  ReferenceRead* m_read = nullptr;  // this run's read (none for a reference run)
  double m_readQueuedAt = 0.0;
  BackgroundJobGuard m_readJob;  // the reads of the references
};

}  // namespace qzv

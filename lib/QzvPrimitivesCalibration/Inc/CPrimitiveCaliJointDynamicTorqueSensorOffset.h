#pragma once
// Joint torque sensor offsets from constant-velocity sweeps: the joint
// constant-velocity test run once per joint in a plan, each run putting its
// joint's offset and deviation into the per-joint vectors the plan carries
// ("trqSensorOffsetAllJnts", "trqSensorOffsetStdAllJnts"). The sweep runs only
// while the observer's offsets are reset. The run marked "lastTest" checks the
// collected offsets (rounded to 2 decimals) like the static calibration, hands
// them to the observer and writes the joint torque sensor offset record
// (prefix "Static_": also the applied copy). Waits on the observer and on the
// record end with an error after 10 s.
//
// The record's write job works in a record of its own made with the primitive
// (calisensor::OffsetRecordJobs), queued in place: handing the offsets over
// allocates nothing, and a run never takes an earlier run's outcome.
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveJointConstantVelocityTest.h"
#include "QzvCaliSensorCommon.h"

namespace qzv {

class CPrimitiveCaliJointDynamicTorqueSensorOffset : public CPrimitiveJointConstantVelocityTest {
public:
  CPrimitiveCaliJointDynamicTorqueSensorOffset();
  ~CPrimitiveCaliJointDynamicTorqueSensorOffset() override = default;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// The analysis without the base's records and gravity direction estimation.
  QzvSt runAnalysis() override;

  Eigen::VectorXd m_offsetMean;  // Nm, rounded to 2 decimals
  Eigen::VectorXd m_offsetStd;
  bool m_isResultApplied = false;

  bool isFileWritten() const {
    return calisensor::OffsetRecordJobs::outcome(m_file, m_run) == calisensor::OffsetRecordJobs::Outcome::Written;
  }

private:
  double m_waitStart = 0.0;  // primitive time at which the current wait on the observer began
  std::uint64_t m_run = 0;   // the present run's number
  calisensor::DirText m_dir;
  calisensor::OffsetRecordJobs m_writes;
  const calisensor::OffsetRecordJobs::Record* m_file = nullptr;  // this run's write, once queued

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The constant-velocity test's beginning, then this calibration's own.
  [[nodiscard]] QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds) override;
};

}  // namespace qzv

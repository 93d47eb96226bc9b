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
#include <atomic>
#include <memory>

#include <Eigen/Core>

#include "CPrimitiveJointConstantVelocityTest.h"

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

  /// Set by the record job (shared, so the job never outlives what it writes).
  struct FileFlags {
    std::atomic<bool> written{false};
    std::atomic<bool> failed{false};
  };
  std::shared_ptr<FileFlags> m_file;
  bool isFileWritten() const { return m_file && m_file->written.load(std::memory_order_acquire); }

private:
  double m_waitStart = 0.0;  // primitive time at which the current wait on the observer began

protected:
  /// The constant-velocity test's beginning, then this calibration's own.
  [[nodiscard]] QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds) override;
};

}  // namespace qzv

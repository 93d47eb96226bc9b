#pragma once
// Tool identification from the difference of the measured joint torques of a
// reference run without the tool ("isToolInstalled" false: records and writes
// the two reference files) and a run with the tool (loads them, subtracts them
// from its own recordings and fits mass, first moment and inertia). The arm's
// own dynamics and the sensors' offsets drop out of the difference. A
// reference of another length than the tool run is refused, and a reference
// that cannot be written fails the run.
#include <atomic>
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
  QzvSt readJntTorWithoutToolFromFile();

  bool m_isToolInstalled = false;
  std::atomic<bool> m_noToolDataLoaded{false};
  std::vector<Eigen::VectorXd> m_comJntTrqNoTool;
  std::vector<Eigen::VectorXd> m_inerJntTrqNoTool;

protected:
  /// The joint torque run's beginning; a tool run then queues the read of the reference files.
  [[nodiscard]] QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds) override;
  bool producesResult() const override { return m_isToolInstalled; }
};

}  // namespace qzv

#pragma once
// The tool identification an operator's plan runs: holds while a job chooses
// the method (the wrist sensor macro when the tool is mounted and a wrist
// force/torque sensor is installed, otherwise the joint torque difference
// macro, which needs the reference files of a run without tool when the tool
// is mounted), then runs the chosen macro until it terminates. A selection
// that fails fails the macro.
#include <atomic>
#include <string>

#include "CPrimitiveMacro.h"
#include "QzvBackgroundJob.h"

namespace qzv {

class CPrimitiveToolDynCali : public CPrimitiveMacro {
public:
  CPrimitiveToolDynCali();
  ~CPrimitiveToolDynCali() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt caliPtDetermine();

  std::string m_curPtName = "Hold";
  std::string m_targetPtName = "Hold";  // written by the job before m_targetReady
  bool m_isToolInstalled = false;
  /// Longest wait for the selection, s of primitive time.
  static constexpr double k_selectTimeLimit = 10.0;

protected:
  bool m_hasWristSensor = false;
  std::atomic<bool> m_targetReady{false};
  std::atomic<bool> m_selectFailed{false};
  BackgroundJobGuard m_job;  // declared last
};

}  // namespace qzv

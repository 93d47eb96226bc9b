#pragma once
// The tool identification an operator's plan runs: holds while a job chooses
// the method (the wrist sensor macro when the tool is mounted and a wrist
// force/torque sensor is installed, otherwise the joint torque difference
// macro, which needs the reference files of a run without tool when the tool
// is mounted), then runs the chosen macro until it terminates. A selection
// that fails fails the macro.
//
// An entry never waits for the choice of an earlier one: it abandons that job,
// hands its own job the inputs in a record of its own, and the cycle follows
// only its own entry's choice.
#include <array>
#include <atomic>
#include <cstddef>
#include <string>

#include "CPrimitiveMacro.h"
#include "QzvBackgroundJob.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveToolDynCali : public CPrimitiveMacro {
public:
  CPrimitiveToolDynCali();
  ~CPrimitiveToolDynCali() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  /// The method chosen for the present entry ("Hold" until its job has chosen, or when it failed).
  const std::string& targetPtName() const;
  /// The present entry's job has chosen a method.
  bool targetReady() const { return choice() > 0; }
  /// The present entry's job could not choose one.
  bool selectFailed() const { return choice() < 0; }

  std::string m_curPtName = "Hold";
  bool m_isToolInstalled = false;
  /// Longest wait for the selection, s of primitive time.
  static constexpr double k_selectTimeLimit = 10.0;

protected:
  /// What an entry hands its job, and the job's choice (0: none yet, 1: wrist sensor
  /// macro, 2: joint torque difference macro, -1: failed).
  struct Selection {
    bool toolInstalled = false;
    bool wristSensor = false;
    std::atomic<int> choice{0};
  };
  /// The job of one entry: chooses from its record's inputs.
  QzvSt caliPtDetermine(Selection& sel);
  int choice() const { return m_hasSelection ? m_selections[m_selection].choice.load(std::memory_order_acquire) : 0; }

  std::array<Selection, PtJobSlots::k_maxSlots> m_selections;
  PtJobSlots m_selectionSlots;
  std::size_t m_selection = 0;  // the present entry's record
  bool m_hasSelection = false;
  BackgroundJobGuard m_job;  // declared last
};

}  // namespace qzv

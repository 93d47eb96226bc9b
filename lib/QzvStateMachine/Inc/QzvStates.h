#pragma once
// The eleven operating states. Each `execute` tries its transition tests in
// order (named after their targets); the first that holds decides.
#include <string>

#include "QzvLevelTracker.h"
#include "STBase.h"

namespace qzv {

class STInit : public STBase {
public:
  STInit() : STBase(SystemState::INIT) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STStoppedManual : public STBase {
public:
  STStoppedManual() : STBase(SystemState::STOPPED_MANUAL) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STStoppedAuto : public STBase {
public:
  STStoppedAuto() : STBase(SystemState::STOPPED_AUTO) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STStoppedExternalAuto : public STBase {
public:
  /// Cycles the start input must stay high after the cycle of its rising
  /// edge before the start is checked (accepted in the 22nd such cycle).
  static constexpr int k_startHoldCycles = 20;
  STStoppedExternalAuto() : STBase(SystemState::STOPPED_EXTERNAL_AUTO) {}
  QzvSt enter(const SystemFlags& f, const QzvExternalCtrl& e) override;
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
  bool transitToWorkingExternalAuto(const SystemFlags& f, const QzvExternalCtrl& e);

private:
  void disarm() { m_armed = false; }
  void track(const QzvExternalCtrl& e);
  bool m_prevStart = false;
  int m_counter = 0;
  bool m_armed = false;
};

class STWorkingExternalAuto : public STBase {
public:
  STWorkingExternalAuto() : STBase(SystemState::WORKING_EXTERNAL_AUTO) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STWorkingManualExecute : public STBase {
public:
  STWorkingManualExecute() : STBase(SystemState::WORKING_MANUAL_EXECUTE) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STWorkingAutoExecute : public STBase {
public:
  STWorkingAutoExecute() : STBase(SystemState::WORKING_AUTO_EXECUTE) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STFreeDriveManual : public STBase {
public:
  STFreeDriveManual() : STBase(SystemState::FREEDRIVE_MANUAL) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STFreeDriveAuto : public STBase {
public:
  STFreeDriveAuto() : STBase(SystemState::FREEDRIVE_AUTO) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

class STFault : public STBase {
public:
  /// A clear-fault input is accepted once its high count exceeds this.
  static constexpr std::uint32_t k_clearFaultCycles = 19;
  STFault() : STBase(SystemState::FAULT) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;

private:
  QzvLevelTracker m_extClearFault;  // external clear-fault input
  QzvLevelTracker m_uiClearFault;   // operator's clear-fault request
};

class STRecovery : public STBase {
public:
  STRecovery() : STBase(SystemState::RECOVERY) {}
  QzvSt execute(const SystemFlags& f, const QzvExternalCtrl& e) override;
};

}  // namespace qzv

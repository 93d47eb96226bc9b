#pragma once
// The robot's operating state machine. Once per control cycle `run` takes the
// system flags and the external-control record and decides the operating
// state: a forced FAULT first (system fault, hardware error, CAT_0_STOP, a
// mode switch while the enabling button is held), then the current state's
// own transition tests. At most one regular transition happens per cycle; a
// newly entered state executes from the next cycle on (a forced FAULT runs in
// the same cycle). Used by the control task only; no lock.
#include <memory>
#include <vector>

#include "QzvExternalCtrl.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"
#include "STBase.h"
#include "SystemFlags.h"

namespace qzv {

class QzvStateMachine {
public:
  QzvStateMachine() = default;
  virtual ~QzvStateMachine();
  QzvStateMachine(const QzvStateMachine&) = delete;
  QzvStateMachine& operator=(const QzvStateMachine&) = delete;

  /// Registers the eleven states and enters INIT.
  [[nodiscard]] QzvSt init();
  /// One cycle; writes the resulting state to *state.
  [[nodiscard]] QzvSt run(const SystemFlags& flags, const QzvExternalCtrl& ext, SystemState* state);
  /// The current state; aborts when the machine has none (before init).
  SystemState getCurState() const;
  /// Takes ownership of the state (also when refused).
  [[nodiscard]] QzvSt registerState(STBase* state);
  [[nodiscard]] QzvSt transitToNextState(SystemState next);

private:
  [[nodiscard]] QzvSt forceFault(const SystemFlags& flags, const QzvExternalCtrl& ext);

  std::vector<std::unique_ptr<STBase>> m_states;
  STBase* m_curSt = nullptr;
};

}  // namespace qzv

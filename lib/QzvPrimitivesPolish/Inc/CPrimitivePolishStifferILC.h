#pragma once
// PolishStifferILC: PolishStiffer that learns, from run to run, position,
// velocity and force feed-forward corrections of its admittance task with
// three learning modules (files "<ILCFile>_Pos.txt", "_Vel.txt", "_Acc.txt"
// in the trajectory folder). With the path-tangent frame it learns only in
// cycles whose frame could be built. Loading, saving and termination as
// PolishILC.
#include "CPrimitivePolishStiffer.h"
#include "ILCControllers.h"

namespace qzv {

class CPrimitivePolishStifferILC : public CPrimitivePolishStiffer, public ILCAdmit {
public:
  CPrimitivePolishStifferILC();
  ~CPrimitivePolishStifferILC() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt checkReachTarget() override;

  bool saveRequested() const { return m_saveRequested.load(std::memory_order_acquire); }

protected:
  /// The learning run's error record, sized once at init (an entry only clears it).
  void reserveEntryStorage(Eigen::Index dofs) override;

  std::atomic<bool> m_saveRequested{false};
  /// The learned-data files' name as the input gives it (storage for the longest path).
  std::string m_ilcName;
};

}  // namespace qzv

#pragma once
// The learning run shared by PolishILC and PolishStiffILC: a polish primitive
// `Base` that learns, from run to run, a feed-forward correction of its force
// control with the iterative learning controller `Ilc` on the unified task
// "UnifiedControl". The learned data (file "<ILCFile>.txt" in the trajectory
// folder) load at entry (the arm holds until they are in place), the
// correction is added every cycle while the path runs, and once the target is
// reached the run is analysed and, in training, saved before the primitive
// terminates. Instantiated for the two pairs in CPrimitivePolishIlcOn.cpp.
#include <atomic>
#include <string>

#include "CPrimitivePolish.h"
#include "CPrimitivePolishStiff.h"
#include "ILCControllers.h"

namespace qzv {

template <class Base, class Ilc>
class CPrimitivePolishIlcOn : public Base, public Ilc {
public:
  ~CPrimitivePolishIlcOn() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt checkReachTarget() override;

  bool saveRequested() const { return m_saveRequested.load(std::memory_order_acquire); }

protected:
  explicit CPrimitivePolishIlcOn(const char* typeName);
  /// The learning run's error record, sized once at init (an entry only clears it).
  void reserveEntryStorage(Eigen::Index dofs) override;

  std::atomic<bool> m_saveRequested{false};
  /// The learned-data file's name as the input gives it (storage for the longest path).
  std::string m_ilcName;
};

extern template class CPrimitivePolishIlcOn<CPrimitivePolish, ILCImpedance>;
extern template class CPrimitivePolishIlcOn<CPrimitivePolishStiff, ILCBase>;

}  // namespace qzv

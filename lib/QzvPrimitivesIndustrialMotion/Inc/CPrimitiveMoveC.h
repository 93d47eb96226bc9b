#pragma once
// MoveC: the controlled point on a circular arc from its pose at entry through
// a middle pose to a target, the orientation interpolated from start to
// target; one arc planned by the composed planner in a background job.
#include "CPrimitiveComposedMove.h"

namespace qzv {

inline constexpr int k_targetPosTolLevelLowerBound = 1;
inline constexpr int k_targetPosTolLevelUpperBound = 10;

class CPrimitiveMoveC : public CPrimitiveComposedMove {
public:
  CPrimitiveMoveC();
  ~CPrimitiveMoveC() override;

  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// The arc through the record's three poses (start, middle, target), in the job.
  QzvSt createCircularPath(const EntryRecord& rec);

  QzvCoordinate m_target;
  double m_arcVel = 0.0;
  double m_arcAcc = 0.0;

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  QzvSt runEntryJob(EntryRecord& rec) override { return createCircularPath(rec); }
};

}  // namespace qzv

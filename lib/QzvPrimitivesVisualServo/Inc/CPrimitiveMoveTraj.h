#pragma once
// MoveTraj: the hybrid composed move on a trajectory pattern file (protobuf
// text, "TrajectoryParams") from the robot's trajectory folder. The file is
// read and planned by a background job queued at entry; the TCP follows the
// plan on the motion axes while the "forceAxis" axes track the planned wrench.
// The planner and wrench-transition limits are fixed; the move ends once the
// goal has been held for ten ticks after the plan's time has run out.
#include <string>

#include "CPrimitiveComposedMoveHybrid.h"

namespace qzv {

class CPrimitiveMoveTraj : public CPrimitiveComposedMoveHybrid {
public:
  CPrimitiveMoveTraj();
  ~CPrimitiveMoveTraj() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Position and orientation goal tolerances of a simulated arm (the level's are for the real one).
  static constexpr double k_simPosTolerance = 0.002;
  static constexpr double k_simOriTolerance = 0.05;

private:
  /// Refuses a trajectory file name that leaves the trajectory folder, by its
  /// text ("..", absolute) or through a link that resolves outside it.
  QzvSt checkTrajFile(const std::string& name) const;
};

}  // namespace qzv

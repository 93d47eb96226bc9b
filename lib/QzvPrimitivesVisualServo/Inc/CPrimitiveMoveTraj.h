#pragma once
// MoveTraj: the hybrid composed move on a trajectory pattern file (protobuf
// text, "TrajectoryParams") from the robot's trajectory folder. The file is
// read and planned by a background job queued at entry; the TCP follows the
// plan on the motion axes while the "forceAxis" axes track the planned wrench.
// The planner and wrench-transition limits are fixed; the move ends once the
// goal has been held for ten ticks after the plan's time has run out.
//
// An entry neither waits nor allocates: the planner is made once with the move
// and each entry's job sets it up afresh from the entry's own record (the file
// name and the pose at entry, storage taken at construction). The entry checks
// the name's text against the trajectory folder (no file system call on the
// control thread); the job resolves its links before it reads anything and
// refuses a file that leads out of the folder.
#include <array>
#include <climits>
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

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  QzvSt runEntryJob(EntryRecord& rec) override;

private:
  /// Refuses a trajectory file name that leaves the trajectory folder by its
  /// text ("..", absolute, empty) and one whose path is longer than
  /// k_maxPathChars; asks nothing of the file system.
  QzvSt checkTrajFile(const std::string& name);
  /// In the job: refuses a name whose path, links resolved, lies outside the
  /// trajectory folder (as far as the path exists).
  QzvSt checkResolvedTrajFile(const std::string& name) const;

  // The controlled point at entry (taken by the control thread).
  QzvFrame m_entryPose;
  // The trajectory folder (storage for k_maxPathChars).
  std::string m_trajFolder;
};

}  // namespace qzv

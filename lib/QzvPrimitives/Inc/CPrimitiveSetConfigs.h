#pragma once
// SetConfigs: the arm through the joint configurations of a file in the
// folder "configs" (one configuration per line, rad) along the joint-space
// base's time-optimal trajectory; terminated once the last one is reached.
// The file is read by the entry's job, in a job slot of its own: an entry
// never waits for the job of an earlier one.
#include <string>

#include "CPrimitiveJointSpaceMoveBase.h"

namespace qzv {

class CPrimitiveSetConfigs : public CPrimitiveJointSpaceMoveBase {
public:
  CPrimitiveSetConfigs();
  ~CPrimitiveSetConfigs() override;

  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// Appends the configurations of `folder`/configs/`fileName` to `list`; lines
  /// without one value per joint, and names leaving the folder, are refused.
  [[nodiscard]] QzvSt loadConfigurations(const std::string& folder, const std::string& fileName,
                                         std::vector<Eigen::VectorXd>& list) const;

  std::string m_fileName;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The file name into the slot (its storage made at load).
  [[nodiscard]] QzvSt fillSlotInputs(JobSlot& slot) override;
  /// In the job: the position at entry and the file's configurations as the
  /// slot's inputs, then the base's waypoint list and generators.
  [[nodiscard]] QzvSt buildSlot(std::size_t index) override;
};

}  // namespace qzv

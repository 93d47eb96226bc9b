#pragma once
// SetConfigs: the arm through the joint configurations of a file in the
// folder "configs" (one configuration per line, rad) along the joint-space
// base's time-optimal trajectory; terminated once the last one is reached.
#include <string>

#include "CPrimitiveJointSpaceMoveBase.h"

namespace qzv {

class CPrimitiveSetConfigs : public CPrimitiveJointSpaceMoveBase {
public:
  CPrimitiveSetConfigs();
  ~CPrimitiveSetConfigs() override;

  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Appends the configurations of `folder`/configs/`fileName` to `list`; lines
  /// without one value per joint, and names leaving the folder, are refused.
  [[nodiscard]] QzvSt loadConfigurations(const std::string& folder, const std::string& fileName,
                                         std::vector<Eigen::VectorXd>& list) const;

  std::string m_fileName;
};

}  // namespace qzv

#pragma once
// The records exchanged with the vision/AI computer's navigation planner: the
// request in the command set and the planner's answer in the state set. Field
// by field they are the planner service's navigation request (plan duration,
// planning switch, goal poses x, y, heading) and answer (feasible, planned
// path of pose vectors). The request keeps room for the goal poses a
// navigation may give (k_maxGoalPoses), so that filling it on the control
// cycle allocates nothing.
#include <cstddef>
#include <vector>

#include <Eigen/Core>

namespace qzv {

struct QzvNavigationCmd {
  static constexpr std::size_t k_maxGoalPoses = 64;
  QzvNavigationCmd() { goal_pose.reserve(k_maxGoalPoses); }
  double plan_duration = 0.0;
  bool enable_planning = false;
  std::vector<Eigen::Vector3d> goal_pose;  // x, y, heading
};

struct QzvNavigationPath {
  bool feasible = false;
  std::vector<Eigen::VectorXd> planned_path;
};

}  // namespace qzv

#pragma once
// The records exchanged with the vision/AI computer's navigation planner: the
// request in the command set and the planner's answer in the state set. Field
// by field they are the planner service's navigation request (plan duration,
// planning switch, goal poses x, y, heading) and answer (feasible, planned
// path of pose vectors).
#include <vector>

#include <Eigen/Core>

namespace qzv {

struct QzvNavigationCmd {
  double plan_duration = 0.0;
  bool enable_planning = false;
  std::vector<Eigen::VectorXd> goal_pose;
};

struct QzvNavigationPath {
  bool feasible = false;
  std::vector<Eigen::VectorXd> planned_path;
};

}  // namespace qzv

#pragma once
// The records exchanged with the vision/AI computer's sampling motion planner:
// the request in the command set and the planner's answer in the state set.
// Field by field they are the planner service's request (start and goal joint
// positions, plan duration, minimum obstacle distance, replanning and planning
// switches) and answer (feasible, planned joint path).
#include <vector>

#include <Eigen/Core>

namespace qzv {

struct QzvMotionPlanRequest {
  Eigen::VectorXd start_jnt_pos;
  std::vector<Eigen::VectorXd> goal_jnt_pos;
  double plan_duration = 0.0;
  double min_obstacle_distance = 0.0;
  bool enable_replanning = false;
  bool enable_planning = false;
};

struct QzvMotionPlanResult {
  bool feasible = false;
  std::vector<Eigen::VectorXd> jnt_pos;
};

}  // namespace qzv

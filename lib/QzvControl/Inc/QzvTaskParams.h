#pragma once
// Configuration of one control task: what the configuration loader reads from a
// primitive's `task` element and what the task factory and every task's init use.
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "QzvNameTables.h"

namespace qzv {

struct QzvTaskParams {
  std::string name;                                        // "task_name", unique among the active tasks
  QzvTaskType type = QzvTaskType::TASK_UNKNOWN;            // "task_type"
  std::string linkName;                                    // "link_name", control link (Cartesian tasks)
  Eigen::Vector3d posInParent = Eigen::Vector3d::Zero();   // "pos_in_parent", control point in the link frame, m
  std::uint32_t dof = 0;                                   // "dof", task dimension m
  std::uint32_t priority = 0;                              // "priority", smaller is higher
  Eigen::VectorXd kp;                                      // "kp", dof entries
  Eigen::VectorXd kv;                                      // "kv", dof entries
  Eigen::VectorXd ki;                                      // "ki", dof entries
  Eigen::VectorXd forceKp;                                 // "force_kp"
  Eigen::VectorXd forceKv;                                 // "force_kv"
  Eigen::VectorXd forceKi;                                 // "force_ki"
  Eigen::VectorXd copKp;                                   // "cop_kp"
  Eigen::VectorXd copKv;                                   // "cop_kv"
  Eigen::VectorXd copKi;                                   // "cop_ki"
  Eigen::VectorXd maxIForce;                               // "max_iForce", per-axis integral limit
  Eigen::VectorXd forceDeadband;                           // "forceDeadband"
  bool frictionCompensation = false;                       // "friction_compensation"
};

}  // namespace qzv

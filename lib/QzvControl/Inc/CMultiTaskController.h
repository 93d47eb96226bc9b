#pragma once
// The robot's controller: stacks the active control tasks by strict priority
// through null-space projectors on the robot model and sums their joint torques
// with gravity and Coriolis compensation into the actuator record. It also
// creates the task classes by task type (createTask).
#include <string>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "ArmControllerBase.h"
#include "CTaskBase.h"
#include "CTaskRegistry.h"
#include "QzvSmallDense.h"

namespace qzv {

class CMultiTaskController : public ArmControllerBase {
public:
  /// Active tasks the controller keeps room for from init on, so that a
  /// primitive's entry (which activates its tasks) allocates nothing.
  static constexpr std::size_t k_reservedActiveTasks = 32;
  CMultiTaskController();
  ~CMultiTaskController() override;

  QzvSt init(const QzvRobotData* robotData) override;

  /// Adds a task in priority order: before the first task whose priority is
  /// greater than or equal to its own. A second task of the same name is refused.
  QzvSt addActiveTask(CTaskBase* task);
  /// Empties the active list; the tasks themselves are not touched.
  QzvSt clearAllActiveTasks();
  /// The first active task of that name, or null.
  CTaskBase* getTask(const std::string& name) const;
  const std::vector<CTaskBase*>& activeTasks() const { return m_activeTasks; }

  /// Model update and the projector chain: each active task sees the product of
  /// the null-space projectors of all tasks of strictly higher priority.
  QzvSt computeDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Sums the tasks' joint torques with the scaled gravity and Coriolis torques.
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map,
                           QzvActuatorData* act) override;

  /// Creates the task class of params.type and initialises it with this
  /// controller's model. On an init failure *task holds the unconfigured object,
  /// which the caller owns.
  // The caller owns a created task; on failure *task is null (nothing to free).
  QzvSt createTask(const QzvTaskParams& params, CTaskBase** task) const;
  QzvSt createTask(const QzvTaskParams& params, std::unique_ptr<CTaskBase>* task) const;
  /// The workspace of the active task named "CartConstraint", or null.
  const CartWorkSpace* getWorkspaceInfo() const;

  // Reference records that the primitives write every cycle for the plan log and
  // the display (beside the arm controller's target pose and posture logging
  // vectors); not read by the controller. Joint vectors sized by init.
  QzvFrame m_refPose;                                // desired pose of the controlled point
  Vector6d m_refTwist = Vector6d::Zero();            // linear first
  Vector6d m_refWrench = Vector6d::Zero();           // force, then moment
  Eigen::VectorXd m_refPostureJntPos;                // posture goal joint positions
  Eigen::VectorXd m_refPostureJntVel;                // posture goal joint velocities

private:
  /// Sizes the cycle's workspaces for n joints.
  void sizeWorkspaces(int n);

  std::vector<CTaskBase*> m_activeTasks;

  // Cycle workspaces, sized once for the model's joint count.
  int m_n = 0;
  Eigen::MatrixXd m_P;         // projector of all strictly higher priority levels
  Eigen::MatrixXd m_L;         // projector collected on the current level
  Eigen::MatrixXd m_tmp;
  Eigen::MatrixXd m_identity;
  Eigen::MatrixXd m_massSum;   // M + B
  Eigen::MatrixXd m_massInv;   // (M + B)^-1, shared by the tasks of the cycle
  rigidbody::MatrixN m_massFactor;  // Cholesky factor of M + B
  Eigen::VectorXd m_sumTau;
  Eigen::VectorXd m_sumPcl;
  Eigen::VectorXd m_sumFf;
};

}  // namespace qzv

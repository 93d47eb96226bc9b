/*
 * Runs a prioritised stack of tasks on one arm and sums their torques into the actuator command.
 * Tasks are kept sorted by ascending priority number; computeDynamics walks them in that order,
 * handing each active one the null-space projector of the levels before it and one shared inverse
 * of the joint inertia. computeJointTorque then adds up the task torques and the model's gravity
 * and Coriolis terms. It reads what computeDynamics refreshed, so the two belong in that order
 * within a cycle.
 */
#include "CMultiTaskController.h"

namespace qzv {

CMultiTaskController::CMultiTaskController() = default;

// The tasks belong to the primitives that asked the factory for them.
CMultiTaskController::~CMultiTaskController() = default;

QzvSt CMultiTaskController::init(const QzvRobotData* robotData) {
  // The base initialisation has to succeed first: the joint count that sizes everything below is
  // read from the dynamics model.
  const QzvSt st = ArmControllerBase::init(robotData);
  if (st != QZV_OK) return st;
  const int n = getDynamics()->m_dofs;
  sizeWorkspaces(n);
  m_activeTasks.reserve(k_reservedActiveTasks);
  m_refPostureJntPos = Eigen::VectorXd::Zero(n);
  m_refPostureJntVel = Eigen::VectorXd::Zero(n);
  // The excitation storage, sized with the arm so that a primitive's entry only fills it.
  m_injectionSignal = Eigen::VectorXd::Zero(n);
  m_injectionReplace.assign(static_cast<std::size_t>(n), false);
  return QZV_OK;
}

// m_n records the size the workspaces were made for; both compute methods compare it with the
// model's joint count and call this again when they differ.
void CMultiTaskController::sizeWorkspaces(int n) {
  m_n = n;
  m_P = Eigen::MatrixXd::Identity(n, n);
  m_L = Eigen::MatrixXd::Identity(n, n);
  m_tmp = Eigen::MatrixXd::Zero(n, n);
  m_identity = Eigen::MatrixXd::Identity(n, n);
  m_massSum = Eigen::MatrixXd::Zero(n, n);
  m_massInv = Eigen::MatrixXd::Zero(n, n);
  m_massFactor = rigidbody::MatrixN::Zero(n, n);
  m_sumTau = Eigen::VectorXd::Zero(n);
  m_sumPcl = Eigen::VectorXd::Zero(n);
  m_sumFf = Eigen::VectorXd::Zero(n);
}

// The container stays sorted by ascending priority and refuses a second task of the same name; the
// pointer is stored without taking ownership. A new task goes in front of those with equal
// priority: adding a 2 to 1, 2, 3 puts it at index 1.
QzvSt CMultiTaskController::addActiveTask(CTaskBase* task) {
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (m_activeTasks.empty()) {
    task->m_active = true;
    m_activeTasks.push_back(task);
    return QZV_OK;
  }
  for (const CTaskBase* t : m_activeTasks) {
    if (t->m_taskParams.name == task->m_taskParams.name)
      return _QZV_ERROR(QZV_FAULT, "task {:s} is already in the active task container", task->m_taskParams.name);
  }
  task->m_active = true;
  auto it = m_activeTasks.begin();
  while (it != m_activeTasks.end() && (*it)->m_taskParams.priority < task->m_taskParams.priority) ++it;
  m_activeTasks.insert(it, task);
  return QZV_OK;
}

QzvSt CMultiTaskController::clearAllActiveTasks() {
  m_activeTasks.clear();
  return QZV_OK;
}

CTaskBase* CMultiTaskController::getTask(const std::string& name) const {
  for (CTaskBase* t : m_activeTasks) {
    if (t->m_taskParams.name == name) return t;
  }
  return nullptr;
}

QzvSt CMultiTaskController::computeDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                            const GridMap* map) {
  if (m_activeTasks.empty()) return _QZV_ERROR(QZV_FAULT, "did not specify any active task yet");
  if (!getDynamics()) return _QZV_ERROR(QZV_FAULT, "dynamics model is not initialized yet");
  QzvSt st = getDynamics()->updateJointSpaceDynamics(sensor.joint_positions, sensor.joint_velocities);
  if (st != QZV_OK) return _QZV_ERROR(st);

  const int n = getDynamics()->m_dofs;
  if (n != m_n) sizeWorkspaces(n);

  // (M + B)^-1 once for every task of the cycle.
  m_massSum = getDynamics()->m_jntInertia;
  if (getDynamics()->m_reflectedMotorInertia.size() == n) m_massSum.diagonal() += getDynamics()->m_reflectedMotorInertia;
  if (!rigidbody::choleskyInverse(m_massSum, m_massInv, m_massFactor))
    return _QZV_ERROR(QZV_FAULT, "joint-space inertia with reflected motor inertia is not positive definite");

  // m_P is the projector of all levels already finished, m_L collects the projectors of the
  // current level. Take tasks A and B with priority 1 and C with priority 2: A and B both get the
  // identity, then m_P becomes N_A N_B and goes to C.
  m_P.setIdentity();
  m_L.setIdentity();
  // The lowest-ranked active task's projector has no task below it to act on.
  const CTaskBase* last = nullptr;
  for (const CTaskBase* task : m_activeTasks)
    if (task->m_active) last = task;
  std::uint32_t level = m_activeTasks.front()->m_taskParams.priority;
  for (CTaskBase* task : m_activeTasks) {
    if (!task->m_active) continue;
    if (task->m_taskParams.priority > level) {
      m_tmp.noalias() = m_P.lazyProduct(m_L);
      m_P = m_tmp;
      m_L.setIdentity();
      level = task->m_taskParams.priority;
    }
    if (task->m_prevNullspace.rows() != n || task->m_prevNullspace.cols() != n) task->m_prevNullspace.resize(n, n);
    task->m_prevNullspace = m_P;
    task->m_sharedMassInv = &m_massInv;
    task->m_skipNullspace = task == last;
    st = task->computeTaskDynamics(sensor, obv, map);
    // Both hand-overs are withdrawn before the status is checked, so that a failing task does not
    // keep a pointer to the controller's matrix.
    task->m_sharedMassInv = nullptr;
    task->m_skipNullspace = false;
    if (st != QZV_OK) return _QZV_ERROR(st, "failed to computeTaskDynamic, task = {:s}", task->m_taskParams.name);
    if (task->m_nullspace.rows() != n || task->m_nullspace.cols() != n)
      return _QZV_ERROR(QZV_FAULT, "null-space projector of task {:s} is not {:d} x {:d}", task->m_taskParams.name,
                        n, n);
    if (task == last) break;
    m_tmp.noalias() = m_L.lazyProduct(task->m_nullspace);
    m_L = m_tmp;
  }
  return QZV_OK;
}

// The record is written only after every active task has delivered torques of the right size; an
// error before that leaves it unchanged. Without active tasks the command is the scaled gravity
// and Coriolis torque alone.
QzvSt CMultiTaskController::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                               const GridMap* map, QzvActuatorData* act) {
  if (act == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!getDynamics()) return _QZV_ERROR(QZV_FAULT, "dynamics model is not initialized yet");
  const int n = getDynamics()->m_dofs;
  if (n != m_n) sizeWorkspaces(n);
  m_sumTau.setZero();
  m_sumPcl.setZero();
  m_sumFf.setZero();
  for (CTaskBase* task : m_activeTasks) {
    if (!task->m_active) continue;
    const QzvSt st = task->computeJointTorque(sensor, obv, map);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (task->m_jntTorque.size() != n || task->m_pclJntTorque.size() != n || task->m_ffJntTorque.size() != n)
      return _QZV_ERROR(QZV_FAULT, "joint torque of task {:s} does not have {:d} entries", task->m_taskParams.name, n);
    m_sumTau += task->m_jntTorque;
    m_sumPcl += task->m_pclJntTorque;
    m_sumFf += task->m_ffJntTorque;
  }

  auto sized = [n](Eigen::VectorXd& v) {
    if (v.size() != n) v.resize(n);
  };
  sized(act->torque_part_1);
  sized(act->torque_part_2);
  sized(act->joint_torque_cmd);
  sized(act->feedforward_torques);
  sized(act->aux_torques);
  const Eigen::VectorXd& s = m_gravityCompScale;
  const bool scaled = s.size() == n;
  for (int i = 0; i < n; ++i) {
    const double si = scaled ? s[i] : 1.0;
    act->torque_part_1[i] = si * getDynamics()->m_gravityTorque[i];
    act->torque_part_2[i] = si * getDynamics()->m_coriolisTorque[i];
    const bool pcl = i < static_cast<int>(m_ctrlMode.size()) &&
                     m_ctrlMode[static_cast<std::size_t>(i)] == QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE;
    act->feedforward_torques[i] = pcl ? m_sumPcl[i] : 0.0;
    act->aux_torques[i] = m_sumFf[i];
    // Example: scale 0.5, gravity 10, Coriolis 2, task torque 3 and partial closed-loop torque 1
    // give 3 + 5 + 1 + 1 = 10. aux_torques is reported beside the command and is not part of this
    // sum.
    act->joint_torque_cmd[i] =
        m_sumTau[i] + act->torque_part_1[i] + act->torque_part_2[i] + act->feedforward_torques[i];
  }
  return QZV_OK;
}

}  // namespace qzv

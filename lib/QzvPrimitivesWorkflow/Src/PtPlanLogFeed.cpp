/*
 * Turns the state of a running plan into records for the plan logger: a head describing the run,
 * body rows with the measured, commanded and derived values, and an end record. The head step also
 * switches the logger on or off for the plan and gives the sampling interval and row limit, so it
 * belongs before the first row. Rows are composed in one record owned by the feed, and joint
 * arrays are padded to a fixed width.
 */
#include "PtPlanLogFeed.h"

#include <algorithm>
#include <cmath>

namespace qzv {

PtPlanLogFeed::PtPlanLogFeed() : m_body(std::make_unique<QzvPlanBodyData>()) {}

QzvSt PtPlanLogFeed::end() {
  // A plain record with no field filled in closes the run; the head and the rows use record types
  // of their own.
  const QzvPlanData end;
  const QzvSt st = m_logger.logData(end);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt PtPlanLogFeed::head(const CPrimitiveRootPlan& rootPlan, const ArmControllerBase& controller) {
  const CPrimitiveRootPlan* plan = &rootPlan;
  // The setting is taken from the plan at each head, so one plan's choice does not carry over to
  // the next.
  m_logger.setLogEnabled(plan->getEnableLog());
  if (!m_logger.isLogEnabled()) return QZV_OK;  // nothing would be stored
  QzvPlanHeadData head;
  copyPlanText(head.m_planName, plan->getPlanName());
  copyPlanText(head.m_nodeName, plan->m_nodeName);
  const QzvDynamicsBase* dyn = controller.getDynamics();
  copyPlanText(head.m_toolName, (dyn && dyn->m_tool) ? std::string_view(dyn->m_tool->m_toolName) : std::string_view());
  head.m_logInterval = plan->getLogTimeInterval();
  // The interval is also the divisor of the row count below, so zero has to be turned away before
  // that.
  if (head.m_logInterval <= 0) {
    // No sampling is possible: this run is not logged.
    m_logger.setLogEnabled(false);
    _QZV_WARNING("plan [{:s}] is not logged: its log interval {:d} ms is not positive", plan->getPlanName(),
                 head.m_logInterval);
    return QZV_OK;
  }
  head.m_maxDuration = plan->getMaxLogDuration();
  // Seconds are converted to milliseconds and the quotient is rounded up, so a last partial
  // interval still has its row: 2.5 s at 7 ms is 357.14, giving 358 rows.
  head.m_maxRows =
      static_cast<std::int32_t>(std::ceil(plan->getMaxLogDuration() * 1000.0 / static_cast<double>(head.m_logInterval)));
  const QzvSt st = m_logger.logData(head);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

namespace {

// Writes every slot of the fixed-size array. A slot beyond the joint count or beyond the vector's
// own length gets 0.0, so a short or empty vector is never read past its end: with n = 6 and five
// elements, slots from 5 on are zero.
void fillJoints(double (&dst)[k_planLogJoints], const Eigen::VectorXd& v, Eigen::Index n) {
  for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(k_planLogJoints); ++j) {
    dst[j] = (j < n && j < v.size()) ? v[j] : 0.0;
  }
}

template <class V>
void fill6(double (&dst)[6], const V& v) {
  for (int i = 0; i < 6; ++i) dst[i] = v[i];
}

// Slots 0 to 2 hold the position, 3 to 5 the angles in the order getEulerAngleZYX returns them.
void fillPose(double (&dst)[6], const QzvFrame& f) {
  const Eigen::Vector3d e = f.getEulerAngleZYX();
  for (int i = 0; i < 3; ++i) {
    dst[i] = f.m_pos[i];
    dst[3 + i] = e[i];
  }
}

}  // namespace

// Fills and logs one row. The sensor, actuator and observer records are dereferenced without a
// check, so the caller must have set them; robot data, model, tool and plan nodes may be absent
// and have substitutes.
QzvSt PtPlanLogFeed::body(const QzvStateSet& states, const QzvCmdSet& cmds, const ArmControllerBase& controller,
                          CPrimitivePlan& runningPlan, const std::string& nodePath) {
  // The record is reused from row to row without being reset, so a field that is not assigned in a
  // call keeps the previous row's value.
  QzvPlanBodyData& b = *m_body;
  const QzvSensorData& s = *states.m_sensorData;
  // Before the first arm state the joint values are placeholders (zeros) and
  // every pose derived from them is fiction: the log starts with real values.
  if (s.servo_cycle == 0) return QZV_OK;
  const QzvActuatorData& a = *cmds.m_actuatorData;
  const QzvObvStateData& o = *states.m_obvStateData;
  const ArmControllerBase& c = controller;
  b.m_programTime = s.time;
  const QzvRobotData* robot = c.getRobotData();
  // Without robot data n is 0 and all joint arrays are logged as zeros; a robot with more joints
  // than the log has slots is cut to the slots.
  const Eigen::Index n = std::min<Eigen::Index>(robot ? robot->dof : 0, k_planLogJoints);
  fillJoints(b.m_jntTorqueCmd, a.joint_torque_cmd, n);
  fillJoints(b.m_gravityTorque, a.torque_part_1, n);
  fillJoints(b.m_jntPosCmd, c.m_refJntPos, n);
  fillJoints(b.m_jntVelCmd, c.m_refJntVel, n);
  fillJoints(b.m_jntAccCmd, c.m_refJntAcc, n);
  fillJoints(b.m_jntFdPosCmd, a.desired_joint_positions, n);
  fillJoints(b.m_jntFdVelCmd, a.desired_joint_velocities, n);
  fillJoints(b.m_jntFdAccCmd, a.desired_joint_accelerations, n);
  fillJoints(b.m_curJntPos, s.joint_positions, n);
  fillJoints(b.m_curJntVel, s.joint_velocities, n);
  fillJoints(b.m_curJntAcc, s.joint_accelerations, n);
  fillJoints(b.m_curJntTorque, s.joint_torques, n);
  fillJoints(b.m_motorPos, s.motor_positions, n);
  fillJoints(b.m_linkPos, s.link_positions, n);
  fillJoints(b.m_motorCurrent, s.motor_currents, n);
  fillJoints(b.m_motorTemperature, s.motor_temperatures, n);
  fillJoints(b.m_mcuTemperature, s.mcu_temperatures, n);
  fillJoints(b.m_frictionTorqueEst, s.joint_friction_torques, n);
  fillJoints(b.m_observedTorque, o.tau_ext, n);

  fillPose(b.m_curCartPose, o.tcp_pose);
  fillPose(b.m_desiredCartPose, c.m_desiredTcpPose);
  // Errors are desired minus measured, here and for the velocity below.
  fill6(b.m_cartPoseError, c.m_desiredTcpPose - o.tcp_pose);
  fill6(b.m_curCartVel, o.tcp_vel);
  fill6(b.m_desiredCartVel, c.m_desiredTcpVel);
  // Reads the two velocity arrays just filled, so it has to stay after them.
  for (int i = 0; i < 6; ++i) b.m_cartVelError[i] = b.m_desiredCartVel[i] - b.m_curCartVel[i];
  fill6(b.m_rawSensorData, s.ft_wrench);
  {
    const QzvDynamicsBase* model = c.getDynamics();
    // Stands in for the TCP offset when there is no model, as if the TCP lay on the flange.
    static const QzvFrame k_identity;
    QzvPlanLogger::fillTcpWrenches(o.tcp_pose, model != nullptr ? model->m_tcpInFlange : k_identity, o.ext_wrench_a,
                                   o.jnt_wrench_b, c.m_desiredTcpWrench, b);
  }
  for (int i = 0; i < 3; ++i) {
    b.m_manipulabilityTrans[i] = o.manipulability.transSingularValues[i];
    b.m_manipulabilityOri[i] = o.manipulability.rotSingularValues[i];
  }

  CPrimitivePlan* plan = &runningPlan;  // its active node is looked up, not changed
  b.m_planTime = plan->getTime();
  // The row names both the plan's current node and, further down, the active primitive, which may
  // be a different object. Either may be null: its texts are then empty and the node time is 0.
  const CPrimitiveBase* node = plan->getCurNode();
  copyPlanText(b.m_ptName, node ? std::string_view(node->getPtName()) : std::string_view());
  b.m_nodeTime = node ? node->getTime() : 0.0;
  copyPlanText(b.m_nodeName, node ? std::string_view(node->m_nodeName) : std::string_view());
  copyPlanText(b.m_nodePath, nodePath);
  const CPrimitiveBase* leaf = plan->getActivePt();
  copyPlanText(b.m_subNodePtName, leaf ? std::string_view(leaf->getPtName()) : std::string_view());
  const QzvDynamicsBase* dyn = c.getDynamics();
  copyPlanText(b.m_toolName, (dyn && dyn->m_tool) ? std::string_view(dyn->m_tool->m_toolName) : std::string_view("NA"));
  const QzvSt st = m_logger.logData(b);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

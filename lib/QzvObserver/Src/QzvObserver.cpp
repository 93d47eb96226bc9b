/*
 * Runs the observer chain for one servo cycle and gathers the results in one state record. init()
 * picks the joint torque and wrench observers from the robot configuration and prepares the
 * helpers; run() refuses to work until that has succeeded. In a cycle the external joint torque
 * comes first, because the wrench observer and the collision check use it. Calibration states,
 * camera poses, tool velocity and link poses follow. Poses and the Jacobian are read from the
 * dynamics model, which the caller must have updated for the cycle.
 */
#include "QzvObserver.h"

#include <string>

namespace qzv {

QzvObserver::QzvObserver() = default;
QzvObserver::~QzvObserver() = default;

QzvSt QzvObserver::init(const QzvDynamicsBase* dynamics) {
  // Cleared first and set again as the last step, so a failed init(), including a failed repeat,
  // leaves run() refusing to work.
  m_ready = false;
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "dynamics model is null");
  m_dynamics = dynamics;
  const QzvRobotData& rd = dynamics->m_robotData;
  const QzvObserverData& cfg = rd.observer_data;
  // The configured number selects the algorithm; a value outside the listed types ends init() with
  // an error instead of falling back to a default observer.
  switch (static_cast<TauExtObserverType>(cfg.tauExtType)) {
    case TauExtObserverType::MomentumBased: m_tauExtObserver = std::make_unique<TauExtObserverMomentumBased>(); break;
    case TauExtObserverType::FiniteTime: m_tauExtObserver = std::make_unique<TauExtObserverFiniteTime>(); break;
    case TauExtObserverType::SlidingMode: m_tauExtObserver = std::make_unique<TauExtObserverSlidingMode>(); break;
    default: return _QZV_ERROR(QZV_FAULT, "Invalid type for external joint torque observer");
  }
  switch (static_cast<WrenchExtObserverType>(cfg.wrenchExtType)) {
    case WrenchExtObserverType::StaticComp:
      m_wrenchExtObserver = std::make_unique<WrenchExtObserverStaticComp>();
      break;
    case WrenchExtObserverType::ExtendedMomentum:
      m_wrenchExtObserver = std::make_unique<WrenchExtObserverExtendedMomentum>();
      break;
    default: return _QZV_ERROR(QZV_FAULT, "Invalid type for external Cartesian wrench observer");
  }
  if (m_wrenchExtObserver->init(dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (m_camMotionEstimator.init(dynamics, rd.cameras) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (m_manipulability.init(dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (m_collisionDetector.init(dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // Stored calibrations of another length than the joint count are not used;
  // the estimators then start from zeros and stay uncalibrated.
  const int n = dynamics->m_dofs;
  // The length is n in either case, which gives the estimator the right size for checking later
  // offset commands.
  const Eigen::VectorXd offset =
      rd.joint_torque_sensor_offsets.size() == n ? rd.joint_torque_sensor_offsets : Eigen::VectorXd::Zero(n);
  if (m_jntTrqOffsetEstimator.init(offset) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const std::vector<SineFitParams> sine = static_cast<int>(rd.link_encoder_sine_fit_params.size()) == n
                                              ? rd.link_encoder_sine_fit_params
                                              : std::vector<SineFitParams>(static_cast<std::size_t>(n));
  if (m_encoderCorrectionEstimator.init(sine) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (m_tauExtObserver->init(dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // The end link's name is looked up once here, so run() can ask for its pose by id.
  static const std::string k_endLink(SpecialLinkName[static_cast<int>(SpecialLink::endLink)]);
  if (dynamics->getLinkId(k_endLink, &m_endLinkId) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_ready = true;
  return QZV_OK;
}

// Stops at the first failing step. Fields filled before that step then hold values of this cycle
// and the later ones keep their earlier contents, so the record is complete only on QZV_OK.
QzvSt QzvObserver::run(const QzvObvCmdData& cmd, const QzvSensorData& sensor, QzvObvStateData* state) {
  if (!m_ready || m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "did not initialize observer yet");
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT);
  const int n = m_dynamics->m_dofs;
  // These sizes are checked up front because the joint loops and the Jacobian product below rely
  // on them.
  if (sensor.joint_positions.size() != n || sensor.joint_velocities.size() != n || sensor.joint_torques.size() != n)
    return _QZV_ERROR(QZV_FAULT, "sensor record holds {}, {} and {} joint positions, velocities and torques for {} joints",
                      sensor.joint_positions.size(), sensor.joint_velocities.size(), sensor.joint_torques.size(), n);
  QzvSt st = m_tauExtObserver->run(cmd, sensor.joint_torques, sensor.joint_velocities, state->tau_ext);
  if (st != QZV_OK) return _QZV_ERROR(st);

  // Both references point into the observer and are read after its run(), so they belong to this
  // cycle, including an offset set by the current command.
  const Eigen::VectorXd& raw = m_tauExtObserver->getTauExtRaw();
  const Eigen::VectorXd& offset = m_tauExtObserver->getOffset();
  if (state->tau_ext_sum.size() != offset.size()) state->tau_ext_sum.resize(offset.size());
  // This sum skips the output filter, whereas tau_ext is the filtered estimate plus the same
  // offset. With raw 2.0, filtered 1.5 and offset 0.1 the two are 2.1 and 1.6.
  for (Eigen::Index i = 0; i < offset.size(); ++i) state->tau_ext_sum[i] = raw[i] + offset[i];

  // Has to come after the observer's run(), since it filters the raw estimate made there.
  // Observers without feedforward filters deliver zeros.
  if ((st = m_tauExtObserver->computeTauExtFF(state->tau_ext_ff)) != QZV_OK) return _QZV_ERROR(st);

  // True on cycles 0, 5, 10 and so on.
  const bool jacobianCycle = sensor.servo_cycle % 5 == 0;
  st = m_wrenchExtObserver->run(jacobianCycle, cmd, sensor, state->tau_ext_sum, state->tau_ext, &state->jnt_wrench_a,
                                &state->jnt_wrench_b, &state->ext_wrench_a, &state->ext_wrench,
                                &state->force_sensor_state);
  if (st != QZV_OK) return _QZV_ERROR(st);

  if ((st = m_jntTrqOffsetEstimator.run(cmd, &state->jnt_torque_offset_state, &state->jnt_torque_offsets)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = m_encoderCorrectionEstimator.run(cmd, &state->link_encoder_state, &state->link_encoder_fit)) != QZV_OK)
    return _QZV_ERROR(st);

  // Manipulability never shares a cycle with the flag above. Of cycles 0 to 30 it runs on 6, 12,
  // 18 and 24; 0 and 30 are multiples of 5 as well and are left out.
  if (!jacobianCycle && sensor.servo_cycle % 6 == 0) {
    if ((st = m_manipulability.computeManipulability(cmd, sensor.joint_positions, &state->manipulability)) != QZV_OK)
      return _QZV_ERROR(st);
  }
  if (cmd.collision_detection) {
    // The check works on the filtered torque with the offset included, not on tau_ext_sum.
    if ((st = m_collisionDetector.runCollisionDetection(state->tau_ext, &state->collision_detected)) != QZV_OK)
      return _QZV_ERROR(st);
  }
  if ((st = m_camMotionEstimator.getMultiCameraPose(&state->camera_poses)) != QZV_OK) return _QZV_ERROR(st);

  state->flange_pose = m_dynamics->m_flangePose;
  state->tcp_pose = m_dynamics->m_tcpPose;
  const Eigen::MatrixXd& J = m_dynamics->m_tcpJacobian;
  // Guards the product below, which needs one column per joint and yields six velocity components.
  if (J.rows() != 6 || J.cols() != n) return _QZV_ERROR(QZV_FAULT, "TCP Jacobian is {} x {}, expected 6 x {}", J.rows(), J.cols(), n);
  // noalias() writes the product straight into tcp_vel without a temporary, which is valid because
  // neither operand shares its memory.
  state->tcp_vel.noalias() = J * sensor.joint_velocities;

  if ((st = m_dynamics->getTransformationMatrix(m_endLinkId, state->end_link_pose)) != QZV_OK) return _QZV_ERROR(st);
  // The caller provides one slot per joint; the loop writes in place and does not resize the
  // vector.
  if (static_cast<int>(state->link_poses.size()) != n)
    return _QZV_ERROR(QZV_FAULT, "observer state holds {} link poses for {} joints", state->link_poses.size(), n);
  for (int i = 0; i < n; ++i) {
    if ((st = m_dynamics->getTransformationMatrix(i, state->link_poses[static_cast<std::size_t>(i)])) != QZV_OK)
      return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

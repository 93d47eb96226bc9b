#pragma once
// The parameter set of one joint drive: the parsed file plus the typed values
// Initialize() takes from it once, the joint's object indices and the
// link-encoder linearisation of the measured link position.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "params_base.h"
#include "zarnik/rest/ArmRest.h"

namespace zarnik::arm_driver {

class JointParams : public ParamsBase {
public:
  enum JointType : std::int32_t { KM1 = 0, KM2, KM3, KM4, KM5, KM6, KM7 };

  JointParams();
  ~JointParams() override = default;

  // Takes the values from the parsed file; every problem is logged and leaves
  // the member concerned as it was.
  void Initialize();
  // Why the joint's "deceleration_damping" cannot stop it ("" when it can): the
  // arm driver's own deceleration brakes a joint with that damping alone, and it
  // must bring the joint from its velocity limit to rest before the stop's brakes
  // close. Refused: a value that is missing or no number, not positive, or too
  // small for the joint's own inertia (the rotor's, motor inertia x gear ratio^2:
  // the links' share depends on the pose and the arm's model, not on this file).
  // Bound (gravity fed forward, so the joint obeys J dv/dt = -kd(t) v):
  //   v(t) = v_limit exp(-(kd / J) (t - kDampingRiseSec / 2)) once the damping has
  //   risen, so rest (kRestSpeed) within kStopDecelerationSec needs
  //   kd >= J ln(v_limit / kRestSpeed) / (kStopDecelerationSec - kDampingRiseSec / 2),
  //   with kd the whole units the drive receives (its gain word truncates).
  // `link_inertia` (kg m^2): the most the arm's links put on the joint, where the
  // arm's model is known; the bound is then for the links and the rotor together.
  std::string DecelerationDampingFault(double link_inertia = 0.0) const;
  // The arm driver's category 1 stop closes the brakes in its 705th cycle (1 ms each)
  // whatever the arm does; of those the deceleration has all but the 5 in which a
  // lost controller is still followed and the 20 a joint must stay below kRestSpeed
  // to count as at rest.
  static constexpr int kStopBoundCycles = 705;
  static constexpr double kStopDecelerationSec = (kStopBoundCycles - 5.0 - zarnik::rest::kRestCycles) / 1000.0;
  // The deceleration's damping rises linearly to its value over its first 0.1 s.
  static constexpr double kDampingRiseSec = 0.1;
  // rad/s: the driver's standstill speed, the arm's one rest speed (zarnik/rest/ArmRest.h).
  static constexpr double kRestSpeed = zarnik::rest::kRestSpeed;
  // The least whole damping (N m s/rad) that stops a joint of `inertia` (kg m^2,
  // joint side) from `velocity_limit` (rad/s) within the bound above.
  static double LeastDecelerationDamping(double inertia, double velocity_limit);
  bool IsEncoderLinearizationConfigured() const { return linearization_configured_; }
  // True when a coefficient is non-zero (looks at the coefficients, not the flag).
  bool CheckEncoderLinearizationConfigured() const;
  // c - P(c - raw), P the fifth-degree polynomial of the coefficients, c the
  // centre of the position range.
  float LinearizedLinkPosition(float raw) const;

  float gear_ratio() const { return static_cast<float>(gear_ratio_); }
  float link_position_min() const { return link_position_min_; }
  float link_position_max() const { return link_position_max_; }
  float link_velocity_limit() const { return link_velocity_limit_; }
  float measured_torque_limit() const { return measured_torque_limit_; }
  float motor_kt() const { return motor_kt_; }
  float motor_continuous_current_limit() const { return motor_continuous_current_limit_; }
  float motor_continuous_torque_limit() const { return motor_continuous_torque_limit_; }
  float motor_temperature_limit() const { return motor_temperature_limit_; }
  float motor_inertia() const { return motor_inertia_; }
  float mcu_temperature_limit() const { return mcu_temperature_limit_; }
  float friction_viscous() const { return friction_viscous_; }
  float friction_observer_limit() const { return friction_observer_limit_; }
  float joint_stiffness() const { return joint_stiffness_; }
  char connection_id() const { return connection_id_; }
  JointType joint_type() const { return joint_type_; }
  float position_gain_kp() const { return position_gain_kp_; }
  float position_gain_ki() const { return position_gain_ki_; }
  float position_gain_kd() const { return position_gain_kd_; }
  float position_gain_kt() const { return position_gain_kt_; }
  float position_gain_ks() const { return position_gain_ks_; }
  float position_iclamp() const { return position_iclamp_; }
  float torque_gain_kt() const { return torque_gain_kt_; }
  float torque_gain_ks() const { return torque_gain_ks_; }
  float deceleration_damping() const { return deceleration_damping_; }
  float deceleration_transition_time() const { return deceleration_transition_time_; }
  const std::array<float, 6>& link_encoder_linearization() const { return linearization_; }
  float link_position_center() const { return link_position_center_; }

  const std::uint16_t kConfigIndices[4] = {0x8000, 0x8001, 0x8002, 0x8003};
  const std::uint16_t kInfoIndex = 0x9000;
  const std::uint16_t kUpdateMask = 0x0100;

private:
  std::map<std::string, JointType> type_names_;
  JointType joint_type_ = KM1;
  std::uint16_t gear_ratio_ = 0;
  float measured_torque_limit_ = 0, motor_kt_ = 0, motor_continuous_current_limit_ = 0,
        motor_continuous_torque_limit_ = 0, motor_temperature_limit_ = 0, motor_inertia_ = 0, joint_stiffness_ = 0,
        friction_viscous_ = 0, friction_observer_limit_ = 0, mcu_temperature_limit_ = 0, link_position_min_ = 0,
        link_position_max_ = 0, link_velocity_limit_ = 0;
  char connection_id_ = '\0';
  float position_gain_kp_ = 0, position_gain_ki_ = 0, position_gain_kd_ = 0, position_gain_kt_ = 0,
        position_gain_ks_ = 0, position_iclamp_ = 0, torque_gain_kt_ = 0, torque_gain_ks_ = 0,
        deceleration_damping_ = 0, deceleration_transition_time_ = 0;
  std::array<float, 6> linearization_{};
  bool linearization_configured_ = false;
  float link_position_center_ = 0;
};

}  // namespace zarnik::arm_driver

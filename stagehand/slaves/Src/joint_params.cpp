/*
 * Turns the name and text pairs gathered by the parameter parser into typed joint settings and
 * derives further values from them. Initialize has to run once parsed_sdo_ and parsed_non_sdo_ are
 * filled: it loads the members first, then works out the torque limit, the encoder centre and the
 * joint type. The damping check and the encoder correction compute from those members, so they
 * depend on that call. A missing entry is logged and does not stop the load; its member keeps the
 * value it had.
 */
#include "joint_params.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zarnik::arm_driver {

JointParams::JointParams() {
  const char* names[] = {"KM1", "KM2", "KM3", "KM4", "KM5", "KM6", "KM7"};
  // The array position becomes the enum value, so the names must follow the JointType order: "KM3"
  // at position 2 maps to value 2.
  for (int i = 0; i < 7; ++i) type_names_[names[i]] = static_cast<JointType>(i);
}

void JointParams::Initialize() {
  if (const auto it = parsed_sdo_.find("gear_ratio"); it != parsed_sdo_.end()) {
    std::istringstream in(it->second.value);
    // Starting from the member matters for blank text, where extraction stores nothing. Text
    // without digits stores 0, and 70000 stores the 16-bit maximum, 65535.
    std::uint16_t v = gear_ratio_;
    in >> v;
    gear_ratio_ = v;
  } else {
    spdlog::error("SDO {} does not exist", "gear_ratio");
  }
  (void)ParsedSdo("link_velocity_limit", link_velocity_limit_);  // a missing entry is logged and keeps the member
  (void)ParsedSdo("motor_kt", motor_kt_);
  (void)ParsedSdo("motor_inertia", motor_inertia_);
  (void)ParsedSdo("joint_stiffness", joint_stiffness_);
  (void)ParsedSdo("friction_viscous", friction_viscous_);
  (void)ParsedSdo("motor_temperature_limit", motor_temperature_limit_);
  (void)ParsedSdo("motor_continuous_current_limit", motor_continuous_current_limit_);
  if (const auto it = parsed_sdo_.find("connection_id"); it != parsed_sdo_.end()) {
    std::istringstream in(it->second.value);
    char c = connection_id_;
    in >> c;
    if (!in.fail()) connection_id_ = c;
  } else {
    spdlog::error("SDO {} does not exist", "connection_id");
  }
  // Has to follow the lookups above, which supply all three factors: a current of 10, a kt of 0.1
  // and a ratio of 100 give 100.
  motor_continuous_torque_limit_ =
      motor_continuous_current_limit_ * motor_kt_ * static_cast<float>(gear_ratio_);

  const std::pair<const char*, float*> nonSdo[] = {
      {"link_position_min", &link_position_min_},
      {"link_position_max", &link_position_max_},
      {"position_control_gain_kp", &position_gain_kp_},
      {"position_control_gain_ki", &position_gain_ki_},
      {"position_control_gain_kd", &position_gain_kd_},
      {"position_control_gain_kt", &position_gain_kt_},
      {"position_control_gain_ks", &position_gain_ks_},
      {"position_control_iclamp", &position_iclamp_},
      {"torque_control_gain_kt", &torque_gain_kt_},
      {"torque_control_gain_ks", &torque_gain_ks_},
      {"deceleration_damping", &deceleration_damping_},
      {"deceleration_transition_time", &deceleration_transition_time_},
      {"measured_torque_limit", &measured_torque_limit_},
      {"mcu_temperature_limit", &mcu_temperature_limit_},
  };
  for (const auto& [name, member] : nonSdo) (void)ParsedNonSdo(name, *member);  // logged when missing

  bool configured = false;
  // Coefficients are stored one by one as they parse, so a list that breaks off leaves its first
  // values in the array while configured stays false.
  if (parsed_non_sdo_.count("link_encoder_linearization") == 0) {
    spdlog::error("SDO {} does not exist", "link_encoder_linearization");
  } else if (ParsedNonSdo("link_encoder_linearization", linearization_.data(), 6) == 0) {
    configured = CheckEncoderLinearizationConfigured();
  }
  if (configured) {
    linearization_configured_ = true;
    link_position_center_ = (link_position_min() + link_position_max()) * 0.5f;
  } else {
    spdlog::warn("Link encoder linearization not configured.");
  }

  std::string word;
  if (const auto it = parsed_non_sdo_.find("joint_type"); it != parsed_non_sdo_.end()) {
    std::istringstream in(it->second);
    in >> word;
  } else {
    spdlog::error("Non-SDO {} does not exist", "joint_type");
  }
  if (const auto t = type_names_.find(word); t != type_names_.end())
    joint_type_ = t->second;
  else
    spdlog::warn("Invalid joint type {}", word);
}

// Viscous braking decays the speed as exp(-b t / J), so b = J ln(v / kRestSpeed) / t. A damping
// that rises linearly does half its work during the rise, hence half of kDampingRiseSec comes off
// the time. With J = 2, v at 100 times the rest speed and 0.5 s left, 2 * 4.605 / 0.5 = 18.4 is
// rounded up to 19.
double JointParams::LeastDecelerationDamping(double inertia, double velocity_limit) {
  // Nothing known to stop (no inertia, no speed above rest): any braking torque at all.
  if (!(inertia > 0.0) || !(velocity_limit > kRestSpeed)) return 1.0;
  return std::ceil(inertia * std::log(velocity_limit / kRestSpeed) / (kStopDecelerationSec - kDampingRiseSec / 2.0));
}

// Returns an empty string when the damping is sufficient, otherwise the reason. It parses the raw
// text again because the member cannot show whether the entry was missing or malformed.
std::string JointParams::DecelerationDampingFault(double link_inertia) const {
  const auto it = parsed_non_sdo_.find("deceleration_damping");
  if (it == parsed_non_sdo_.end())
    return "deceleration_damping is missing: the arm driver's own deceleration would not brake the joint";
  const std::string& text = it->second;
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // The whole text must be one finite number: "12x", "12 " and "inf" are refused, although stream
  // extraction would take 12 from the first two.
  if (end == begin || *end != '\0' || !std::isfinite(value))
    return fmt::format("deceleration_damping \"{}\" is no number: the arm driver's own deceleration would not brake "
                       "the joint", text);
  if (value <= 0.0)
    return fmt::format("deceleration_damping {} N m s/rad is not positive: the arm driver's own deceleration would {} "
                       "the joint", text, value < 0.0 ? "speed up" : "not brake");
  // Rotor inertia seen from the joint grows with the square of the ratio: 0.0001 at a ratio of 100
  // counts as 1.
  const double rotor = static_cast<double>(motor_inertia_) * static_cast<double>(gear_ratio_) *
                       static_cast<double>(gear_ratio_);
  const bool links = link_inertia > 0.0;
  const double inertia = rotor + (links ? link_inertia : 0.0);
  const double least = LeastDecelerationDamping(inertia, static_cast<double>(link_velocity_limit_));
  if (value < least)  // least is whole: the same as the whole units the drive receives
    return fmt::format("deceleration_damping {} N m s/rad cannot stop the joint from its velocity limit of {} rad/s "
                       "within the stop's {} ms: its inertia of {:.4g} kg m^2{} needs at least {} N m s/rad "
                       "(whole units)",
                       text, link_velocity_limit_, kStopBoundCycles, inertia,
                       links ? fmt::format(" (the arm's links at most {:.4g}, the rotor {:.4g})", link_inertia, rotor)
                             : std::string(),
                       least);
  return {};
}

// All-zero coefficients count as unset, since LinearizedLinkPosition would then return the centre
// for every finite reading.
bool JointParams::CheckEncoderLinearizationConfigured() const {
  for (float k : linearization_)
    if (std::fabs(k) > 0.0f) return true;
  return false;
}

// The coefficients run from the highest power down: k[0] scales u^5 and k[5] is a constant offset.
// With centre 1, raw 0.5, k[4] = 1, k[5] = 0.1 and the rest 0, u is 0.5, p is 0.6 and the result
// is 0.4.
float JointParams::LinearizedLinkPosition(float raw) const {
  const double c = link_position_center_;
  const double u = c - static_cast<double>(raw);
  const auto& k = linearization_;
  const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
  double p = static_cast<double>(k[4]) * u + static_cast<double>(k[5]);
  p += static_cast<double>(k[3]) * u2;
  p += static_cast<double>(k[2]) * u3;
  p += static_cast<double>(k[1]) * u4;
  p += static_cast<double>(k[0]) * u5;
  return static_cast<float>(c - p);
}

}  // namespace zarnik::arm_driver

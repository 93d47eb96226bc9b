/*
 * Frees the brake of each joint by pushing the joint against the brake, backing off a short way
 * and only then sending the release control word. Run steps every joint through its own states
 * independently, with progress kept in data_. While a joint is being moved, the torque comes from
 * the owner's motor position control and is written to the PDO directly; once finished, its
 * commands go through the owner's OutputJointCommand alone. Init must come before the other calls,
 * since they rely on arm_state_ and the size of data_.
 */
#include "brake_release_fsm.h"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "Logging.h"
#include "arm_driver_fsm.h"

namespace zarnik::arm_driver {

BrakeReleaseFSM::BrakeReleaseFSM(ArmDriverFSM* owner)
    : texts_{"INITIALIZE", "FIND_BRAKE_LIMIT", "MOVE_TO_RELEASE_POS", "RELEASE", "FINISHED"}, owner_(owner) {}

BrakeReleaseFSM::~BrakeReleaseFSM() = default;

void BrakeReleaseFSM::Init(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo,
                           const std::vector<JointSlave*>& joints) {
  arm_state_ = state;
  command_ = command;
  pdo_ = pdo;
  joints_ = joints;
  // Sized for the larger of the two counts; a joint without a JointSlave is handled with a gear
  // ratio of 1.
  data_.resize(std::max(joints_.size(), static_cast<std::size_t>(arm_state_->joint_size())));
}

void BrakeReleaseFSM::SetEngaged(std::uint32_t joint) {
  // This only rewinds the sequence. The next Run starts it again from InitializeState, which takes
  // a fresh direction and target.
  if (joint < data_.size()) data_[joint].state = INITIALIZE;
}

bool BrakeReleaseFSM::IsReleased(std::uint32_t joint) const {
  return joint < data_.size() && data_[joint].state == FINISHED;
}

bool BrakeReleaseFSM::IsReleased() const {
  // A joint without an entry in data_ counts as not released, while an arm state with no joints
  // gives true.
  for (int i = 0; i < arm_state_->joint_size(); ++i)
    if (!IsReleased(static_cast<std::uint32_t>(i))) return false;
  return true;
}

void BrakeReleaseFSM::Run(const Eigen::Ref<const Eigen::VectorXd>& gravity_torque) {
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(arm_state_->joint_size(), data_.size()));
  for (std::uint32_t i = 0; i < n; ++i) {
    switch (data_[i].state) {
      case INITIALIZE:
        InitializeState(i);
        break;
      case FIND_BRAKE_LIMIT:
        FindBrakeLimitState(i);
        break;
      case MOVE_TO_RELEASE_POS: {
        const float g = i < gravity_torque.size() ? static_cast<float>(gravity_torque[i]) : 0.0f;
        MoveToReleasePositionState(i, g);
        break;
      }
      case RELEASE:
        ReleaseState(i);
        break;
      case FINISHED:
        owner_->OutputJointCommand(i);
        break;
      default:
        // The check for an existing fault keeps the error from being logged and raised again on
        // every cycle.
        if (!owner_->IsFaultTriggered()) {
          spdlog::error("Unknown brake release state {}", static_cast<int>(data_[i].state));
          owner_->TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_BRAKE_RELEASE_STATE);
        }
        break;
    }
  }
}

// Puts a zero current in the joint's command, so that OutputJointCommand does not act on an older
// current value. The command is extended first because index i may not exist yet.
void BrakeReleaseFSM::CurrentControlZero(std::uint32_t i) {
  while (command_->joint_size() <= static_cast<int>(i)) command_->add_joint();
  command_->mutable_joint(static_cast<int>(i))->mutable_current_control()->set_current_desired(0.0f);
}

void BrakeReleaseFSM::InitializeState(std::uint32_t i) {
  Data& d = data_[i];
  if (static_cast<int>(i) < pdo_->joint_size())
    pdo_->mutable_joint(static_cast<int>(i))->set_control_word(JointEthercatWrite::CONTROL_WORD_RESUME);
  const auto& s = arm_state_->joint(static_cast<int>(i));
  // The search runs against the sign of the measured torque; a torque of exactly 0 gives the
  // positive direction.
  d.direction = s.torque() > 0.0f ? -1.0f : 1.0f;
  d.target = s.motor_position();
  const float gear = i < joints_.size() ? joints_[i]->GearRatio() : 1.0f;
  // 500 steps add up to 0.792 / gear. With a gear ratio of 100 that is 0.00792 in total, or
  // 0.00001584 per cycle.
  d.step = static_cast<float>(0.792 / static_cast<double>(gear) / 500.0);
  d.state = FIND_BRAKE_LIMIT;
  d.state_time = clock_();
}

void BrakeReleaseFSM::FindBrakeLimitState(std::uint32_t i) {
  Data& d = data_[i];
  d.target += d.direction * d.step;
  const float torque = owner_->RunMotorPositionControl(d.target, 0.0f, i);
  // The order matters: OutputJointCommand runs on the zero current first, and the position control
  // torque is stored afterwards so that it is the value left in the PDO.
  CurrentControlZero(i);
  owner_->OutputJointCommand(i);
  // A torque that is no number (a motor reading that is none) leaves the zero current's 0.
  if (static_cast<int>(i) < pdo_->joint_size() && std::isfinite(torque))
    pdo_->mutable_joint(static_cast<int>(i))->set_torque_desired(torque);
  // The limit counts as found when the control needs more than half the continuous torque, or
  // after 500 ms at the latest. A NaN torque fails the comparison, so then only the time ends this
  // state.
  if (std::fabs(torque) > 0.5f * owner_->MaxContinuousTorque(i) || ElapsedMs(clock_, d.state_time) > 500) {
    const float gear = i < joints_.size() ? joints_[i]->GearRatio() : 1.0f;
    d.limit = arm_state_->joint(static_cast<int>(i)).motor_position();
    // This distance equals 100 of the steps above, whatever the gear ratio.
    d.release_distance = 0.1584f / gear;
    d.state = MOVE_TO_RELEASE_POS;
    d.state_time = clock_();
  }
}

void BrakeReleaseFSM::MoveToReleasePositionState(std::uint32_t i, float gravity) {
  Data& d = data_[i];
  // The target walks back from where the search left it, not from the measured limit, so the motor
  // may need some cycles before it starts to move away.
  d.target -= d.direction * d.step;
  const float torque = owner_->RunMotorPositionControl(d.target, 0.0f, i) + gravity;
  CurrentControlZero(i);
  owner_->OutputJointCommand(i);
  // A torque that is no number (a motor reading that is none): the gravity torque alone.
  if (static_cast<int>(i) < pdo_->joint_size())
    pdo_->mutable_joint(static_cast<int>(i))
        ->set_torque_desired(std::isfinite(torque) ? torque : (std::isfinite(gravity) ? gravity : 0.0f));
  const float mp = arm_state_->joint(static_cast<int>(i)).motor_position();
  // Measured from the limit against the search direction. With direction 1, limit 1.0 and gear
  // ratio 100, the motor has to fall below 0.998416.
  const bool reached = (d.direction > 0.0f && mp < d.limit - d.release_distance) ||
                       (d.direction < 0.0f && mp > d.limit + d.release_distance);
  // After 3000 ms the release word is sent even if the distance was not covered.
  if (reached || ElapsedMs(clock_, d.state_time) > 3000) {
    if (static_cast<int>(i) < pdo_->joint_size())
      pdo_->mutable_joint(static_cast<int>(i))->set_control_word(JointEthercatWrite::CONTROL_WORD_RELEASE_BRAKE);
    d.state = RELEASE;
    d.state_time = clock_();
  }
}

void BrakeReleaseFSM::ReleaseState(std::uint32_t i) {
  Data& d = data_[i];
  while (command_->joint_size() <= static_cast<int>(i)) command_->add_joint();
  command_->mutable_joint(static_cast<int>(i))->set_hold_position(true);
  owner_->OutputJointCommand(i);
  // The joint holds its position for a further 100 ms after the release word before it is reported
  // as released.
  if (ElapsedMs(clock_, d.state_time) > 100) {
    d.state = FINISHED;
    QnxInfoMsgHandler("[JOINT STATE] [A%u/%zu] Brake Released", i + 1, static_cast<std::size_t>(arm_state_->joint_size()));
  }
}

}  // namespace zarnik::arm_driver

#include "arm_driver_fsm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include <spdlog/spdlog.h>

#include "Logging.h"

namespace zarnik::arm_driver {

namespace {
constexpr std::uint32_t kStartup = SafetyBoardEthercatRead::STATE_STARTUP;
constexpr std::uint32_t kReleaseBrake = SafetyBoardEthercatRead::STATE_RELEASE_BRAKE;
constexpr std::uint32_t kCat0 = SafetyBoardEthercatRead::STATE_CAT_0_STOP;
constexpr std::uint32_t kCat1 = SafetyBoardEthercatRead::STATE_CAT_1_STOP;
constexpr std::uint32_t kCat2 = SafetyBoardEthercatRead::STATE_CAT_2_STOP;
constexpr std::uint32_t kInputRobotEstop = SafetyBoardEthercatRead::INPUT_MASK_ROBOT_ESTOP;
constexpr std::uint32_t kStatusOperationMode = SafetyBoardEthercatRead::STATUS_OPERATION_MODE;
constexpr float kIntegralVelocityLimit = 0.0523599f;
// The states of active control, in which the arm follows the controller's commands.
constexpr bool IsActiveState(std::uint32_t s) {
  return s == SafetyBoardEthercatRead::STATE_RECOVERY || s == SafetyBoardEthercatRead::STATE_REDUCED ||
         s == SafetyBoardEthercatRead::STATE_NORMAL || s == SafetyBoardEthercatRead::STATE_TRANSITION || s == kCat2;
}
// The torque-off line, kept out of Run: inlined there, its formatting widened Run's stack
// frame and register saves in every cycle for a line logged once per stop.
[[gnu::cold, gnu::noinline]] void LogTorqueOff(std::uint64_t servo_cycle, std::uint32_t brakes_cycles) {
  spdlog::info("[{}] [COMM] Torque off: the brakes are in, {} cycles after their command", servo_cycle, brakes_cycles);
}
}  // namespace

ArmDriverFSM::ArmDriverFSM() : startup_(this), brake_release_(this) {
  hold_command_.set_hold_position(true);
  zero_current_command_.set_zero_current(true);
  watch_.Reset();
  watch_.SetLimits(kConsecutiveLimit, kWindowLimit);
  watch_.SetWindowSize(kWindowSize);
}

ArmDriverFSM::~ArmDriverFSM() = default;

void ArmDriverFSM::SetClock(ClockFn clock) {
  startup_.SetClock(clock);
  brake_release_.SetClock(clock);
}

void ArmDriverFSM::Init(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo,
                        const std::vector<JointSlave*>& joints, SafetyBoardSlave* safety_board,
                        const DynamicsParams& params) {
  if (!TryInit(state, command, pdo, joints, safety_board, params)) std::exit(1);
}

bool ArmDriverFSM::TryInit(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo,
                           const std::vector<JointSlave*>& joints, SafetyBoardSlave* safety_board,
                           const DynamicsParams& params) {
  arm_state_ = state;
  command_ = command;
  pdo_ = pdo;
  joints_ = joints;
  safety_board_ = safety_board;
  const std::size_t n = std::max(joints_.size(), static_cast<std::size_t>(arm_state_->joint_size()));
  joint_.assign(n, JointOutputState{});
  stop_rest_.assign(n, JointStandstill{});
  cat1_slow_position_.assign(n, 0.0f);
  own_deceleration_.assign(n, JointCommand{});
  gravity_.assign(n, 0.0f);
  for (JointCommand& c : own_deceleration_) c.mutable_deceleration_control()->set_feedforward_torque(0.0f);
  monitor_.assign(n, JointMonitorState{});
  shared_ = std::make_unique<JointShared[]>(n);
  shared_count_ = static_cast<std::uint32_t>(n);
  const Eigen::Index dof = std::max<Eigen::Index>(static_cast<Eigen::Index>(n), DynamicsEngine::kExpectedDof);
  q_ = Eigen::VectorXd::Zero(dof);
  dq_ = Eigen::VectorXd::Zero(dof);
  previous_system_state_ = 0;
  led_.Init(pdo_, command_);
  startup_.Init(arm_state_, command_, pdo_, &led_);
  brake_release_.Init(arm_state_, command_, pdo_, joints_);
  if (!dynamics_.Init(params)) return false;
  watch_.SetMessage(command_);
  if (fault_record_ == nullptr) fault_record_ = std::make_unique<ArmDriverMsg>();
  // The fault causes' names come from the messages' descriptors, which protobuf builds on
  // their first use: built here, a fault's first lines allocate nothing on the cycle.
  (void)SafetyBoardEthercatRead::SystemFaultMask_descriptor();
  (void)SafetyBoardEthercatRead::RobotFaultMask_descriptor();
  (void)JointEthercatRead::FaultMask_descriptor();
  return true;
}

std::uint32_t ArmDriverFSM::JointCount() const {
  return static_cast<std::uint32_t>(std::min<std::size_t>(arm_state_->joint_size(), joint_.size()));
}

bool ArmDriverFSM::CommandHasJoint(std::uint32_t j) const { return static_cast<int>(j) < command_->joint_size(); }

// ---------------------------------------------------------------- cycle

void ArmDriverFSM::Run() {
  const std::uint32_t state =
      arm_state_->has_safety_board() ? static_cast<std::uint32_t>(arm_state_->safety_board().system_state()) : 0u;
  // The release word's pulse ends after its frames, unless another word replaced it.
  if (release_pulse_left_ > 0 && --release_pulse_left_ == 0 &&
      pdo_->safety_board().control_word() == SafetyBoardEthercatWrite::CONTROL_WORD_ESTOP_RELEASE)
    pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_NONE);
  // The brakes' engage time runs from their first command in a stop; then the torque goes
  // off until a brake release.
  if (brakes_cycles_ > 0 && !torque_off_) {
    if (brakes_cycles_ >= kBrakeEngageCycles) {
      torque_off_ = true;
      LogTorqueOff(arm_state_->servo_cycle(), brakes_cycles_);
    } else
      ++brakes_cycles_;
  }
  MonitorSafetyBoardState(state);
  MonitorJointsState();
  TrackCommand(state);
  // Leaving the board's category 1 stop ends what its watch decided.
  if (state != kCat1) {
    cat1_lost_ = cat1_held_ = cat1_rest_braked_ = false;
    for (JointOutputState& st : joint_) st.hold_from_gravity = false;
  }
  switch (state) {
    case kStartup:
      Startup();
      OutputWithoutControl();
      break;
    case SafetyBoardEthercatRead::STATE_RECOVERY:
    case SafetyBoardEthercatRead::STATE_REDUCED:
    case SafetyBoardEthercatRead::STATE_NORMAL:
    case SafetyBoardEthercatRead::STATE_TRANSITION:
    case kCat2:
      if (previous_system_state_ == kStartup || previous_system_state_ == kReleaseBrake ||
          previous_system_state_ == kCat1)
        watch_.Reset();
      UserActiveControl();
      MonitorOperationModeSwitch();
      MonitorSensorInfoRequest();
      break;
    case kReleaseBrake: {
      const Eigen::VectorXd& g = UpdateGravity();
      // The take-over after a planned end: the brake release as at start.
      if (planned_end_) EndPlannedEnd();
      // The brakes open: the torque comes back with them.
      torque_off_ = false;
      brakes_cycles_ = 0;
      ReleaseBrake(g);
      cat1_cycles_ = 0;
      break;
    }
    case kCat0:
      StopCat0();
      break;
    case kCat1:
      StopCat1();
      MonitorOperationModeSwitch();
      break;
    default:
      if (!fault_triggered_) {
        spdlog::error("[{}] [SYSTEM STATE] Unknown state {}", arm_state_->servo_cycle(), state);
        TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_SAFETY_BOARD_STATE);
      }
      // The fault stops the arm: its brakes engage, held while they do.
      ForceEngageBrake();
      BrakesCommanded();
      OutputWithoutControl();
      break;
  }
  MonitorPositionLimits(state);
  LimitOutputTorques();
  previous_system_state_ = state;
  const std::uint32_t n = JointCount();
  for (std::uint32_t j = 0; j < n; ++j)
    monitor_[j].previous_status_word = static_cast<std::uint32_t>(arm_state_->joint(static_cast<int>(j)).status_word());
}

void ArmDriverFSM::Startup() { startup_.Run(); }

void ArmDriverFSM::ReleaseBrake(const Eigen::Ref<const Eigen::VectorXd>& gravity_torque) {
  pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_NONE);
  pdo_->mutable_braking_board()->set_control_word(msg::BrakingBoardEthercatWrite::CONTROL_WORD_NONE);
  brake_release_.Run(gravity_torque);
  led_.Run(ArmLED::ON);
}

void ArmDriverFSM::UserActiveControl() {
  const std::uint32_t state =
      arm_state_->has_safety_board() ? static_cast<std::uint32_t>(arm_state_->safety_board().system_state()) : 0u;
  // A planned end, once begun, is the arm's stop until the brake release after it.
  if (planned_end_ || (command_->planned_end() && !fault_triggered_)) {
    EndAsPlanned();
    return;
  }
  bool active = false;
  const std::uint32_t n = JointCount();
  for (std::uint32_t j = 0; j < n; ++j) {
    if (CommandHasJoint(j) && command_->joint(static_cast<int>(j)).ControlMode_case() != JointCommand::CONTROLMODE_NOT_SET)
      active = true;
    OutputJointCommand(j);
  }
  if (active) {
    if (!commands_began_) {
      commands_began_ = true;
      grace_left_ = grace_max_;
      grace_fresh_in_row_ = 0;
      grace_misses_in_row_ = 0;
      grace_answered_ = false;
    }
    if (grace_left_ > 0) {
      // Takeover: the controller's first cycles are not counted as misses, but a controller
      // that stops sending is lost here too.
      --grace_left_;
      // Counted once the controller has answered: the brake release's own entries left in
      // the command, before any controller sends, are no controller that was lost. From
      // its first command on, its misses fill the watch's window too (only the misses in a
      // row are forgiven there): a controller that answers now and then is lost as soon
      // as the window's limit is reached.
      bool fresh = false;
      if (grace_answered_) {
        (void)watch_.Check();
        fresh = watch_.consecutive_misses() == 0;
      } else if (watch_.Observe()) {
        fresh = grace_answered_ = true;
      }
      grace_fresh_in_row_ = fresh ? grace_fresh_in_row_ + 1 : 0;
      grace_misses_in_row_ = fresh || !grace_answered_ ? 0 : grace_misses_in_row_ + 1;
      const bool sporadic = grace_answered_ && watch_.misses_in_window() >= kWindowLimit;
      if (grace_misses_in_row_ >= kGraceLostCycles || sporadic) {
        grace_left_ = 0;
        if (!fault_triggered_) {
          if (sporadic)
            spdlog::error("[{}] [COMM] Missed messages. {}/{} in window in the takeover grace: the controller is lost",
                          arm_state_->servo_cycle(), watch_.misses_in_window(), kWindowLimit);
          else
            spdlog::error("[{}] [COMM] Missed messages. {} in a row in the takeover grace: the controller is lost",
                          arm_state_->servo_cycle(), grace_misses_in_row_);
          TriggerFault(ArmDriverMsg::FAULT_MISSED_COMMANDS);
        }
      } else if (grace_fresh_in_row_ >= grace_kept_up_ || grace_left_ == 0) {
        grace_left_ = 0;
        // The grace's misses in a row are forgiven: the watch's rules stand from here.
        watch_.Reset();
        spdlog::info("[{}] [COMM] Commands began; missed commands count from here", arm_state_->servo_cycle());
      }
    } else if (watch_.Check() && !fault_triggered_) {
      // The watch's numbers, not its Status() text: no string is built on the cycle.
      spdlog::error("[{}] [COMM] Missed messages. {}/{} sequentially, {}/{} in window.", arm_state_->servo_cycle(),
                    watch_.consecutive_misses(), kConsecutiveLimit, watch_.misses_in_window(), kWindowLimit);
      TriggerFault(ArmDriverMsg::FAULT_MISSED_COMMANDS);
    }
  } else {
    watch_.Reset();
    commands_began_ = false;
    grace_left_ = 0;
  }
  led_.Run(state == kCat2 ? ArmLED::IDLE : ArmLED::CONTROL);
}

void ArmDriverFSM::EndAsPlanned() {
  const std::uint32_t n = JointCount();
  if (!planned_end_) {
    planned_end_ = true;
    planned_end_cycles_ = 0;
    planned_end_lost_ = false;
    for (JointStandstill& r : stop_rest_) r.Reset();
    // The planned end is no takeover: its misses count from its first cycle.
    grace_left_ = 0;
    spdlog::info("[{}] [COMM] The controller ends its control as planned: the arm follows its commands until it "
                 "is at rest, then its brakes engage (Cat.1)",
                 arm_state_->servo_cycle());
  }
  (void)UpdateGravity();
  stop_at_rest_ = StopAtRest(stop_fastest_);
  const bool follow = SupervisePlannedEnd(false);
  if (planned_end_braked_) {
    // The arm is at rest (or the stop's time is up): the brakes engage, the safety board
    // takes over the stop, and every joint holds where it is until the torque goes off.
    pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_STOP_1);
    ForceEngageBrake();
    BrakesCommanded();
    for (std::uint32_t j = 0; j < n; ++j) brake_release_.SetEngaged(j);
  }
  // Still moving: the controller's commands as received, or the driver's own deceleration
  // once the controller is lost; braked: hold.
  if (follow)
    for (std::uint32_t j = 0; j < n; ++j) OutputJointCommand(j);
  led_.Run(ArmLED::IDLE);  // as in the board's own category 1 stop
}

bool ArmDriverFSM::SupervisePlannedEnd(bool board_braking) {
  if (planned_end_braked_) {
    // Nothing follows the commands under the brakes, but the watch keeps their servo cycle:
    // a controller taking over after the brake release answers with a newer one.
    (void)watch_.Observe();
    return true;
  }
  ++planned_end_cycles_;  // stops at kCat1BrakeCycle: the brakes engage there at the latest
  // A command without planned_end is not the planned end's controller's: not followed, and
  // a miss. The watch stays on. Checked before this cycle's output, so the cycle that
  // reaches its limit already decelerates: no more than the watch's limit of stale commands.
  const bool foreign = !command_->planned_end();
  if (!planned_end_lost_ && watch_.Check(foreign)) {
    planned_end_lost_ = true;
    HandOverToOwnDeceleration();
    spdlog::error("[{}] [COMM] Missed messages. {}/{} sequentially, {}/{} in window. The controller is lost in the "
                  "planned end ({} cycles into it): the arm decelerates on its own until it is at rest, then its "
                  "brakes engage (Cat.1)",
                  arm_state_->servo_cycle(), watch_.consecutive_misses(), kConsecutiveLimit,
                  watch_.misses_in_window(), kWindowLimit, planned_end_cycles_);
  }
  // At rest, and once the controller is lost, with the hand-over at the holding torque.
  const bool rest = stop_at_rest_ && (!planned_end_lost_ || HandOverAtHoldingTorque());
  if (rest || planned_end_cycles_ >= kCat1BrakeCycle || board_braking) {
    planned_end_braked_ = true;
    spdlog::info("[{}] [COMM] brakes engaged {} cycles into the planned end, largest joint speed {:.4f} rad/s",
                 arm_state_->servo_cycle(), planned_end_cycles_, stop_fastest_);
    return true;
  }
  if (planned_end_lost_) UpdateOwnDeceleration();
  return planned_end_lost_ || !foreign;
}

void ArmDriverFSM::SuperviseCat1(bool braking, float drift) {
  const bool rest = stop_at_rest_;
  const float fastest = stop_fastest_;
  if (!cat1_lost_) {
    if (CommandActive()) {
      const bool tripped = watch_.Check();
      // Under engaged brakes no stale command is output: the first miss there is the end.
      const bool missed_under_brakes = braking && watch_.consecutive_misses() > 0;
      if (tripped || missed_under_brakes) {
        cat1_lost_ = true;
        HandOverToOwnDeceleration();
        if (tripped) {
          spdlog::error("[{}] [COMM] Missed messages. {}/{} sequentially, {}/{} in window. The controller is lost in "
                        "the Cat.1 stop: the arm decelerates on its own until it is at rest, then its brakes engage",
                        arm_state_->servo_cycle(), watch_.consecutive_misses(), kConsecutiveLimit,
                        watch_.misses_in_window(), kWindowLimit);
        } else {
          spdlog::error("[{}] [COMM] Missed messages. {}/{} sequentially, {}/{} in window. A command missed under the "
                        "Cat.1 stop's engaged brakes: every joint holds until the stop ends",
                        arm_state_->servo_cycle(), watch_.consecutive_misses(), kConsecutiveLimit,
                        watch_.misses_in_window(), kWindowLimit);
        }
      }
    } else {
      watch_.Reset();  // nothing follows a controller: every joint holds (no control mode)
    }
  }
  // Followed or holding, an arm at rest has its brakes engaged (the controller's commands
  // followed under them until the torque goes off).
  if (!cat1_lost_ && !cat1_rest_braked_ && rest) {
    cat1_rest_braked_ = true;
    if (!braking) {
      spdlog::info("[{}] [COMM] Cat.1 stop: the arm is at rest {} cycles into the stop, its brakes engage, largest "
                   "joint speed {:.4f} rad/s, drift {:.4f} rad since it first read below the rest speed",
                   arm_state_->servo_cycle(), cat1_cycles_, fastest, drift);
      cat1_brakes_told_ = true;
    }
  }
  if (cat1_rest_braked_) ForceEngageBrake();
  if (cat1_lost_ && !cat1_held_ && ((rest && HandOverAtHoldingTorque()) || braking)) {
    cat1_held_ = true;
    if (!braking) {
      spdlog::info("[{}] [COMM] Cat.1 stop: the arm is at rest {} cycles into the stop, its brakes engage (its "
                   "controller lost), largest joint speed {:.4f} rad/s, drift {:.4f} rad since it first read below "
                   "the rest speed",
                   arm_state_->servo_cycle(), cat1_cycles_, fastest, drift);
      cat1_brakes_told_ = true;
    }
  }
  if (cat1_held_) {
    ForceEngageBrake();
  } else if (cat1_lost_) {
    UpdateOwnDeceleration();
  }
}

bool ArmDriverFSM::StopAtRest(float& fastest) {
  const std::uint32_t n = JointCount();
  bool rest = true;
  fastest = 0.0f;
  for (std::uint32_t j = 0; j < n; ++j) {
    const auto& s = arm_state_->joint(static_cast<int>(j));
    const bool still = j < stop_rest_.size() && stop_rest_[j].Update(s.link_velocity(), s.motor_velocity());
    rest = rest && still;
    for (const float v : {s.link_velocity(), s.motor_velocity()})
      fastest = std::max(fastest, std::isfinite(v) ? std::fabs(v) : std::numeric_limits<float>::infinity());
  }
  return rest;
}

float ArmDriverFSM::Cat1Drift() {
  const std::uint32_t n = std::min<std::uint32_t>(JointCount(), static_cast<std::uint32_t>(cat1_slow_position_.size()));
  if (!cat1_slow_seen_) {
    bool slow = true;
    for (std::uint32_t j = 0; j < n && slow; ++j) {
      const auto& s = arm_state_->joint(static_cast<int>(j));
      slow = JointStandstill::Slow(s.link_velocity(), s.motor_velocity());
    }
    if (!slow) return -1.0f;
    for (std::uint32_t j = 0; j < n; ++j)
      cat1_slow_position_[j] = arm_state_->joint(static_cast<int>(j)).link_position();
    cat1_slow_seen_ = true;
  }
  float drift = 0.0f;
  for (std::uint32_t j = 0; j < n; ++j) {
    drift = std::max(drift, std::fabs(arm_state_->joint(static_cast<int>(j)).link_position() - cat1_slow_position_[j]));
  }
  return drift;
}

bool ArmDriverFSM::CommandActive() const {
  const std::uint32_t n = JointCount();
  for (std::uint32_t j = 0; j < n; ++j)
    if (CommandHasJoint(j) && command_->joint(static_cast<int>(j)).ControlMode_case() != JointCommand::CONTROLMODE_NOT_SET)
      return true;
  return false;
}

void ArmDriverFSM::HandOverToOwnDeceleration() {
  // The torque last commanded is what the write entry holds from the last cycle; the
  // drive's own shares (its position loop, its friction compensation) end with the
  // hand-over, as the deceleration control's gains have none.
  const std::uint32_t n = std::min<std::uint32_t>(JointCount(), static_cast<std::uint32_t>(own_deceleration_.size()));
  for (std::uint32_t j = 0; j < n && static_cast<int>(j) < pdo_->joint_size(); ++j) {
    const JointEthercatWrite& w = pdo_->joint(static_cast<int>(j));
    JointOutputState& st = joint_[j];
    // The hold of a deceleration before it goes on beside the hand-over's torque.
    const float hold = st.previous_control_mode == JointCommand::kDecelerationControl ? st.hold_torque : 0.0f;
    const float last = w.torque_desired() + w.feedforward_torque() - hold;
    st.own_torque = std::isfinite(last) ? last : 0.0f;  // an output that was no number starts from 0
    st.own_cycles = 0;
    // Held until the model answers.
    own_deceleration_[j].mutable_deceleration_control()->set_feedforward_torque(st.own_torque);
  }
}

void ArmDriverFSM::UpdateOwnDeceleration() {
  // This cycle's gravity torque (UpdateGravity ran before).
  const std::uint32_t n = JointCount();
  for (std::uint32_t j = 0; j < n && j < own_deceleration_.size() && j < gravity_.size(); ++j)
    own_deceleration_[j].mutable_deceleration_control()->set_feedforward_torque(gravity_[j]);
}

const Eigen::VectorXd& ArmDriverFSM::UpdateGravity() {
  const std::uint32_t n = JointCount();
  for (std::uint32_t j = 0; j < n && j < q_.size(); ++j) {
    const auto& s = arm_state_->joint(static_cast<int>(j));
    // A position that is no number keeps the last one (the gravity torque needs none of
    // the velocities).
    if (std::isfinite(s.link_position())) q_[j] = static_cast<double>(s.link_position());
    dq_[j] = static_cast<double>(s.link_velocity());
  }
  (void)dynamics_.UpdateModel(q_, dq_);  // on failure the model keeps its last positions
  const Eigen::VectorXd& g = dynamics_.GravityTorque();
  for (std::uint32_t j = 0; j < n && j < gravity_.size() && j < g.size(); ++j) gravity_[j] = static_cast<float>(g[j]);
  return g;
}

bool ArmDriverFSM::HandOverAtHoldingTorque() const {
  // Against this cycle's gravity torque (UpdateGravity ran before), not the deceleration's
  // target: in the cycle of the hand-over that target is still the torque last commanded.
  const std::uint32_t n = std::min<std::uint32_t>(JointCount(), static_cast<std::uint32_t>(gravity_.size()));
  for (std::uint32_t j = 0; j < n; ++j) {
    if (!(std::fabs(joint_[j].own_torque - gravity_[j]) <= kHoldingTorqueTolerance)) return false;
    if (!HeldByItsOutput(j)) return false;
  }
  return true;
}

bool ArmDriverFSM::HeldByItsOutput(std::uint32_t j) const {
  if (static_cast<int>(j) >= pdo_->joint_size()) return false;  // no write entry: nothing holds it
  // The write entry is the output the drive applied since the last reading (the own
  // deceleration's feed-forward and hold, its damping on the joint's speed); the joint's
  // torque sensor tells whether the arm takes exactly that. A reading that is no number
  // holds nothing.
  const JointEthercatWrite& w = pdo_->joint(static_cast<int>(j));
  const auto& s = arm_state_->joint(static_cast<int>(j));
  const float output =
      w.torque_desired() + w.feedforward_torque() + w.gain_kd() * (w.velocity_desired() - s.motor_velocity());
  return std::fabs(s.torque() - output) <= kHoldingTorqueTolerance;
}

bool ArmDriverFSM::StopComplete() const { return torque_off_ && stop_at_rest_; }

void ArmDriverFSM::TrackCommand(std::uint32_t state) {
  const std::uint64_t cycle = command_->servo_cycle();
  const bool newer = cycle > last_command_cycle_;
  last_command_cycle_ = cycle;
  if (state == kCat1 && previous_system_state_ != kCat1) cat1_first_cycle_ = arm_state_->servo_cycle();
  estop_press_ = false;
  if (!newer) return;  // a stale command confirms nothing
  const bool confirm = command_->confirm_estop_release();
  // A press counts on a command that answers a state of the category 1 stop: one made
  // before the stop was seen releases nothing. Compared on the 32-bit cycle counter's
  // circle, so a stop across its wrap still counts its presses.
  const bool answers_stop =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(cycle) - static_cast<std::uint32_t>(cat1_first_cycle_)) >= 0;
  estop_press_ = confirm && !last_confirm_estop_release_ && state == kCat1 && answers_stop;
  last_confirm_estop_release_ = confirm;
}

void ArmDriverFSM::EndPlannedEnd() {
  planned_end_ = false;
  planned_end_braked_ = false;
  planned_end_lost_ = false;
  // A controller after it takes over as at start, with the takeover grace.
  commands_began_ = false;
  grace_left_ = 0;
}

void ArmDriverFSM::ForceEngageBrake() {
  const int n = std::min(arm_state_->joint_size(), pdo_->joint_size());
  for (int j = 0; j < n; ++j) pdo_->mutable_joint(j)->set_control_word(JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE);
  pdo_->mutable_braking_board()->set_control_word(msg::BrakingBoardEthercatWrite::CONTROL_WORD_DISCHARGE);
}

void ArmDriverFSM::StopCat0() {
  ForceEngageBrake();
  const std::uint32_t n = JointCount();
  for (std::uint32_t j = 0; j < n; ++j) {
    brake_release_.SetEngaged(j);
    // Zero current whatever the controller's or the planned end's own command is.
    OutputJoint(j, zero_current_command_);
  }
  led_.Run(ArmLED::FAULT);
}

void ArmDriverFSM::StopCat1() {
  const std::uint32_t n = JointCount();
  if (previous_system_state_ != kCat1) {
    // Every category 1 stop counts its own time from its own first cycle.
    cat1_cycles_ = 0;
    if (!planned_end_)
      for (JointStandstill& r : stop_rest_) r.Reset();
    cat1_slow_seen_ = false;
    cat1_brakes_told_ = false;
    // The watch goes on from an active state, where it ran; from any other it starts
    // afresh (its last servo cycle kept, so a controller silent since then still trips it).
    // It counts in the stop whatever a takeover grace of active control has left.
    if (!IsActiveState(previous_system_state_)) watch_.Reset();
    // A stop right after the brake release: a joint whose release was not finished has the
    // brake release's own entry in the command (zero current, its torque written apart), no
    // controller's; it holds where it is from the model's gravity torque.
    if (previous_system_state_ == kReleaseBrake)
      for (std::uint32_t j = 0; j < n; ++j) joint_[j].hold_from_gravity = !brake_release_.IsReleased(j);
  }
  (void)UpdateGravity();
  stop_at_rest_ = StopAtRest(stop_fastest_);
  const float drift = Cat1Drift();
  bool braking = false;
  if (cat1_cycles_ > kCat1BrakeThreshold) {
    if (!cat1_brakes_told_ && !cat1_rest_braked_ && !cat1_held_) {
      if (drift < 0.0f)
        spdlog::warn("[{}] [COMM] Cat.1 stop: its brakes engage at the stop's bound, {} cycles into it, largest joint "
                     "speed {:.4f} rad/s, the arm never read below the rest speed",
                     arm_state_->servo_cycle(), cat1_cycles_ + 1, stop_fastest_);
      else
        spdlog::warn("[{}] [COMM] Cat.1 stop: its brakes engage at the stop's bound, {} cycles into it, largest joint "
                     "speed {:.4f} rad/s, drift {:.4f} rad since it first read below the rest speed",
                     arm_state_->servo_cycle(), cat1_cycles_ + 1, stop_fastest_, drift);
    }
    cat1_brakes_told_ = true;
    ForceEngageBrake();
    braking = true;
  } else {
    ++cat1_cycles_;
  }
  bool follow = true;
  if (planned_end_) {
    // The planned end goes on under the board's stop, which is already the stop it asks for;
    // the board's brakes, when they come first, are the planned end's.
    follow = SupervisePlannedEnd(braking);
    if (planned_end_braked_) {
      ForceEngageBrake();
      braking = true;
    }
  } else {
    // Under the brakes engaged at rest, as under the bound's, a missed command is the end.
    SuperviseCat1(braking || cat1_rest_braked_, drift);
    braking = braking || cat1_held_ || cat1_rest_braked_;
  }
  if (braking) BrakesCommanded();
  for (std::uint32_t j = 0; j < n; ++j) {
    brake_release_.SetEngaged(j);
    if (follow) OutputJointCommand(j);
  }
  // The release: a press on a newer command in this very cycle (TrackCommand), with the
  // robot's e-stop input clear and the stop complete; written as a pulse.
  const std::uint32_t input = arm_state_->has_safety_board() ? arm_state_->safety_board().safety_input() : 0u;
  if (estop_press_ && (input & kInputRobotEstop) == 0 && StopComplete()) {
    pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_ESTOP_RELEASE);
    release_pulse_left_ = kReleasePulseCycles;
  }
  led_.Run(ArmLED::IDLE);
}

// ---------------------------------------------------------------- fault latch

void ArmDriverFSM::TriggerFault(ArmDriverMsg::Fault fault) {
  if (safety_board_ != nullptr) safety_board_->TriggerFault();
  // The first fault hands the state the record built in Init (a record already there stays).
  if (fault_record_ != nullptr && !arm_state_->has_driver()) arm_state_->set_allocated_driver(fault_record_.release());
  arm_state_->mutable_driver()->set_fault_code(fault);
  fault_triggered_ = true;
}

// ---------------------------------------------------------------- joint command output

float ArmDriverFSM::RunMotorPositionControl(float position, float feedforward, std::uint32_t j) {
  const auto& s = arm_state_->joint(static_cast<int>(j));
  JointSlave* js = joints_[j];
  return js->PositionKp() * (position - s.motor_position()) + js->PositionKd() * (0.0f - s.motor_velocity()) +
         feedforward;
}

float ArmDriverFSM::RunLinkPositionControl(float position, float velocity, std::uint32_t j) {
  // Both terms on the link side: the commanded velocity is a link velocity,
  // so it is compared with the measured link velocity (the motor turns
  // gear-ratio times faster).
  const auto& s = arm_state_->joint(static_cast<int>(j));
  JointSlave* js = joints_[j];
  return js->PositionKp() * (position - s.link_position()) + js->PositionKd() * (velocity - s.link_velocity());
}

float ArmDriverFSM::CompensateLinkPositionError(float position, std::uint32_t j, bool accumulate) {
  JointSlave* js = joints_[j];
  float& integral = joint_[j].link_error_integral;
  const float ki = js->PositionKi();
  if (accumulate) {
    const float e = ki * (position - arm_state_->joint(static_cast<int>(j)).link_position());
    if (js->IntegralClamp() > std::fabs(integral + e) || e * integral < 0.0f) integral += e;
  } else if (integral > 0.01f) {
    integral -= ki * 0.001f;
  } else if (integral < -0.01f) {
    integral += ki * 0.001f;
  } else {
    integral = 0.0f;
  }
  return integral;
}

float ArmDriverFSM::JointTorqueOutput(std::uint32_t j) {
  JointSlave* js = joints_[j];
  return js->GearRatio() * (js->MotorKt() * arm_state_->joint(static_cast<int>(j)).motor_current());
}

float ArmDriverFSM::MaxContinuousTorque(std::uint32_t j) {
  JointSlave* js = joints_[j];
  return js->GearRatio() * (js->MotorKt() * js->MaxContinuousCurrent());
}

float ArmDriverFSM::Ramp(std::uint32_t j, float time, bool trigger) {
  JointOutputState& st = joint_[j];
  if (trigger) {
    st.ramp_triggered = true;
  } else if (!st.ramp_triggered) {
    return 1.0f;
  }
  const float factor = static_cast<float>(st.ramp_counter) / (time * 1000.0f);
  if (factor < 1.0f) {
    ++st.ramp_counter;
    return factor;
  }
  st.ramp_counter = 0;
  st.ramp_triggered = false;
  return 1.0f;
}

float ArmDriverFSM::RampDeceleration(float t, float duration) {
  if (t > duration) return 0.0f;
  if (t < 0.0f) return 1.0f;
  return 1.0f - t / duration;
}

float ArmDriverFSM::Smoothstep(float t) {
  if (t > 0.1f) return 0.0f;
  if (t < 0.0f) return 1.0f;
  return 2000.0f * t * t * t - 300.0f * t * t + 1.0f;
}

float ArmDriverFSM::Saturate(float x, float limit) {
  if (std::isnan(x)) return 0.0f;  // no step rather than one that is no number
  if (x > limit) return limit;
  if (x < -limit) return -limit;
  return x;
}

void ArmDriverFSM::KeepOutputANumber(std::uint32_t j) {
  JointEthercatWrite& w = *pdo_->mutable_joint(static_cast<int>(j));
  const float values[] = {w.torque_desired(), w.feedforward_torque(), w.position_desired(), w.velocity_desired(),
                          w.gain_kt(),        w.gain_ks(),            w.gain_kp(),          w.gain_kd(),
                          w.gain_fr()};
  bool numbers = true;
  for (const float v : values) numbers = numbers && std::isfinite(v);
  if (numbers) return;
  w.set_gain_kt(0);
  w.set_gain_ks(0);
  w.set_gain_kp(0);
  w.set_gain_kd(0);
  w.set_gain_fr(0);
  w.set_torque_desired(0.0f);
  w.set_velocity_desired(0.0f);
  w.set_position_desired(0.0f);
  w.set_feedforward_torque(j < gravity_.size() ? gravity_[j] : 0.0f);
}

const JointCommand& ArmDriverFSM::JointCommandOf(std::uint32_t j) const {
  // Once a stop's brakes have had their engage time, the torque is off. Before that, once
  // the planned end's brakes are engaged, every joint holds where it is; a controller lost
  // before them leaves every joint in the driver's own deceleration; the same for the
  // board's category 1 stop. A joint the brake release was driving when the stop came
  // holds. A joint the command does not carry is treated as one without a control mode.
  if (torque_off_) return zero_current_command_;
  if (planned_end_braked_ || cat1_held_) return hold_command_;
  if ((planned_end_lost_ || cat1_lost_) && j < own_deceleration_.size()) return own_deceleration_[j];
  if (j < joint_.size() && joint_[j].hold_from_gravity) return hold_command_;
  return CommandHasJoint(j) ? command_->joint(static_cast<int>(j)) : empty_command_;
}

void ArmDriverFSM::OutputJointCommand(const std::uint32_t& j) { OutputJoint(j, JointCommandOf(j)); }

void ArmDriverFSM::OutputJoint(std::uint32_t j, const JointCommand& c) {
  if (j >= joint_.size() || j >= joints_.size() || static_cast<int>(j) >= arm_state_->joint_size() ||
      static_cast<int>(j) >= pdo_->joint_size())
    return;
  const int m = static_cast<int>(c.ControlMode_case());
  if (m > 7) {
    if (fault_triggered_) return;
    spdlog::error("[{}] [COMM] Invalid control mode {}", arm_state_->servo_cycle(), m);
    TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_JOINT_COMMAND);
    return;
  }
  const auto& s = arm_state_->joint(static_cast<int>(j));
  JointEthercatWrite& w = *pdo_->mutable_joint(static_cast<int>(j));
  JointOutputState& st = joint_[j];
  JointSlave* js = joints_[j];
  const bool entered = m != st.previous_control_mode;
  auto gains = [&w](float kt, float ks, float kp, float kd, float fr) {
    w.set_gain_kt(kt);
    w.set_gain_ks(ks);
    w.set_gain_kp(kp);
    w.set_gain_kd(kd);
    w.set_gain_fr(fr);
  };
  switch (c.ControlMode_case()) {
    case JointCommand::CONTROLMODE_NOT_SET:
    case JointCommand::kHoldPosition:
      if (entered) {
        st.held_position = s.motor_position();
        st.held_torque = s.torque();
        // A joint the brake release drove: the model's gravity torque.
        if (st.hold_from_gravity) st.held_torque = gravity_[j];
      }
      gains(0, 0, 0, 0, 0);
      w.set_torque_desired(RunMotorPositionControl(st.held_position, st.held_torque, j));
      w.set_feedforward_torque(0.0f);
      break;
    case JointCommand::kPositionControl: {
      const auto& pc = c.position_control();
      if (pc.collocated_control()) {
        const float r = Ramp(j, kRampTime, entered);
        gains(0, js->PositionKs(), js->PositionKp() * r, js->PositionKd(), 100.0f);
        w.set_velocity_desired(pc.velocity_desired());
        const bool accumulate = std::fabs(s.motor_velocity()) < kIntegralVelocityLimit;
        const float integral = CompensateLinkPositionError(pc.position_desired(), j, accumulate);
        const float stiffness = js->JointStiffness();
        // A joint without a usable stiffness gets no deflection term rather than inf/NaN.
        const float deflection = (stiffness != 0.0f && std::isfinite(stiffness)) ? s.torque() / stiffness : 0.0f;
        w.set_position_desired(deflection + pc.position_desired());
        w.set_torque_desired(integral + pc.torque_desired());
      } else {
        gains(0, js->PositionKs(), 0, 0, 100.0f);
        w.set_torque_desired(RunLinkPositionControl(pc.position_desired(), pc.velocity_desired(), j) +
                             pc.torque_desired());
      }
      w.set_feedforward_torque(0.0f);
      break;
    }
    case JointCommand::kOpenLoopTorqueControl:
      gains(0, js->PositionKs(), 0, 0, 100.0f);
      w.set_torque_desired(c.open_loop_torque_control().torque_desired());
      w.set_feedforward_torque(0.0f);
      break;
    case JointCommand::kCloseLoopTorqueControl:
      gains(js->TorqueKt(), js->TorqueKs(), 0, 0, 100.0f);
      w.set_torque_desired(c.close_loop_torque_control().torque_desired());
      w.set_velocity_desired(0.0f);
      w.set_feedforward_torque(c.close_loop_torque_control().feedforward_torque());
      break;
    case JointCommand::kCurrentControl:
      gains(0, 0, 0, 0, 0);
      w.set_torque_desired(js->GearRatio() * (js->MotorKt() * c.current_control().current_desired()));
      w.set_feedforward_torque(0.0f);
      break;
    case JointCommand::kZeroCurrent:
      gains(0, 0, 0, 0, 0);
      w.set_torque_desired(0.0f);
      w.set_feedforward_torque(0.0f);
      break;
    case JointCommand::kDecelerationControl: {
      const float f = c.deceleration_control().feedforward_torque();
      // The driver's own deceleration (a controller lost in a stop) moves its feed-forward
      // from the torque last commanded by kHandOverCycles bounded steps; it has no
      // friction term, as the controller's friction compensation ended with it.
      const bool own = j < own_deceleration_.size() && &c == &own_deceleration_[j];
      if (entered) {
        st.decel_time = 0.0f;
        st.decel_torque = st.torque_estimate;
        st.hold_torque = 0.0f;
      }
      w.set_gain_kt(0);
      w.set_gain_ks(0);
      w.set_gain_kp(0);
      w.set_gain_fr(0);
      w.set_velocity_desired(0.0f);
      w.set_torque_desired(0.0f);
      const float friction =
          own ? 0.0f : st.friction_estimate * RampDeceleration(st.decel_time, js->DecelerationTransitionTime());
      // The damping stays at rest too, until the brakes take over: a joint at rest is held
      // where it is, on top of the deceleration's torque, by the hold (kHoldVelocity).
      const float damping = js->DecelerationDamping();
      const float v = s.link_velocity();
      if (std::fabs(v) < kHoldVelocity)  // a speed that is no number is no motion to hold
        st.hold_torque -= damping * kHoldRate * v * 0.001f;
      const float scale = st.decel_time > 0.1f ? 1.0f : (st.decel_time < 0.0f ? 0.0f : st.decel_time / 0.1f);
      w.set_gain_kd(damping * scale);
      st.decel_torque = f + (st.decel_torque - f) * RampDeceleration(st.decel_time, 0.1f);
      float feedforward = (own ? f : st.decel_torque) + friction;
      if (own) {
        const std::uint32_t left = st.own_cycles < kHandOverCycles ? kHandOverCycles - st.own_cycles : 1u;
        st.own_torque += Saturate((feedforward - st.own_torque) / static_cast<float>(left), kHandOverStep);
        if (st.own_cycles < kHandOverCycles) ++st.own_cycles;
        feedforward = st.own_torque;
      }
      w.set_feedforward_torque(feedforward + st.hold_torque);
      st.decel_time += 0.001f;
      break;
    }
  }
  KeepOutputANumber(j);
  st.previous_control_mode = m;
  if (m >= 1 && m <= 3) {
    st.torque_estimate = JointTorqueOutput(j) - s.estimated_friction();
    st.friction_estimate = s.estimated_friction();
  }
}

// ---------------------------------------------------------------- monitors

void ArmDriverFSM::MonitorSafetyBoardState(const std::uint32_t& state) {
  if (state != previous_system_state_) {
    switch (state) {
      case SafetyBoardEthercatRead::STATE_RECOVERY: QnxInfoMsgHandler("[SYSTEM STATE] Recovery"); break;
      case SafetyBoardEthercatRead::STATE_REDUCED: QnxInfoMsgHandler("[SYSTEM STATE] Reduced"); break;
      case SafetyBoardEthercatRead::STATE_NORMAL: QnxInfoMsgHandler("[SYSTEM STATE] Normal Operation"); break;
      case SafetyBoardEthercatRead::STATE_TRANSITION: QnxInfoMsgHandler("[SYSTEM STATE] Transition"); break;
      case kCat1: QnxInfoMsgHandler("[SYSTEM STATE] Cat.1 Stop"); break;
      case kCat2: QnxInfoMsgHandler("[SYSTEM STATE] Cat.2 Stop"); break;
      case kCat0: spdlog::error("[{}] [SYSTEM STATE] Cat.0 Stop", arm_state_->servo_cycle()); break;
      default: break;
    }
    if (state == kCat0) {
      cat0_seen_.store(true);
      const SafetyBoardEthercatRead& sb = arm_state_->safety_board();
      if (sb.system_fault() != 0) {
        for (std::uint32_t mask = 1; mask <= 2048; mask <<= 1)
          if ((sb.system_fault() & mask) != 0)
            spdlog::warn("[FAULT CAUSE] {}", SafetyBoardEthercatRead::SystemFaultMask_Name(
                                                 static_cast<SafetyBoardEthercatRead::SystemFaultMask>(mask)));
      }
      if (sb.robot_fault() != 0) {
        for (std::uint32_t mask = 1; mask <= 2048; mask <<= 1)
          if ((sb.robot_fault() & mask) != 0)
            spdlog::warn("[FAULT CAUSE] {}", SafetyBoardEthercatRead::RobotFaultMask_Name(
                                                 static_cast<SafetyBoardEthercatRead::RobotFaultMask>(mask)));
      }
      const char* kJoints = "[A7|A6|A5|A4|A3|A2|A1|--]";
      if (sb.joint_position_min_limit() != 0)
        spdlog::warn("[FAULT CAUSE] Joints {:08b} {} violated min position limit", sb.joint_position_min_limit(), kJoints);
      if (sb.joint_position_max_limit() != 0)
        spdlog::warn("[FAULT CAUSE] Joints {:08b} {} violated max position limit", sb.joint_position_max_limit(), kJoints);
      if (sb.joint_velocity_limit() != 0)
        spdlog::warn("[FAULT CAUSE] Joints {:08b} {} violated velocity limit", sb.joint_velocity_limit(), kJoints);
      if (sb.joint_torque_limit() != 0)
        spdlog::warn("[FAULT CAUSE] Joints {:08b} {} violated torque limit", sb.joint_torque_limit(), kJoints);
      if (sb.joint_sequence_number_mismatch() != 0)
        spdlog::warn("[FAULT CAUSE] Joints {:08b} {} sequence number mismatch", sb.joint_sequence_number_mismatch(),
                     kJoints);
      if (sb.joint_crc_signature_mismatch() != 0)
        spdlog::warn("[FAULT CAUSE] Joints {:08b} {} CRC signature mismatch", sb.joint_crc_signature_mismatch(), kJoints);
      if (sb.safety_plane_limit() != 0)
        spdlog::warn("[FAULT CAUSE] Safety planes {:08b} [8|7|6|5|4|3|2|1] are violated", sb.safety_plane_limit());
      if (sb.tcp_limit() != 0)
        spdlog::warn("[FAULT CAUSE] TCP limits {:08b} [ X | Y | linear velocity | angular velocity | force | torque | "
                     "-- | singularity ] are violated",
                     sb.tcp_limit());
      if (sb.energy_limit() != 0)
        spdlog::warn("[FAULT CAUSE] Energy limits {:08b} [ -- | -- | power | momentum | bus voltage | -- | -- | -- ] "
                     "are violated",
                     sb.energy_limit());
    }
  }
  const std::uint32_t bcb = bcb_fault_code_.load();
  if (bcb != reported_bcb_fault_code_) {
    spdlog::warn("[FAULT CAUSE] BCB safety processor fault [{}]", bcb);
    reported_bcb_fault_code_ = bcb;
  }
  const std::uint8_t mismatch = safety_input_mismatch_read_.load();
  if (mismatch != reported_safety_input_mismatch_) {
    spdlog::warn("[FAULT CAUSE] System safety inputs {:08b} [ safeguard stop | safeguard reset | reduced mode input | "
                 "system emergency stop | robot emergency stop | operation mode input | enabling device | relay "
                 "feedback ] failed inter-MCU cross-check",
                 mismatch);
    reported_safety_input_mismatch_ = mismatch;
    arm_state_->mutable_safety_board()->set_safety_input_mismatch(mismatch);
  }
}

void ArmDriverFSM::MonitorJointsState() {
  if (joints_.empty()) return;
  const std::uint32_t n = static_cast<std::uint32_t>(joints_.size());
  const std::uint32_t count = std::min(JointCount(), shared_count_);
  for (std::uint32_t j = 0; j < count; ++j) {
    auto& s = *arm_state_->mutable_joint(static_cast<int>(j));
    JointMonitorState& mon = monitor_[j];
    JointShared& sh = shared_[j];
    // A reading that is no number, or one outside the joint's physical range, is a fault of
    // the joint: nothing may be computed from it.
    const float readings[] = {s.torque(),         s.motor_current(),  s.link_position(),      s.link_velocity(),
                              s.motor_position(), s.motor_velocity(), s.estimated_friction()};
    const float ranges[] = {kPlausibleTorque,   kPlausibleCurrent,  kPlausiblePosition, kPlausibleVelocity,
                            kPlausiblePosition, kPlausibleVelocity, kPlausibleTorque};
    bool numbers = true;
    bool plausible = true;
    for (std::size_t k = 0; k < std::size(readings); ++k) {
      numbers = numbers && std::isfinite(readings[k]);
      plausible = plausible && std::fabs(readings[k]) <= ranges[k];
    }
    if (!numbers && !fault_triggered_) {
      spdlog::error("[{}] [JOINT STATE] [A{}/{}] A reading is no number: torque {}, current {}, link position {}, link "
                    "velocity {}, motor position {}, motor velocity {}, friction {}",
                    arm_state_->servo_cycle(), j + 1, n, s.torque(), s.motor_current(), s.link_position(),
                    s.link_velocity(), s.motor_position(), s.motor_velocity(), s.estimated_friction());
      TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_JOINT_STATUS_WORD);
    } else if (!plausible && !fault_triggered_) {
      spdlog::error("[{}] [JOINT STATE] [A{}/{}] A reading is outside the joint's physical range (positions {} rad, "
                    "velocities {} rad/s, torques {} Nm, current {} A): torque {}, current {}, link position {}, link "
                    "velocity {}, motor position {}, motor velocity {}, friction {}",
                    arm_state_->servo_cycle(), j + 1, n, kPlausiblePosition, kPlausibleVelocity, kPlausibleTorque,
                    kPlausibleCurrent, s.torque(), s.motor_current(), s.link_position(), s.link_velocity(),
                    s.motor_position(), s.motor_velocity(), s.estimated_friction());
      TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_JOINT_STATUS_WORD);
    }
    const auto sw = static_cast<std::uint32_t>(s.status_word());
    if (sw != mon.previous_status_word && sw == JointEthercatRead::STATUS_FAULT) {
      spdlog::error("[{}] [JOINT STATE] [A{}/{}] Fault", arm_state_->servo_cycle(), j + 1, n);
      for (std::uint32_t mask = 1; mask <= 65536; mask <<= 1)
        if ((s.fault_code() & mask) != 0)
          spdlog::warn("[FAULT CAUSE] [A{}/{}] {}", j + 1, n,
                       JointEthercatRead::FaultMask_Name(static_cast<JointEthercatRead::FaultMask>(mask)));
    }
    const std::uint16_t jcb = sh.jcb_fault_code.load();
    if (jcb != mon.reported_jcb_fault_code) {
      spdlog::warn("[FAULT CAUSE] [A{}/{}] JCB safety processor fault [{}]", j + 1, n, jcb);
      mon.reported_jcb_fault_code = jcb;
    }
    const std::uint16_t jsb = sh.jsb_fault_code.load();
    if (jsb != mon.reported_jsb_fault_code) {
      spdlog::warn("[FAULT CAUSE] [A{}/{}] JSB safety processor fault [{}]", j + 1, n, jsb);
      mon.reported_jsb_fault_code = jsb;
    }
    const std::uint16_t t = sh.motor_temperature_read.load();
    s.set_motor_temperature(t);
    if (j < joints_.size()) {
      const float max_t = joints_[j]->MaxMotorTemperature();
      const auto hot = static_cast<std::int64_t>(0.9f * max_t);
      const auto cool = static_cast<std::int64_t>(0.8f * max_t);
      if (t > hot && !mon.motor_hot) {
        QnxWarningMsgHandler("[JOINT STATE] [A%u/%zu] Motor heated: %u degC", j + 1, static_cast<std::size_t>(n),
                             static_cast<unsigned>(t));
        if (t > 120)
          QnxWarningMsgHandler("[JOINT STATE] [A%u/%zu] Motor temperature reading exceeded valid range, check sensor "
                               "condition",
                               j + 1, static_cast<std::size_t>(n));
        mon.motor_hot = true;
      } else if (t < cool) {
        mon.motor_hot = false;
      }
    }
    const std::uint16_t mcu = sh.mcu_temperature_read.load();
    s.set_mcu_temperature(mcu);
    if (mcu > 80) {
      if (!mon.mcu_hot) {
        QnxWarningMsgHandler("[JOINT STATE] [A%u/%zu] MCU heated: %u degC", j + 1, static_cast<std::size_t>(n),
                             static_cast<unsigned>(mcu));
        mon.mcu_hot = true;
      }
    } else if (mcu <= 74) {
      mon.mcu_hot = false;
    }
    // The SDO pass hands the calibration answer over; only this thread writes the arm state.
    if (sh.calib_valid.exchange(false)) {
      const std::uint32_t ab = sh.calib_channels.load();
      s.set_torque_sensor_channel_a(ab & 0xFFFFu);
      s.set_torque_sensor_channel_b(ab >> 16);
    }
  }
}

void ArmDriverFSM::MonitorPositionLimits(std::uint32_t state) {
  // Watched while the joint's brake is open: the brake release from the joint's release on,
  // active control and the stops until their torque is off. Not in the recovery state, in
  // which the board lets a joint be moved back inside its limits.
  if (fault_triggered_ || torque_off_ || state == kStartup || state == kCat0 ||
      state == SafetyBoardEthercatRead::STATE_RECOVERY)
    return;
  const std::uint32_t n = std::min(JointCount(), static_cast<std::uint32_t>(joints_.size()));
  for (std::uint32_t j = 0; j < n; ++j) {
    if (state == kReleaseBrake && brake_release_.state(j) != BrakeReleaseFSM::RELEASE &&
        brake_release_.state(j) != BrakeReleaseFSM::FINISHED)
      continue;
    JointSlave* js = joints_[j];
    const float lo = js->LinkPositionMin();
    const float hi = js->LinkPositionMax();
    if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) continue;  // no limits configured
    const float p = arm_state_->joint(static_cast<int>(j)).link_position();
    const bool below = p < lo - kPositionLimitMargin;
    if (!below && !(p > hi + kPositionLimitMargin)) continue;  // inside, or no number (its own fault)
    spdlog::error("[{}] [JOINT STATE] [A{}/{}] Position {:.4f} rad is past its {} limit {:.4f} rad by more than "
                  "{:.2f} rad: the arm stops",
                  arm_state_->servo_cycle(), j + 1, n, p, below ? "lower" : "upper", below ? lo : hi,
                  kPositionLimitMargin);
    TriggerFault(ArmDriverMsg::FAULT_JOINT_POSITION_LIMIT);
    return;
  }
}

void ArmDriverFSM::OutputWithoutControl() {
  const JointCommand& c = brakes_cycles_ > 0 && !torque_off_ ? hold_command_ : zero_current_command_;
  const std::uint32_t n = JointCount();
  for (std::uint32_t j = 0; j < n; ++j) OutputJoint(j, c);
}

void ArmDriverFSM::LimitOutputTorques() {
  const int n = std::min({pdo_->joint_size(), arm_state_->joint_size(), static_cast<int>(joints_.size())});
  for (int j = 0; j < n; ++j) {
    const float limit = joints_[static_cast<std::size_t>(j)]->MeasuredTorqueLimit();
    if (!(std::isfinite(limit) && limit > 0.0f)) continue;  // no limit configured
    JointEthercatWrite& w = *pdo_->mutable_joint(j);
    // The sum as written, within the limit; the desired torque within it too, the
    // feed-forward the rest.
    const float total = w.torque_desired() + w.feedforward_torque();
    if (!(std::fabs(w.torque_desired()) <= limit)) w.set_torque_desired(Saturate(w.torque_desired(), limit));
    if (!(std::fabs(total) <= limit) || !(std::fabs(w.torque_desired() + w.feedforward_torque()) <= limit))
      w.set_feedforward_torque(Saturate(total, limit) - w.torque_desired());
  }
}

void ArmDriverFSM::MonitorOperationModeSwitch() {
  const bool confirm = command_->confirm_mode_switch();
  if (confirm != last_confirm_mode_switch_) {
    if (confirm) {
      mode_switch_countdown_ = 15;
      pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_MODE_SWITCH);
    }
    last_confirm_mode_switch_ = confirm;
  }
  if (mode_switch_countdown_ != 0) {
    --mode_switch_countdown_;
    if (mode_switch_countdown_ == 1)
      pdo_->mutable_safety_board()->set_control_word(SafetyBoardEthercatWrite::CONTROL_WORD_NONE);
  }
  const bool automatic = arm_state_->has_safety_board() &&
                         (static_cast<std::uint32_t>(arm_state_->safety_board().status_word()) & kStatusOperationMode) != 0;
  if (automatic != last_automatic_mode_) {
    QnxInfoMsgHandler(automatic ? "[OP MODE] Automatic" : "[OP MODE] Manual");
    last_automatic_mode_ = automatic;
  }
}

void ArmDriverFSM::MonitorSensorInfoRequest() {
  const std::uint32_t n = std::min(JointCount(), shared_count_);
  for (std::uint32_t j = 0; j < n; ++j) {
    const bool r = CommandHasJoint(j) && command_->joint(static_cast<int>(j)).sensor_info_request();
    JointMonitorState& mon = monitor_[j];
    if (r != mon.sensor_info_requested) {
      if (r && !shared_[j].calib_read_pending.load()) shared_[j].calib_request_pending.store(true);
      mon.sensor_info_requested = r;
    }
  }
}

void ArmDriverFSM::RunTimeSdoTransaction() {
  const std::uint32_t n = std::min(static_cast<std::uint32_t>(joints_.size()), shared_count_);
  for (std::uint32_t j = 0; j < n; ++j) {
    JointSlave* js = joints_[j];
    JointShared& sh = shared_[j];
    sh.jcb_fault_code.store(js->ReadJcbProcessorFaultCode());
    sh.jsb_fault_code.store(js->ReadJsbProcessorFaultCode());
    sh.motor_temperature_read.store(js->ReadMotorTemperature());
    sh.mcu_temperature_read.store(js->ReadMcuTemperature());
    if (sh.calib_request_pending.load()) {
      js->RequestTorqueSensorCalibData();
      sh.calib_read_pending.store(true);
      sh.calib_request_pending.store(false);
    } else if (sh.calib_read_pending.load()) {
      std::uint16_t a = 0, b = 0;
      if (js->TorqueSensorCalibData(a, b)) {
        sh.calib_channels.store(static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 16));
        sh.calib_valid.store(true);
        sh.calib_read_pending.store(false);
      }
    }
  }
  if (cat0_seen_.load() && safety_board_ != nullptr) {
    bcb_fault_code_.store(safety_board_->ReadProcessorFaultCode());
    safety_input_mismatch_read_.store(safety_board_->ReadSafetyInputMismatch());
  }
}

}  // namespace zarnik::arm_driver

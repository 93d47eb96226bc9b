#pragma once
// The arm's top-level state machine. The safety board decides the state
// (safety_board.system_state of the arm state); this class decides what the
// arm does in it every cycle: start-up, brake release under gravity
// compensation, active control with the joint commands from helmsman and the
// missed-command watch, and the stops of category 0 and 1. It owns the fault
// latch: the first fault goes into driver.fault_code of the arm state and
// makes the safety board slave break the joints' safety frames, so the board
// stops the arm; later faults are neither raised nor logged.
//
// Threads: Init on the main thread before the first cycle; Run on the job
// thread, lock-free and allocation-free in steady state. RunTimeSdoTransaction
// runs on the main thread beside the cycle; what it shares with the cycle are
// atomics (read values, request hand-shake bits), and only the cycle writes
// the arm state.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "arm_clock.h"
#include "arm_led.h"
#include "arm_messages.h"
#include "brake_release_fsm.h"
#include "dynamics_engine.h"
#include "joint_standstill.h"
#include "missed_messages.h"
#include "safety_board_params.h"
#include "slave_interfaces.h"
#include "startup_fsm.h"

namespace zarnik::arm_driver {

class ArmDriverFSM {
public:
  static constexpr std::uint32_t kConsecutiveLimit = 5;
  static constexpr std::uint32_t kWindowLimit = 20;
  static constexpr std::uint32_t kWindowSize = 100;
  static constexpr std::uint32_t kCat1BrakeThreshold = 703;
  // The cycle of a category 1 stop from which its brakes engage whatever the arm does:
  // cycles 1 to 704 only count (kCat1BrakeThreshold is the last count that waits), each
  // stop counted from its own first cycle.
  static constexpr std::uint32_t kCat1BrakeCycle = kCat1BrakeThreshold + 2;
  static constexpr float kRampTime = 5.0f;
  // Standstill speed (rad/s, on the joint side like every velocity of the arm state) and
  // the cycles in a row a joint stays below it to be at rest (JointStandstill), for the
  // brakes of the planned end and of the board's category 1 stop.
  static constexpr float kStillVelocity = JointStandstill::kVelocity;
  static constexpr std::uint32_t kStillCycles = JointStandstill::kCycles;
  // The hand-over to the driver's own deceleration (a controller lost in a stop): each
  // joint's feed-forward starts from the torque last commanded to it and moves to its
  // target (the model's gravity torque) in kHandOverCycles equal steps, none larger than
  // kHandOverStep (Nm), so a gap above 50 Nm takes longer, a cycle per 0.5 Nm. The 0.1 s
  // is the one over which the deceleration's damping rises, and it takes a gap of a few Nm
  // (a controller's feed-forward against the gravity torque) in steps of a few hundredths;
  // the step bound keeps a larger gap smooth. The stop's bound for the brakes is untouched.
  static constexpr std::uint32_t kHandOverCycles = 100;
  static constexpr float kHandOverStep = 0.5f;
  // The hand-over ends at the holding torque: a stop whose controller is lost closes its
  // brakes on an arm at rest only once every joint's feed-forward is within this (Nm) of
  // the model's gravity torque and every joint's measured torque within this of the torque
  // the driver outputs for it (the arm held by that torque, taking no more load), or at the
  // stop's bound, so the brakes never take over a joint that still presses against a load
  // or sags.
  static constexpr float kHoldingTorqueTolerance = 1.0f;
  // The holding brakes' engage time: spring-applied brakes close some tens of ms after
  // their command; the drives keep their torque for this many cycles (1 ms) after the
  // brakes of a stop are first commanded, then every joint goes to zero current and stays
  // there until a brake release (a category 1 stop ends with the torque off).
  static constexpr std::uint32_t kBrakeEngageCycles = 100;
  // The e-stop release word is a pulse: written in this many cycles' frames, then cleared.
  static constexpr std::uint32_t kReleasePulseCycles = 5;
  // A controller lost inside its takeover grace: this many cycles in a row without a new
  // command end the grace with the missed-command fault, as the watch's window would.
  static constexpr std::uint32_t kGraceLostCycles = kWindowLimit;
  // The hold of a decelerating joint: below this speed (rad/s) its position is held, on
  // top of the deceleration's damping, by a torque that grows against every bit of motion
  // with a stiffness of the joint's deceleration damping times kHoldRate (1/s). What held
  // the arm at the hand-over stays in its feed-forward, so a model or a command that is
  // off by some of the arm's weight lets it sag by no more than that torque over the
  // stiffness, and the joint comes to rest.
  static constexpr float kHoldVelocity = 0.1f;
  static constexpr float kHoldRate = 50.0f;
  // A measured link position beyond its joint's limits by more than this (rad) stops the
  // arm (FAULT_JOINT_POSITION_LIMIT) in every state in which the joint's brake is open.
  static constexpr float kPositionLimitMargin = 0.05f;
  // The physical range of a joint's readings: beyond it a reading is no reading but a
  // fault of its joint (FAULT_UNKNOWN_JOINT_STATUS_WORD), as one that is no number.
  static constexpr float kPlausiblePosition = 12.566371f;  // rad, two turns either way
  static constexpr float kPlausibleVelocity = 50.0f;       // rad/s
  static constexpr float kPlausibleTorque = 10000.0f;      // N m (torque, friction)
  static constexpr float kPlausibleCurrent = 1000.0f;      // A

  ArmDriverFSM();
  ~ArmDriverFSM();
  ArmDriverFSM(const ArmDriverFSM&) = delete;
  ArmDriverFSM& operator=(const ArmDriverFSM&) = delete;

  // Ends the process with status 1 when the dynamics model cannot be built
  // (see TryInit for the form that reports instead).
  void Init(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo, const std::vector<JointSlave*>& joints,
            SafetyBoardSlave* safety_board, const DynamicsParams& params);
  [[nodiscard]] bool TryInit(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo,
                             const std::vector<JointSlave*>& joints, SafetyBoardSlave* safety_board,
                             const DynamicsParams& params);
  void Run();

  // Takeover grace of the missed-command watch, as drivers give a controller
  // that connects: when commands begin (the first cycle with a control mode,
  // at start or after cycles without one), misses are not counted until the
  // controller has answered `keptUpCycles` cycles in a row, or for at most
  // `maxCycles` active cycles; from then on the watch's rules stand. 0 (the
  // default) counts from the first command. Set before the first cycle.
  void SetTakeoverGrace(std::uint32_t maxCycles, std::uint32_t keptUpCycles) {
    grace_max_ = maxCycles;
    grace_kept_up_ = keptUpCycles;
  }
  bool InTakeoverGrace() const { return grace_left_ > 0; }
  // Within the grace the controller is still watched: once it has sent a new command,
  // kGraceLostCycles cycles in a row without one are a lost controller (logged,
  // FAULT_MISSED_COMMANDS).

  void Startup();
  void ReleaseBrake(const Eigen::Ref<const Eigen::VectorXd>& gravity_torque);
  void UserActiveControl();
  void StopCat0();
  void StopCat1();
  void ForceEngageBrake();
  // The controller's planned end (its command's planned_end), a category 1 stop. It begins
  // with the first command that carries planned_end, unless a fault is latched (that
  // fault's category 0 stop stays the arm's stop), and from then on it is the arm's stop
  // whatever the commands say, until its brakes engage and the board's brake release
  // (STATE_RELEASE_BRAKE) hands the arm to a controller again, as at start: commands
  // without planned_end do not end it, and a flag that comes and goes restarts neither
  // its count nor its bound nor a takeover grace.
  //   - The arm follows the controller's commands under the missed-command watch, which
  //     stays on (a takeover grace running when the planned end begins ends there). Only
  //     commands that carry planned_end are the planned end's: a newer one without it (a
  //     second or faulty publisher) is not followed (the joints keep the last cycle's
  //     output) and counts as a missed command. When the watch reports its limit, the
  //     controller is lost: logged once, at error level, with the watch's counts
  //     ("[COMM] Missed messages. ..."), and from that cycle on every joint is in the
  //     driver's own deceleration (kHandOverCycles), for the rest of the planned end. No
  //     fault is raised: the stop stays the planned end's category 1. The board's own
  //     category 1 stop coming on top changes none of this, but that its brakes, when
  //     they come first, are the planned end's.
  //   - The brakes engage in the cycle in which every joint is at rest (JointStandstill,
  //     counted from the planned end's first cycle, so in its kStillCycles-th at the
  //     earliest; with the controller lost, also every joint's own deceleration within
  //     kHoldingTorqueTolerance of the gravity torque and its measured torque within it of
  //     the driver's output, HeldByItsOutput) or, at the latest, in the planned
  //     end's kCat1BrakeCycle-th cycle. That
  //     cycle is logged once with its number (counted from 1) and the largest joint speed
  //     then, and the safety board is asked for its category 1 stop.
  //   - From the brakes on every joint holds where it is with its brakes commanded
  //     engaged, in every state but the category 0 stop (zero current there), for the
  //     brakes' engage time (kBrakeEngageCycles); then every joint is at zero current
  //     until the brake release: neither a command nor a fault latched later gives a
  //     joint the controller's torque. The watch is off then, since nothing follows the
  //     commands.
  void EndAsPlanned();
  bool InPlannedEnd() const { return planned_end_; }
  bool PlannedEndBrakesEngaged() const { return planned_end_braked_; }
  // The controller was lost in the planned end: the driver's own deceleration stops the arm.
  bool PlannedEndControllerLost() const { return planned_end_lost_; }
  std::uint32_t planned_end_cycles() const { return planned_end_cycles_; }
  // The board's category 1 stop (without a planned end) follows the controller's commands
  // under the missed-command watch too, kept from the active state before it (cleared when
  // it comes from another state). Its brakes engage once the arm is at rest (JointStandstill,
  // counted from the stop's first cycle), the controller followed or none, or at its bound;
  // the controller's commands are followed under them until the torque goes off. When the
  // watch reports its limit, or a command is missed once the stop's brakes are engaged,
  // the controller is lost for the rest of the stop:
  // logged once at error level, every joint in the driver's own deceleration, and once the
  // arm is at rest (JointStandstill, counted from the stop's first cycle) with every
  // joint's own deceleration within kHoldingTorqueTolerance of the gravity torque and held
  // by its output (HeldByItsOutput), or the
  // brakes engage, every joint holds under its engaged brakes (until the torque goes off,
  // kBrakeEngageCycles after the stop's brakes). No fault is raised: the board stops the
  // arm already. Leaving the stop ends it.
  bool Cat1ControllerLost() const { return cat1_lost_; }
  bool Cat1Held() const { return cat1_held_; }

  // The e-stop release (the board's category 1 stop) is a deliberate act once the stop is
  // complete: a press, a rising confirm_estop_release on a newer command (a greater
  // servo_cycle) that answers a state of the stop, counts only in the cycle it arrives and
  // only when the robot's e-stop input is clear and the stop is complete (StopComplete).
  // It is then written (CONTROL_WORD_ESTOP_RELEASE) as a pulse of kReleasePulseCycles
  // frames. A press made earlier (before the stop, before it was complete, while the input
  // was set) releases nothing, nor does a stale command; the last value is taken from every
  // newer command in every state. Since the brakes are engaged by then, the board's next
  // state is its brake release.
  // The stop is complete: every joint at rest (counted from the stop's first cycle), the
  // brakes engaged and the torque off.
  bool StopComplete() const;
  bool TorqueOff() const { return torque_off_; }

  // Fault latch.
  void TriggerFault(ArmDriverMsg::Fault fault);
  bool IsFaultTriggered() const { return fault_triggered_; }

  // Joint command output and its control laws.
  void OutputJointCommand(const std::uint32_t& j);
  float RunMotorPositionControl(float position, float feedforward, std::uint32_t j);
  float RunLinkPositionControl(float position, float velocity, std::uint32_t j);
  float CompensateLinkPositionError(float position, std::uint32_t j, bool accumulate);
  float JointTorqueOutput(std::uint32_t j);
  float MaxContinuousTorque(std::uint32_t j);
  float Ramp(std::uint32_t j, float time, bool trigger);
  static float RampDeceleration(float t, float duration);
  static float Smoothstep(float t);
  static float Saturate(float x, float limit);

  // Monitors.
  void MonitorSafetyBoardState(const std::uint32_t& state);
  void MonitorJointsState();
  void MonitorOperationModeSwitch();
  void MonitorSensorInfoRequest();
  void RunTimeSdoTransaction();

  // Test and diagnosis access.
  StartupFSM& startup() { return startup_; }
  BrakeReleaseFSM& brake_release() { return brake_release_; }
  ArmLED& led() { return led_; }
  DynamicsEngine& dynamics() { return dynamics_; }
  MissedMessages<ArmCommand>& watch() { return watch_; }
  std::uint32_t cat1_cycles() const { return cat1_cycles_; }
  std::uint32_t previous_system_state() const { return previous_system_state_; }
  float link_error_integral(std::uint32_t j) const { return joint_[j].link_error_integral; }
  bool calib_request_pending(std::uint32_t j) const { return shared_[j].calib_request_pending.load(); }
  bool calib_read_pending(std::uint32_t j) const { return shared_[j].calib_read_pending.load(); }
  void SetClock(ClockFn clock);

private:
  // State of one joint's command output.
  struct JointOutputState {
    int previous_control_mode = 0;
    float held_position = 0.0f;
    float held_torque = 0.0f;
    float link_error_integral = 0.0f;
    float decel_time = 0.0f;
    float torque_estimate = 0.0f;
    float friction_estimate = 0.0f;
    float decel_torque = 0.0f;
    // The driver's own deceleration: its feed-forward of the last cycle, and its cycles.
    float own_torque = 0.0f;
    std::uint32_t own_cycles = 0;
    // The hold's torque against the joint's motion below kHoldVelocity (Nm).
    float hold_torque = 0.0f;
    // A stop entered right after this joint's brake release had driven it (its command
    // entry is the brake release's own): it holds from the model's gravity torque.
    bool hold_from_gravity = false;
    // Gain ramp of this joint.
    bool ramp_triggered = false;
    std::uint32_t ramp_counter = 0;
  };
  // Per-joint monitor values of the cycle.
  struct JointMonitorState {
    std::uint32_t previous_status_word = JointEthercatRead::STATUS_UNDEFINED;
    std::uint16_t reported_jcb_fault_code = 0;
    std::uint16_t reported_jsb_fault_code = 0;
    bool motor_hot = false;
    bool mcu_hot = false;
    bool sensor_info_requested = false;
  };
  // Values handed between the SDO pass (main thread) and the cycle.
  struct JointShared {
    std::atomic<std::uint16_t> jcb_fault_code{0};
    std::atomic<std::uint16_t> jsb_fault_code{0};
    std::atomic<std::uint16_t> motor_temperature_read{0};
    std::atomic<std::uint16_t> mcu_temperature_read{0};
    std::atomic<bool> calib_request_pending{false};
    std::atomic<bool> calib_read_pending{false};
    // Torque-sensor calibration answer: channel a in the low, b in the high
    // half; calib_valid tells the cycle a new pair is there.
    std::atomic<std::uint32_t> calib_channels{0};
    std::atomic<bool> calib_valid{false};
  };

  bool CommandHasJoint(std::uint32_t j) const;
  // The command joint j follows in this cycle: the received one, or the driver's own in
  // the planned end (deceleration once the controller is lost, hold once braked).
  const JointCommand& JointCommandOf(std::uint32_t j) const;
  void OutputJoint(std::uint32_t j, const JointCommand& c);
  // The take-over after a planned end: the brake release ends it.
  void EndPlannedEnd();
  // One cycle of the planned end's supervision before its brakes (count, watch, rest,
  // bound, or the board's brakes when `board_braking`); false when this cycle's command is
  // not the planned end's and is not followed.
  bool SupervisePlannedEnd(bool board_braking);
  // One cycle of the board's category 1 stop's watch; `braking`: its brakes are commanded.
  void SuperviseCat1(bool braking, float drift);
  // Every joint's rest in the stop (stop_rest_) after this cycle's reading, and the
  // largest joint speed, link or motor (one that is not a number counts as moving).
  bool StopAtRest(float& fastest);
  bool CommandActive() const;
  // The category 1 stop's drift (see cat1_slow_position_) after this cycle's reading, in
  // rad; a negative value when the arm has not yet been slower than the rest speed.
  float Cat1Drift();
  // The controller lost in a stop: every joint to the driver's own deceleration, starting
  // from the torque last commanded to it.
  void HandOverToOwnDeceleration();
  // The own deceleration's targets for this cycle: the model's gravity torque.
  void UpdateOwnDeceleration();
  // A newer command, and its e-stop confirmation (every state).
  void TrackCommand(std::uint32_t state);
  // The model's gravity torque at the measured link positions (a position that is no
  // number keeps its last value), also kept per joint in gravity_.
  const Eigen::VectorXd& UpdateGravity();
  // The brakes of a stop are commanded in this cycle: their engage time starts.
  void BrakesCommanded() {
    if (brakes_cycles_ == 0) brakes_cycles_ = 1;
  }
  // Every joint's own deceleration is within kHoldingTorqueTolerance of this cycle's gravity
  // torque, and every joint held by its output (HeldByItsOutput).
  bool HandOverAtHoldingTorque() const;
  // Joint j's measured torque is within kHoldingTorqueTolerance of the torque the driver
  // outputs for it: the arm is held by that torque and takes no more load.
  bool HeldByItsOutput(std::uint32_t j) const;
  // Every joint whose brake is open inside its position limits (with kPositionLimitMargin);
  // the first one outside is the fault.
  void MonitorPositionLimits(std::uint32_t state);
  // Every joint's write entry in a board state the driver does not drive (its start-up,
  // one it does not know): the brakes' hold while they engage, else zero current.
  void OutputWithoutControl();
  // Every joint's desired torque, and with it its feed-forward, within the joint's torque limit.
  void LimitOutputTorques();
  // Anything that is no number in joint j's write entry is replaced: no gains, no desired
  // torque or velocity, the model's gravity torque as feed-forward.
  void KeepOutputANumber(std::uint32_t j);
  std::uint32_t JointCount() const;

  ArmState* arm_state_ = nullptr;
  ArmCommand* command_ = nullptr;
  ArmEthercatWrite* pdo_ = nullptr;
  std::vector<JointSlave*> joints_;
  SafetyBoardSlave* safety_board_ = nullptr;

  StartupFSM startup_;
  BrakeReleaseFSM brake_release_;
  ArmLED led_;
  DynamicsEngine dynamics_;
  MissedMessages<ArmCommand> watch_;
  std::uint32_t grace_max_ = 0;
  std::uint32_t grace_kept_up_ = 0;
  std::uint32_t grace_left_ = 0;
  std::uint32_t grace_fresh_in_row_ = 0;
  bool commands_began_ = false;
  bool planned_end_ = false;
  // The planned end's brakes engaged (every joint held from then on).
  bool planned_end_braked_ = false;
  // Cycles of the planned end up to its brakes' engagement, the first counted 1.
  std::uint32_t planned_end_cycles_ = 0;
  // The controller lost in the planned end (the watch's limit reached there).
  bool planned_end_lost_ = false;
  // Each joint's rest in the planned end or the board's category 1 stop, counted from
  // its first cycle.
  std::vector<JointStandstill> stop_rest_;
  bool cat1_lost_ = false;
  // The board's category 1 stop with its controller followed: its brakes engaged at rest.
  bool cat1_rest_braked_ = false;
  // The controller lost in the board's category 1 stop, and its brakes engaged.
  bool cat1_held_ = false;
  // The servo cycle of the board's category 1 stop's first cycle.
  std::uint64_t cat1_first_cycle_ = 0;
  // Cycles since the brakes of a stop were first commanded (0: not since the last brake
  // release), and the torque off that follows their engage time (until a brake release).
  std::uint32_t brakes_cycles_ = 0;
  bool torque_off_ = false;
  // Every joint at rest in the stop, as StopAtRest found it in this cycle.
  bool stop_at_rest_ = false;
  float stop_fastest_ = 0.0f;
  // Each joint's link position in the first cycle of the board's category 1 stop in which
  // every joint read slower than the rest speed (none yet: cat1_slow_seen_ false), and
  // the largest way a joint went from there (Cat1Drift), for the log of its brakes.
  std::vector<float> cat1_slow_position_;
  bool cat1_slow_seen_ = false;
  // The category 1 stop's brakes told in the log (at rest or at its bound).
  bool cat1_brakes_told_ = false;
  // The model's gravity torque per joint, of the last UpdateGravity.
  std::vector<float> gravity_;
  // Frames left of the release word's pulse.
  std::uint32_t release_pulse_left_ = 0;
  // Cycles in a row without a new command inside the takeover grace, once a new one came.
  std::uint32_t grace_misses_in_row_ = 0;
  bool grace_answered_ = false;
  // Each joint's own deceleration once the controller is lost in a stop; the messages are
  // built in Init, so the cycle only sets their feed-forward.
  std::vector<JointCommand> own_deceleration_;

  std::vector<JointOutputState> joint_;
  std::vector<JointMonitorState> monitor_;
  std::unique_ptr<JointShared[]> shared_;
  std::uint32_t shared_count_ = 0;
  Eigen::VectorXd q_, dq_;
  // The command entry read for a joint the received command does not carry.
  JointCommand empty_command_;
  // The command of every joint once the planned end's brakes are engaged: hold where it is.
  JointCommand hold_command_;
  // The command of every joint in the board's category 0 stop. The received command is
  // left as it came: switching its control mode would free and later rebuild its joints'
  // submessages on the cycle.
  JointCommand zero_current_command_;
  // The arm state's fault record, built in Init and handed to the state by the first fault:
  // the state carries none until then, and the fault's cycle allocates nothing.
  std::unique_ptr<ArmDriverMsg> fault_record_;

  std::uint32_t previous_system_state_ = 0;
  std::atomic<std::uint32_t> bcb_fault_code_{0};
  std::uint32_t reported_bcb_fault_code_ = 0;
  std::atomic<std::uint8_t> safety_input_mismatch_read_{0};
  std::uint8_t reported_safety_input_mismatch_ = 0;
  std::atomic<bool> cat0_seen_{false};
  // The servo_cycle of the last command seen: a command is newer when its is greater.
  std::uint64_t last_command_cycle_ = 0;
  // confirm_estop_release of the last newer command, and a press in this cycle (its rising
  // edge on a newer command that answers a state of the category 1 stop).
  bool last_confirm_estop_release_ = false;
  bool estop_press_ = false;
  bool last_confirm_mode_switch_ = false;
  bool fault_triggered_ = false;
  bool last_automatic_mode_ = false;
  std::uint32_t mode_switch_countdown_ = 0;
  std::uint32_t cat1_cycles_ = 0;
};

}  // namespace zarnik::arm_driver

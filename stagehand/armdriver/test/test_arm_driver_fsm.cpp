// The arm state machine: joint command output, missed-command watch, stops,
// fault latch, start-up, brake release and monitors, on substitute slaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "FsmFixture.h"
#include "QzvAllocCounter.h"
#include "StartupLogCapture.h"

namespace zarnik::arm_driver::test {
namespace {

using qzv::test::LogCapture;

// Number of times s occurs in what the capture holds.
int occurrences(const LogCapture& log, const std::string& s) {
  int n = 0;
  const std::string all = log.text();
  for (auto p = all.find(s); p != std::string::npos; p = all.find(s, p + 1)) ++n;
  return n;
}

using ArmFsm = FsmFixture;

// The test arm's gravity torque at the link positions of the state, from a model of its own.
Eigen::VectorXd GravityAt(const ArmState& state) {
  DynamicsEngine model;
  EXPECT_TRUE(model.Init(TestArmParams()));
  Eigen::VectorXd q = Eigen::VectorXd::Zero(DynamicsEngine::kExpectedDof);
  for (int j = 0; j < state.joint_size() && j < q.size(); ++j) q[j] = state.joint(j).link_position();
  EXPECT_TRUE(model.UpdateModel(q, Eigen::VectorXd::Zero(q.size())));
  return model.GravityTorque();
}

// ---------------------------------------------------------------- joint command output

TEST_F(ArmFsm, JointCommandModesWriteTheirGainsAndTorques) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  auto& s = *state.mutable_joint(0);
  s.set_torque(3.0f);
  s.set_motor_position(50.0f);
  s.set_motor_velocity(0.0f);
  s.set_link_position(0.5f);
  struct Case {
    const char* name;
    void (*set)(JointCommand&);
    float kt, ks, kp, kd, fr, torque, ff;
  };
  const Case cases[] = {
      {"current 2 A, gear 100, Kt 0.1", [](JointCommand& c) { c.mutable_current_control()->set_current_desired(2.0f); },
       0, 0, 0, 0, 0, 20.0f, 0},
      {"zero current", [](JointCommand& c) { c.set_zero_current(true); }, 0, 0, 0, 0, 0, 0, 0},
      {"open loop", [](JointCommand& c) { c.mutable_open_loop_torque_control()->set_torque_desired(4.5f); }, 0, 0.3f, 0,
       0, 100, 4.5f, 0},
      {"close loop",
       [](JointCommand& c) {
         c.mutable_close_loop_torque_control()->set_torque_desired(-2.0f);
         c.mutable_close_loop_torque_control()->set_feedforward_torque(1.25f);
       },
       0.8f, 0.2f, 0, 0, 100, -2.0f, 1.25f},
      // Hold: PD on the motor side at the entry position, with the entry torque as feed-forward.
      {"hold", [](JointCommand& c) { c.set_hold_position(true); }, 0, 0, 0, 0, 0, 3.0f, 0},
  };
  for (const auto& c : cases) {
    command.mutable_joint(0)->Clear();
    c.set(*command.mutable_joint(0));
    FreshCommand();
    Cycle();
    const auto& w = pdo.joint(0);
    EXPECT_FLOAT_EQ(w.gain_kt(), c.kt) << c.name;
    EXPECT_FLOAT_EQ(w.gain_ks(), c.ks) << c.name;
    EXPECT_FLOAT_EQ(w.gain_kp(), c.kp) << c.name;
    EXPECT_FLOAT_EQ(w.gain_kd(), c.kd) << c.name;
    EXPECT_FLOAT_EQ(w.gain_fr(), c.fr) << c.name;
    EXPECT_FLOAT_EQ(w.torque_desired(), c.torque) << c.name;
    EXPECT_FLOAT_EQ(w.feedforward_torque(), c.ff) << c.name;
  }
  // The hold position was captured on entry: moving the motor pulls back.
  s.set_motor_position(51.0f);
  FreshCommand();
  Cycle();
  EXPECT_FLOAT_EQ(pdo.joint(0).torque_desired(), 3.0f - 50.0f * 1.0f);
}

TEST_F(ArmFsm, EveryJointHasItsOwnGainRamp) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  AllJoints([](JointCommand& c) { c.mutable_position_control()->set_collocated_control(true); });
  const float kp = fakes[0]->kp;
  for (int n = 0; n <= 5000; ++n) {
    FreshCommand();
    Cycle();
    for (int j = 0; j < 7; ++j) {
      const float expect = n < 5000 ? kp * static_cast<float>(n) / 5000.0f : kp;
      ASSERT_FLOAT_EQ(pdo.joint(j).gain_kp(), expect) << "cycle " << n << " joint " << j;
    }
  }
}

TEST_F(ArmFsm, LinkPositionLawComparesLinkVelocities) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  auto& s = *state.mutable_joint(1);
  s.set_link_position(0.2f);
  s.set_link_velocity(0.5f);
  s.set_motor_velocity(50.0f);  // gear ratio 100
  auto* pc = command.mutable_joint(1)->mutable_position_control();
  pc->set_position_desired(0.3f);
  pc->set_velocity_desired(0.5f);
  pc->set_torque_desired(1.0f);
  FreshCommand();
  Cycle();
  EXPECT_NEAR(pdo.joint(1).torque_desired(), 50.0f * 0.1f + 1.0f, 1e-5);
  EXPECT_FLOAT_EQ(pdo.joint(1).gain_kp(), 0.0f);
}

TEST_F(ArmFsm, CollocatedIntegralStaysClampedAndLeaksWhileMoving) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  command.mutable_joint(0)->mutable_position_control()->set_collocated_control(true);
  command.mutable_joint(0)->mutable_position_control()->set_position_desired(0.1f);
  for (int i = 0; i < 200; ++i) {
    FreshCommand();
    Cycle();
    ASSERT_LE(std::fabs(fsm->link_error_integral(0)), fakes[0]->clamp);
  }
  EXPECT_GT(fsm->link_error_integral(0), 0.9f);
  const float before = fsm->link_error_integral(0);
  state.mutable_joint(0)->set_motor_velocity(1.0f);
  FreshCommand();
  Cycle();
  EXPECT_NEAR(fsm->link_error_integral(0), before - 0.5f * 0.001f, 1e-6);
}

// Joint A1 under deceleration control while it moves at 1 rad/s, for 101 cycles.
class ArmFsmDeceleration : public ArmFsm {
protected:
  void DecelerateMovingJoint() {
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    command.mutable_joint(0)->mutable_deceleration_control()->set_feedforward_torque(0.0f);
    state.mutable_joint(0)->set_motor_velocity(1.0f);
    for (int i = 0; i < 101; ++i) {
      FreshCommand();
      Cycle();
    }
  }
};

// A decelerating joint keeps its damping at rest, and below 0.1 rad/s its position is held:
// its feed-forward grows against the motion by the damping times 50/s per radian (4 Nm s/rad
// here: 200 Nm/rad), so a joint that sags comes to rest instead of sinking on.
TEST_F(ArmFsmDeceleration, KeepsItsDampingAtRestAndHoldsItsPosition) {
  const float below = std::nextafter(0.1f, 0.0f);
  struct Case {
    const char* name;
    float velocity;  // rad/s, link and motor, for 100 cycles after 30 at rest
    float pushed;    // Nm the feed-forward then grows by
  };
  const Case cases[] = {
      {"sagging at 0.05 rad/s", -0.05f, 1.0f},
      {"rising at 0.05 rad/s", 0.05f, -1.0f},
      {"just below the hold's speed", below, -2.0f},
      {"at the hold's speed", 0.1f, 0.0f},
      {"moving", -0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(7);
    DecelerateMovingJoint();
    state.mutable_joint(0)->set_motor_velocity(0.0f);
    for (int i = 0; i < 30; ++i) {
      FreshCommand();
      Cycle();
    }
    EXPECT_FLOAT_EQ(pdo.joint(0).gain_kd(), 4.0f) << "the damping stays at rest";
    const float before = pdo.joint(0).feedforward_torque();
    state.mutable_joint(0)->set_link_velocity(c.velocity);
    state.mutable_joint(0)->set_motor_velocity(c.velocity);
    for (int i = 0; i < 100; ++i) {
      FreshCommand();
      Cycle();
    }
    EXPECT_NEAR(pdo.joint(0).feedforward_torque() - before, c.pushed, 1e-3);
    EXPECT_FLOAT_EQ(pdo.joint(0).gain_kd(), 4.0f);
  }
}

// ---------------------------------------------------------------- missed-command watch

TEST_F(ArmFsm, MissedCommandPatterns) {
  struct Case {
    const char* name;
    std::vector<bool> fresh;  // per active cycle: did a new command arrive
    int fault_cycle;          // 1-based cycle that raises the fault, 0 none
    int planned_end = 0;      // 1-based cycle from whose new command on the controller's end is planned, 0 none
  };
  std::vector<bool> four_then_fresh = {true, false, false, false, false, true, true};
  std::vector<bool> spread(100, true);
  for (int i = 0; i < 20; ++i) spread[static_cast<std::size_t>(5 * i + 2)] = false;
  std::vector<bool> ends_then_silent = {true, true, true};
  ends_then_silent.resize(200, false);
  const Case cases[] = {
      {"five in a row", {true, false, false, false, false, false}, 6},
      {"four then a new one", four_then_fresh, 0},
      {"twenty spread over the window", spread, 98},
      // The controller's planned end, then silence: the watch stays on, and the controller
      // lost in it leaves the arm to the driver's own deceleration, no fault (no category
      // 0 stop); the brakes engage once the arm is at rest.
      {"planned end, then silence", ends_then_silent, 0, 2},
      // A fault latched before it stays the arm's stop: the planned end does not replace it.
      {"five in a row, then a planned end", {true, false, false, false, false, false, true, true}, 6, 7},
  };
  drives_answer = true;  // the arm takes its drives' torque
  for (const auto& c : cases) {
    Build(7);  // a fresh machine per case
    board.faults = 0;
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    Cycle();  // a first state for helmsman to echo
    // Before a planned end the controller commands torques; from the end on every joint holds.
    if (c.planned_end != 0) {
      AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(5.0f); });
    } else {
      AllJoints([](JointCommand& j) { j.set_hold_position(true); });
    }
    LogCapture log;
    int fault_at = 0;
    for (std::size_t i = 0; i < c.fresh.size(); ++i) {
      if (c.planned_end == static_cast<int>(i) + 1) command.set_planned_end(true);
      if (c.fresh[i]) FreshCommand();
      Cycle();
      if (fault_at == 0 && state.driver().fault_code() != ArmDriverMsg::FAULT_NONE) fault_at = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(fault_at, c.fault_cycle) << c.name;
    if (c.fault_cycle == 0 && c.planned_end == 0) {
      EXPECT_EQ(log.text().find("Missed messages"), std::string::npos) << c.name;
    }
    const std::string said = "[COMM] The controller ends its control as planned";
    if (c.planned_end != 0 && c.fault_cycle != 0) {
      EXPECT_NE(pdo.safety_board().control_word(), SafetyBoardEthercatWrite::CONTROL_WORD_STOP_1) << c.name;
      EXPECT_EQ(log.text().find(said), std::string::npos) << c.name << "\n" << log.text();
    }
    if (c.planned_end != 0 && c.fault_cycle == 0) {
      EXPECT_EQ(board.faults, 0) << c.name;
      EXPECT_EQ(pdo.safety_board().control_word(), SafetyBoardEthercatWrite::CONTROL_WORD_STOP_1) << c.name;
      for (int j = 0; j < 7; ++j) {
        EXPECT_EQ(pdo.joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) << c.name << " joint " << j;
        EXPECT_EQ(pdo.joint(j).gain_fr(), 0.0f) << c.name << " joint " << j << " holds";
        EXPECT_NE(pdo.joint(j).torque_desired(), 5.0f) << c.name << " joint " << j << " holds";
      }
      const std::size_t at = log.text().find(said);
      EXPECT_NE(at, std::string::npos) << log.text();
      EXPECT_EQ(log.text().find(said, at + 1), std::string::npos) << "said once:\n" << log.text();
      EXPECT_EQ(occurrences(log, "[COMM] Missed messages. 5/5 sequentially, 5/20 in window. The controller is lost in "
                                 "the planned end (7 cycles into it)"),
                1)
          << c.name << "\n"
          << log.text();
      EXPECT_TRUE(fsm->PlannedEndControllerLost()) << c.name;
    }
    if (c.fault_cycle != 0) {
      EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_MISSED_COMMANDS) << c.name;
      EXPECT_EQ(board.faults, 1) << c.name;
    }
    if (c.fault_cycle == 6) {
      EXPECT_NE(log.text().find("[COMM] Missed messages. 5/5 sequentially, 5/20 in window."), std::string::npos)
          << log.text();
    }
    if (c.fault_cycle == 98) {
      EXPECT_NE(log.text().find("Missed messages. 1/5 sequentially, 20/20 in window."), std::string::npos) << log.text();
    }
  }
}

// ---------------------------------------------------------------- the planned end

// How the arm moves in the planned end's cycle n (from 1), per joint: link and motor speed.
struct PlannedEndSpeed {
  float link = 0.0f, motor = 0.0f;
};
using SpeedProfile = PlannedEndSpeed (*)(int n, int joint);

// The planned end as a category 1 stop, on a board that stops the arm as the safety
// board does (category 0 once a fault reaches it, category 1 once the driver asks for it).
// Rest is every joint's link and motor below the standstill speed for 20 cycles in a row,
// counted from the planned end's first cycle: no single reading closes the brakes.
TEST_F(ArmFsm, PlannedEndEngagesTheBrakesOnceTheArmIsAtRestAndByTheStopsTimeAtTheLatest) {
  struct Case {
    const char* name;
    SpeedProfile speed;
    int brakes_at;            // the planned end's cycle whose brakes engage (the first, counted from 1)
    int commands_until = 0;   // the last cycle with a new command, 0 every cycle
    bool fault = false;       // a fault latched before the planned end
  };
  const Case cases[] = {
      {"moving on at 1 rad/s", [](int, int j) { return j % 2 ? PlannedEndSpeed{-1.0f, -1.0f} : PlannedEndSpeed{1.0f, 1.0f}; },
       705},
      // Linearly from 1 rad/s to rest over 300 cycles: 0.0333 rad/s in cycle 291 is the first
      // below 0.035, the 20th still cycle in a row is 310.
      {"slowing to rest over 300 cycles",
       [](int n, int j) {
         const float v = std::max(0.0f, 1.0f - static_cast<float>(n - 1) / 300.0f);
         return j % 2 ? PlannedEndSpeed{-v, -v} : PlannedEndSpeed{v, v};
       },
       310},
      {"at rest", [](int, int) { return PlannedEndSpeed{}; }, 20},
      // One reading of 0 on every joint (a dip of the readings, or all joints passing zero
      // at once) on an arm at 0.5 rad/s is no rest.
      {"one quiet reading at 0.5 rad/s",
       [](int n, int j) {
         const float v = n == 100 ? 0.0f : 0.5f;
         return j % 2 ? PlannedEndSpeed{-v, v} : PlannedEndSpeed{v, -v};
       },
       705},
      // 19 still cycles, one moving, then still: the count starts again.
      {"still but for one moving reading in cycle 20",
       [](int n, int j) { return n == 20 && j == 4 ? PlannedEndSpeed{0.0f, 0.5f} : PlannedEndSpeed{}; }, 40},
      // Rest is strictly below the standstill speed, as for the deceleration control.
      {"at the standstill speed",
       [](int, int j) { return j == 2 ? PlannedEndSpeed{ArmDriverFSM::kStillVelocity, 0.0f} : PlannedEndSpeed{}; }, 705},
      {"just below the standstill speed",
       [](int, int) {
         const float v = std::nextafter(ArmDriverFSM::kStillVelocity, 0.0f);
         return PlannedEndSpeed{-v, v};
       },
       20},
      {"at rest but A7", [](int, int j) { return j == 6 ? PlannedEndSpeed{0.5f, 0.5f} : PlannedEndSpeed{}; }, 705},
      {"links at rest, motors turning back", [](int, int) { return PlannedEndSpeed{0.0f, -0.2f}; }, 705},
      {"motors at rest, links moving", [](int, int) { return PlannedEndSpeed{0.3f, 0.0f}; }, 705},
      // The controller gone in the planned end: its last command stays for the watch's four
      // misses in a row, the fifth hands the arm to the driver's own deceleration; the
      // bound holds.
      {"moving on, the commands stop", [](int, int) { return PlannedEndSpeed{1.0f, 1.0f}; }, 705, 100},
      {"a fault latched", [](int, int) { return PlannedEndSpeed{1.0f, 1.0f}; }, 1, 0, true},
  };
  const auto stop1 = static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_STOP_1);
  constexpr std::uint32_t kControllerBrightness = 65535;  // the stop's patterns stay at half of it
  for (const auto& c : cases) {
    Build(7);
    board.faults = 0;
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    Cycle();  // a first state for helmsman to echo
    if (c.fault) fsm->TriggerFault(ArmDriverMsg::FAULT_MISSED_COMMANDS);
    command.set_planned_end(true);
    // Measured torques: the driver's own deceleration takes none of them.
    for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_torque(0.5f * static_cast<float>(j) - 1.25f);
    const Eigen::VectorXd gravity = GravityAt(state);
    // The cycle from which the controller is lost (the watch's fifth miss in a row), 0 never.
    const int lost_at = c.commands_until == 0 ? 0 : c.commands_until + static_cast<int>(ArmDriverFSM::kConsecutiveLimit);
    LogCapture log;
    int braked_at = 0;
    float commanded = 0.0f;
    std::string line;  // the brakes' line as it is to read
    for (int n = 1; n <= 800; ++n) {
      if (board.faults > 0) {
        SetSystemState(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
      } else if (pdo.safety_board().control_word() == stop1) {
        SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
      }
      float fastest = 0.0f;
      for (int j = 0; j < 7; ++j) {
        const PlannedEndSpeed v = c.speed(n, j);
        state.mutable_joint(j)->set_link_velocity(v.link);
        state.mutable_joint(j)->set_motor_velocity(v.motor);
        for (const float x : {v.link, v.motor}) fastest = std::max(fastest, std::isnan(x) ? INFINITY : std::fabs(x));
      }
      // The controller's torques change every cycle, so following them shows; its LED
      // brightness is beyond any the stop's pattern shows.
      if (c.commands_until == 0 || n <= c.commands_until) {
        commanded = 5.0f + 0.001f * static_cast<float>(n);
        for (auto& jc : *command.mutable_joint()) {
          jc.mutable_open_loop_torque_control()->set_torque_desired(commanded);
          jc.set_brightness_desired(kControllerBrightness);
        }
        FreshCommand();
      }
      Cycle();
      // The LED shows the stop throughout, not the controller's brightness.
      for (int j = 0; j < 7; ++j)
        ASSERT_NE(pdo.joint(j).brightness_desired(), kControllerBrightness) << c.name << " cycle " << n << " joint " << j;
      bool engaged = true;
      for (int j = 0; j < 7; ++j)
        engaged = engaged && pdo.joint(j).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE;
      if (engaged && braked_at == 0) {
        braked_at = n;
        char text[160];
        std::snprintf(text, sizeof text,
                      "[%llu] [COMM] brakes engaged %d cycles into the planned end, largest joint speed %.4f rad/s",
                      static_cast<unsigned long long>(state.servo_cycle()), n, static_cast<double>(fastest));
        line = text;
        if (!c.fault) {
          EXPECT_EQ(pdo.safety_board().control_word(), stop1) << c.name << ": the board is asked for its stop";
          EXPECT_EQ(pdo.braking_board().control_word(), msg::BrakingBoardEthercatWrite::CONTROL_WORD_DISCHARGE) << c.name;
        }
      }
      if (braked_at == 0 && (lost_at == 0 || n < lost_at)) {
        // Before the brakes: the arm follows the controller, the board is not asked to stop.
        ASSERT_NE(pdo.safety_board().control_word(), stop1) << c.name << " cycle " << n;
        for (int j = 0; j < 7; ++j) {
          ASSERT_NE(pdo.joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) << c.name << " cycle " << n;
          ASSERT_FLOAT_EQ(pdo.joint(j).torque_desired(), commanded) << c.name << " cycle " << n << " joint " << j;
          ASSERT_FLOAT_EQ(pdo.joint(j).gain_fr(), 100.0f) << c.name << " cycle " << n << " joint " << j;
        }
      } else if (braked_at == 0) {
        // The controller lost: the driver's own deceleration, its damping rising from the
        // first cycle, nothing of the controller's torque.
        ASSERT_NE(pdo.safety_board().control_word(), stop1) << c.name << " cycle " << n;
        for (int j = 0; j < 7; ++j) {
          ASSERT_NE(pdo.joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) << c.name << " cycle " << n;
          ASSERT_FLOAT_EQ(pdo.joint(j).torque_desired(), 0.0f) << c.name << " cycle " << n << " joint " << j;
          ASSERT_FLOAT_EQ(pdo.joint(j).gain_fr(), 0.0f) << c.name << " cycle " << n << " joint " << j;
          if (n > lost_at) {
            ASSERT_GT(pdo.joint(j).gain_kd(), 0.0f) << c.name << " cycle " << n << " joint " << j;
          }
          // Its feed-forward reaches the model's gravity torque within 0.1 s, not the
          // measured torque (which has a share of the damping).
          if (n >= lost_at + static_cast<int>(ArmDriverFSM::kHandOverCycles)) {
            ASSERT_NEAR(pdo.joint(j).feedforward_torque(), gravity[j], 1e-4) << c.name << " cycle " << n << " joint " << j;
          }
        }
      } else if (!c.fault) {
        // From the brakes on every joint holds, whatever the controller commands.
        for (int j = 0; j < 7; ++j) {
          ASSERT_EQ(pdo.joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) << c.name << " cycle " << n;
          ASSERT_FLOAT_EQ(pdo.joint(j).gain_fr(), 0.0f) << c.name << " cycle " << n << " joint " << j << " holds";
          ASSERT_NE(pdo.joint(j).torque_desired(), commanded) << c.name << " cycle " << n << " joint " << j << " holds";
        }
      }
    }
    EXPECT_EQ(braked_at, c.brakes_at) << c.name;
    EXPECT_EQ(board.faults, c.fault ? 1 : 0) << c.name;
    EXPECT_EQ(occurrences(log, "[COMM] Missed messages"), lost_at != 0 ? 1 : 0) << c.name << "\n" << log.text();
    EXPECT_EQ(fsm->PlannedEndControllerLost(), lost_at != 0) << c.name;
    if (c.fault) {
      // The category 0 stop as without a planned end: zero current, nothing of a planned end.
      EXPECT_EQ(state.safety_board().system_state(), SafetyBoardEthercatRead::STATE_CAT_0_STOP) << c.name;
      for (int j = 0; j < 7; ++j) EXPECT_FLOAT_EQ(pdo.joint(j).torque_desired(), 0.0f) << c.name << " joint " << j;
      EXPECT_NE(pdo.safety_board().control_word(), stop1) << c.name;
      EXPECT_EQ(occurrences(log, "planned end"), 0) << c.name << "\n" << log.text();
      EXPECT_EQ(occurrences(log, "as planned"), 0) << c.name << "\n" << log.text();
    } else {
      EXPECT_EQ(occurrences(log, "[COMM] The controller ends its control as planned"), 1) << c.name << "\n" << log.text();
      EXPECT_EQ(occurrences(log, "brakes engaged"), 1) << c.name << "\n" << log.text();
      EXPECT_EQ(occurrences(log, line + "\n"), 1) << c.name << ": wanted " << line << "\n" << log.text();
    }
  }
}

// After the planned end's brakes, commands without the planned end (a controller that
// takes over, or a second one on the topic) are not followed: every joint holds with its
// brakes commanded engaged, also on a board that stays in an active state. The take-over is
// the board's brake release, as at start: from then on the commands are followed, and a
// later planned end is one of its own, counted from its own start.
TEST_F(ArmFsm, AfterThePlannedEndsBrakesCommandsAreFollowedOnlyAfterABrakeRelease) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  Cycle();
  AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(5.0f); });
  command.set_planned_end(true);
  LogCapture log;
  for (std::uint32_t i = 0; i < ArmDriverFSM::kStillCycles; ++i) {
    FreshCommand();
    Cycle();
  }
  ASSERT_TRUE(fsm->PlannedEndBrakesEngaged()) << "at rest: the brakes on the 20th still cycle";
  ASSERT_FLOAT_EQ(pdo.joint(0).gain_fr(), 0.0f) << "held";
  command.set_planned_end(false);
  for (int i = 0; i < 100; ++i) {
    FreshCommand();
    Cycle();
    ASSERT_EQ(pdo.safety_board().control_word(), SafetyBoardEthercatWrite::CONTROL_WORD_STOP_1) << "cycle " << i;
    for (int j = 0; j < 7; ++j) {
      ASSERT_EQ(pdo.joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) << "cycle " << i;
      ASSERT_NE(pdo.joint(j).torque_desired(), 5.0f) << "cycle " << i << " joint " << j << " holds";
      ASSERT_FLOAT_EQ(pdo.joint(j).gain_fr(), 0.0f) << "cycle " << i << " joint " << j << " holds";
    }
  }
  EXPECT_TRUE(fsm->InPlannedEnd());
  EXPECT_FALSE(fsm->IsFaultTriggered());
  // The take-over: the board's brake release, then active control again.
  SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  Cycle();
  EXPECT_FALSE(fsm->InPlannedEnd());
  EXPECT_FALSE(fsm->PlannedEndBrakesEngaged());
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  for (int i = 0; i < 3; ++i) {
    FreshCommand();
    Cycle();
  }
  for (int j = 0; j < 7; ++j) {
    EXPECT_FLOAT_EQ(pdo.joint(j).torque_desired(), 5.0f) << "joint " << j << " follows the commands again";
    EXPECT_FLOAT_EQ(pdo.joint(j).gain_fr(), 100.0f) << "joint " << j;
  }
  // A second planned end, the arm still in its first cycle, then moving: said again, its
  // rest counted afresh (nothing of the first one's), its brakes at its own 705th cycle.
  command.set_planned_end(true);
  int braked_at = 0;
  for (int n = 1; n <= 710 && braked_at == 0; ++n) {
    for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_link_velocity(n == 1 ? 0.0f : 1.0f);
    FreshCommand();
    Cycle();
    if (fsm->PlannedEndBrakesEngaged()) braked_at = n;
  }
  EXPECT_EQ(braked_at, 705);
  EXPECT_EQ(occurrences(log, "[COMM] The controller ends its control as planned"), 2) << log.text();
  EXPECT_EQ(occurrences(log, " [COMM] brakes engaged 20 cycles into the planned end, largest joint speed 0.0000 rad/s"), 1)
      << log.text();
  EXPECT_EQ(occurrences(log, " [COMM] brakes engaged 705 cycles into the planned end, largest joint speed 1.0000 rad/s"), 1)
      << log.text();
  EXPECT_EQ(occurrences(log, "Missed messages"), 0) << log.text();
}

// The planned end stays supervised to its brakes, whatever the controller does: it dies in
// it, its planned_end flaps (on sparse commands or every cycle), commands without it come
// (from another publisher) before or after the brakes, a fault is latched after them. In
// every cycle the test looks for a stale command followed (the last planned command's
// torque in a cycle without a new one), for a command without planned_end followed in the
// planned end, for the controller's torque once it is lost, and for the controller's
// torque on a joint whose brakes are commanded engaged.
TEST_F(ArmFsm, PlannedEndStaysSupervisedToItsBrakes) {
  enum Send { kNone, kPlain, kPlanned };
  struct Case {
    const char* name;
    int cycles;
    Send (*send)(int n);  // what the controller sends in cycle n (from 1)
    int rest_from;        // the cycle from which every joint is at rest, 0 never (1 rad/s before)
    bool board_stops;     // the board stops as the safety board does; else it stays in normal operation
    int fault_at;         // a fault latched in this cycle, 0 none
    int brakes_at;        // the cycle whose brakes engage
    bool lost;            // the controller is lost in the planned end
  };
  auto diesAfterOne = [](int n) { return n == 1 ? kPlanned : kNone; };
  // One without planned_end, then one with it, every 700 cycles.
  auto sparseFlaps = [](int n) { return n % 700 == 1 ? kPlain : n % 700 == 2 ? kPlanned : kNone; };
  auto everyCycleFlaps = [](int n) { return n % 2 == 0 ? kPlanned : kPlain; };
  auto plainAfter20 = [](int n) { return n <= 20 ? kPlanned : kPlain; };
  auto plainAfter2 = [](int n) { return n <= 2 ? kPlanned : kPlain; };
  const Case cases[] = {
      {"the controller dies at 1 rad/s", 800, diesAfterOne, 0, true, 0, 705, true},
      {"the controller dies, the arm at rest from cycle 100", 300, diesAfterOne, 100, true, 0, 119, true},
      // The planned end begins in cycle 2: its 705th cycle is 706.
      {"planned_end flaps on sparse commands", 7000, sparseFlaps, 0, false, 0, 706, true},
      {"planned_end flaps on sparse commands, the board stopping", 7000, sparseFlaps, 0, true, 0, 706, true},
      // Every other command is not the planned end's: a miss each, the window's 20th loses it.
      {"planned_end flaps every cycle", 1000, everyCycleFlaps, 0, false, 0, 706, true},
      // Only commands without planned_end from cycle 3 on: five misses in a row.
      {"commands without planned_end from cycle 3", 800, plainAfter2, 0, false, 0, 705, true},
      {"commands without planned_end from cycle 3, the board stopping", 800, plainAfter2, 0, true, 0, 705, true},
      {"commands without planned_end after the brakes", 300, plainAfter20, 1, false, 0, 20, false},
      {"a fault after the brakes", 300, plainAfter20, 1, false, 40, 20, false},
      {"a fault after the brakes, the board stopping", 300, plainAfter20, 1, true, 40, 20, false},
  };
  const auto stop1 = static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_STOP_1);
  for (const auto& c : cases) {
    Build(7);
    board.faults = 0;
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    // A measured torque on every joint, so that holding (its torque) and zero current differ.
    for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_torque(2.0f);
    Cycle();  // a first state for the controller to echo
    LogCapture log;
    float planned = NAN, plain = NAN;  // the torques of the last commands with and without planned_end
    int stale = 0, stale_in_row = 0, foreign = 0, against_brakes = 0, after_lost = 0, began_at = 0, braked_at = 0;
    for (int n = 1; n <= c.cycles; ++n) {
      if (c.board_stops) {
        if (board.faults > 0) {
          SetSystemState(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
        } else if (pdo.safety_board().control_word() == stop1) {
          SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
        }
      }
      const float v = c.rest_from != 0 && n >= c.rest_from ? 0.0f : 1.0f;
      for (int j = 0; j < 7; ++j) {
        state.mutable_joint(j)->set_link_velocity(j % 2 ? -v : v);
        state.mutable_joint(j)->set_motor_velocity(j % 2 ? -v : v);
      }
      const Send what = c.send(n);
      if (what != kNone) {
        const float sent = 5.0f + 0.001f * static_cast<float>(n);  // every command's torque its own
        (what == kPlanned ? planned : plain) = sent;
        for (auto& jc : *command.mutable_joint()) jc.mutable_open_loop_torque_control()->set_torque_desired(sent);
        command.set_planned_end(what == kPlanned);
        FreshCommand();
      }
      if (n == c.fault_at) fsm->TriggerFault(ArmDriverMsg::FAULT_UNKNOWN_JOINT_COMMAND);
      // The arm takes the driver's own deceleration's torque (the 2 Nm stand till then).
      drives_answer = fsm->PlannedEndControllerLost() && !fsm->PlannedEndBrakesEngaged();
      Cycle();
      if (began_at == 0 && fsm->InPlannedEnd()) began_at = n;
      if (braked_at == 0 && fsm->PlannedEndBrakesEngaged()) braked_at = n;
      bool old = false, other = false;
      for (int j = 0; j < 7; ++j) {
        const float out = pdo.joint(j).torque_desired();
        old = old || out == planned;
        other = other || out == plain;
        if ((out == planned || out == plain) &&
            pdo.joint(j).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE)
          ++against_brakes;
      }
      const bool stale_now = old && what != kPlanned && began_at != 0;
      stale += stale_now ? 1 : 0;
      stale_in_row = stale_now ? stale_in_row + 1 : 0;
      ASSERT_LT(stale_in_row, static_cast<int>(ArmDriverFSM::kConsecutiveLimit)) << c.name << " cycle " << n;
      if (other && what == kPlain && began_at != 0) ++foreign;
      if ((old || other) && fsm->PlannedEndControllerLost()) ++after_lost;
      if (braked_at != 0 && !c.board_stops && c.fault_at == 0) {
        ASSERT_EQ(pdo.safety_board().control_word(), stop1) << c.name << " cycle " << n;
      }
    }
    EXPECT_EQ(began_at, c.send(1) == kPlanned ? 1 : 2) << c.name;
    EXPECT_EQ(braked_at, c.brakes_at) << c.name;
    EXPECT_LE(stale, static_cast<int>(ArmDriverFSM::kWindowLimit)) << c.name << ": cycles of a stale command followed";
    EXPECT_EQ(foreign, 0) << c.name << ": cycles of a command without planned_end followed in the planned end";
    EXPECT_EQ(after_lost, 0) << c.name << ": cycles of the controller's torque once it was lost";
    EXPECT_EQ(against_brakes, 0) << c.name << ": joint cycles of the controller's torque against engaged brakes";
    EXPECT_EQ(fsm->PlannedEndControllerLost(), c.lost) << c.name;
    EXPECT_EQ(occurrences(log, "[COMM] Missed messages"), c.lost ? 1 : 0) << c.name << "\n" << log.text();
    EXPECT_EQ(board.faults, c.fault_at != 0 ? 1 : 0) << c.name << ": a lost controller in the planned end is no Cat.0";
    EXPECT_EQ(occurrences(log, "[COMM] The controller ends its control as planned"), 1) << c.name << "\n" << log.text();
    EXPECT_EQ(occurrences(log, "[COMM] brakes engaged"), 1) << c.name << "\n" << log.text();
    for (int j = 0; j < 7; ++j) {
      if (c.fault_at != 0 && c.board_stops) {
        // The category 0 stop: zero current, also after the planned end's brakes.
        EXPECT_FLOAT_EQ(pdo.joint(j).torque_desired(), 0.0f) << c.name << " joint " << j << ": zero current";
      } else if (c.rest_from != 0) {
        // Past the brakes' engage time: the torque off.
        EXPECT_FLOAT_EQ(pdo.joint(j).torque_desired(), 0.0f) << c.name << " joint " << j << ": zero current";
        EXPECT_TRUE(fsm->TorqueOff()) << c.name;
      }
    }
  }
}

// The planned end's brakes count as engaged from the cycle they engage: a brake release
// after it starts from the beginning, also on a board that goes to its brake release
// without having reported its stop.
TEST_F(ArmFsm, ABrakeReleaseAfterThePlannedEndsBrakesStartsFromTheBeginning) {
  SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_torque(0.0f);
  Cycle();
  Cycle();
  AdvanceMs(501);
  Cycle();
  for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_motor_position(-0.002f);
  Cycle();
  AdvanceMs(101);
  Cycle();
  for (std::uint32_t j = 0; j < 7; ++j) ASSERT_EQ(fsm->brake_release().state(j), BrakeReleaseFSM::FINISHED) << j;
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(5.0f); });
  FreshCommand();
  Cycle();
  command.set_planned_end(true);
  for (std::uint32_t i = 0; i < ArmDriverFSM::kStillCycles; ++i) {
    FreshCommand();
    Cycle();
  }
  ASSERT_TRUE(fsm->PlannedEndBrakesEngaged()) << "at rest: the brakes on the 20th still cycle";
  SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  Cycle();
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(pdo.joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_RESUME) << j;
    EXPECT_EQ(fsm->brake_release().state(static_cast<std::uint32_t>(j)), BrakeReleaseFSM::FIND_BRAKE_LIMIT) << j;
  }
}

// After the planned end's brakes nothing follows the commands, so their misses are no fault;
// the take-over after it (the brake release) starts the watch afresh: what was counted
// before does not carry over, and the controller taking over gets the takeover grace. The
// planned end itself is no takeover: a grace running when it begins ends there.
TEST_F(ArmFsm, TheTakeOverAfterAPlannedEndStartsTheMissedCommandWatchAfresh) {
  struct Case {
    const char* name;
    std::uint32_t grace;      // takeover grace (cycles), 0 none
    std::vector<bool> before; // per active cycle before the planned end: a new command?
    std::vector<bool> after;  // per cycle after it, commands without the planned end
  };
  std::vector<bool> nineteen;  // 19 misses among 76 checks: one short of the window's limit
  for (int i = 0; i < 19; ++i) nineteen.insert(nineteen.end(), {true, true, true, false});
  std::vector<bool> slowStart(25, false);  // a controller taking over: 25 cycles late
  slowStart.resize(70, true);
  const Case cases[] = {
      {"a window nearly full, then one miss", 0, nineteen, {true, true, true, false, true, true}},
      {"a takeover after the end", 60, std::vector<bool>(20, true), slowStart},
      {"an end within the grace, then a takeover", 60, std::vector<bool>(3, true), slowStart},
  };
  for (const auto& c : cases) {
    Build(7);
    if (c.grace != 0) fsm->SetTakeoverGrace(c.grace, 10);
    board.faults = 0;
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    Cycle();
    AllJoints([](JointCommand& j) { j.set_hold_position(true); });
    for (const bool fresh : c.before) {
      if (fresh) FreshCommand();
      Cycle();
    }
    ASSERT_FALSE(fsm->IsFaultTriggered()) << c.name;
    command.set_planned_end(true);
    for (std::uint32_t i = 0; i < ArmDriverFSM::kStillCycles; ++i) {
      FreshCommand();
      Cycle();
      EXPECT_FALSE(fsm->InTakeoverGrace()) << c.name << ": the planned end is no takeover";
    }
    ASSERT_TRUE(fsm->PlannedEndBrakesEngaged()) << c.name;
    command.set_planned_end(false);
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        // The take-over: the board's brake release, then active control again.
        SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
        Cycle();
        SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
      }
      for (std::size_t i = 0; i < c.after.size(); ++i) {
        if (c.after[i]) FreshCommand();
        Cycle();
      }
      EXPECT_EQ(fsm->InPlannedEnd(), round == 0) << c.name;
    }
    EXPECT_FALSE(fsm->IsFaultTriggered()) << c.name;
    EXPECT_EQ(board.faults, 0) << c.name;
  }
}

// The takeover grace: the controller's first cycles may miss; once it has kept
// up for the given cycles in a row (or the grace's length has passed) the rules
// stand; commands that begin again after cycles without a control mode get it again.
TEST_F(ArmFsm, TakeoverGraceForgivesTheFirstCyclesOnly) {
  struct Case {
    const char* name;
    std::vector<bool> fresh;  // per active cycle after the first command
    int fault_cycle;          // 1-based, 0 none
  };
  std::vector<bool> slowStart(15, false);  // 15 misses at takeover
  for (int i = 0; i < 10; ++i) slowStart.push_back(true);
  for (int i = 0; i < 5; ++i) slowStart.push_back(false);  // kept up 10: misses count again
  // A controller lost in the grace: its 20th cycle in a row without a new command.
  std::vector<bool> lostInGrace(3, true);
  lostInGrace.resize(3 + ArmDriverFSM::kGraceLostCycles, false);
  std::vector<bool> neverKeepsUp;
  for (int i = 0; i < 200; ++i) neverKeepsUp.push_back(i % 2 == 0);
  std::vector<bool> oneIn19;  // one new command every 19 cycles
  for (int i = 0; i < 200; ++i) oneIn19.push_back(i % 19 == 18);
  std::vector<bool> lateThenEvery;  // ten commands every other cycle, then every cycle
  for (int i = 0; i < 20; ++i) lateThenEvery.push_back(i % 2 == 1);
  lateThenEvery.resize(200, true);
  const Case cases[] = {
      {"slow start, then five in a row", slowStart, 30},
      {"lost in the grace", lostInGrace, 3 + 20},
      // From the first command on, the misses fill the window: its 20th miss is the end.
      {"never keeps up", neverKeepsUp, 40},
      {"one new command in 19", oneIn19, 21},
      {"late commands at first, then every cycle", lateThenEvery, 0},
  };
  for (const auto& c : cases) {
    Build(7);
    fsm->SetTakeoverGrace(60, 10);
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    Cycle();
    AllJoints([](JointCommand& j) { j.set_hold_position(true); });
    FreshCommand();
    Cycle();  // commands begin
    EXPECT_TRUE(fsm->InTakeoverGrace()) << c.name;
    int fault_at = 0;
    for (std::size_t i = 0; i < c.fresh.size(); ++i) {
      if (c.fresh[i]) FreshCommand();
      Cycle();
      if (fault_at == 0 && state.driver().fault_code() != ArmDriverMsg::FAULT_NONE) fault_at = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(fault_at, c.fault_cycle) << c.name;
  }
  // Commands stop having a control mode (no controller), then begin again: a new grace.
  Build(7);
  fsm->SetTakeoverGrace(60, 10);
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  Cycle();
  AllJoints([](JointCommand& j) { j.set_hold_position(true); });
  for (int i = 0; i < 20; ++i) {
    FreshCommand();
    Cycle();
  }
  EXPECT_FALSE(fsm->InTakeoverGrace());
  AllJoints([](JointCommand& j) { j.clear_ControlMode(); });
  FreshCommand();
  Cycle();
  AllJoints([](JointCommand& j) { j.set_hold_position(true); });
  FreshCommand();
  Cycle();
  EXPECT_TRUE(fsm->InTakeoverGrace());
  for (int i = 0; i < 19; ++i) Cycle();  // 19 misses forgiven
  EXPECT_FALSE(fsm->IsFaultTriggered());
  Cycle();  // the 20th in a row: lost
  EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_MISSED_COMMANDS);
}

// A step that is no number (a hold term computed from a reading that is none) is no step.
TEST_F(ArmFsm, SaturateGivesNoStepThatIsNoNumber) {
  EXPECT_EQ(ArmDriverFSM::Saturate(NAN, 0.5f), 0.0f);
  EXPECT_EQ(ArmDriverFSM::Saturate(-INFINITY, 0.5f), -0.5f);
  EXPECT_EQ(ArmDriverFSM::Saturate(0.25f, 0.5f), 0.25f);
}

TEST_F(ArmFsm, CommandsWithoutControlModeNeverFault) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  for (int i = 0; i < 300; ++i) Cycle();
  EXPECT_FALSE(fsm->IsFaultTriggered());
  EXPECT_FALSE(state.has_driver());
}

// The own deceleration's torque stays a number: a last output that was none starts it from
// 0, positions that are none keep its targets.
TEST_F(ArmFsm, TheOwnDecelerationsTorqueStaysANumber) {
  for (const bool nan_output : {true, false}) {
    SCOPED_TRACE(nan_output ? "a last output that is no number" : "a link position that is no number");
    Build(7);
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_link_velocity(0.5f);
    Cycle();
    AllJoints([](JointCommand& j) { j.mutable_deceleration_control()->set_feedforward_torque(3.0f); });
    command.set_planned_end(true);
    const int lost = 50 + static_cast<int>(ArmDriverFSM::kConsecutiveLimit);
    std::vector<float> before(7, 0.0f);
    for (int n = 1; n <= 300; ++n) {
      if (n <= 50) FreshCommand();
      if (n == lost && nan_output) pdo.mutable_joint(3)->set_feedforward_torque(NAN);
      if (n == lost && !nan_output) state.mutable_joint(3)->set_link_position(NAN);
      Cycle();
      if (n < lost) continue;
      for (int j = 0; j < 7; ++j) {
        const float now = pdo.joint(j).torque_desired() + pdo.joint(j).feedforward_torque();
        ASSERT_TRUE(std::isfinite(now)) << "cycle " << n << " joint " << j;
        const float from = n == lost ? (nan_output && j == 3 ? 0.0f : 3.0f) : before[static_cast<std::size_t>(j)];
        ASSERT_LE(std::fabs(now - from), ArmDriverFSM::kHandOverStep) << "cycle " << n << " joint " << j;
        before[static_cast<std::size_t>(j)] = now;
      }
    }
  }
}

// ---------------------------------------------------------------- stops and the latch

// A controller that dies in a stop in which the arm follows it, on a board that stops the
// arm as the safety board does (category 0 on a fault, category 1 on its e-stop input or
// when the driver asks for it). Its last command may be output in no more than the watch's
// four cycles in a row (five in active control) and never under an engaged brake word; in
// active control the watch
// faults (category 0), in a category 1 stop the driver decelerates the arm on its own and
// its brakes engage at rest or at the stop's bound, with no fault.
TEST_F(ArmFsm, ADeadControllerIsFollowedInNoStopLongerThanTheWatchAllows) {
  struct Case {
    const char* name;
    int planned_from;  // the first cycle whose command carries planned_end, 0 none
    int estop_from;    // the first cycle of the board's category 1 stop on its e-stop input, 0 none
    int dies_after;    // the last cycle with a new command
    int rest_from;     // the cycle from which every joint is at rest, 0 never (1 rad/s before)
    int lost_at;       // the cycle the driver takes the arm over, 0 never
    int brakes_at;     // the first cycle with every joint's brakes commanded engaged
    bool fault;
  };
  // The board's category 1 stop from cycle 5 engages its brakes in its 705th cycle.
  const int cat1_bound = 5 + static_cast<int>(ArmDriverFSM::kCat1BrakeCycle) - 1;
  const Case cases[] = {
      {"active control", 0, 0, 10, 0, 0, 16, true},
      {"the board's Cat.1, the arm moving on", 0, 5, 10, 0, 15, cat1_bound, false},
      {"the board's Cat.1, the arm at rest from cycle 200", 0, 5, 10, 200, 15, 219, false},
      {"the board's Cat.1, the controller silent since before it", 0, 5, 3, 0, 8, cat1_bound, false},
      // Under the stop's engaged brakes the first missed command is the end of following.
      {"the board's Cat.1, the controller silent past its brakes", 0, 5, 800, 0, 801, cat1_bound, false},
      // The planned end from cycle 2 engages its brakes in its 705th cycle.
      {"the planned end", 2, 0, 10, 0, 15, 706, false},
      {"the planned end under the board's Cat.1", 2, 5, 10, 0, 15, 706, false},
      {"the planned end under the board's Cat.1, the arm at rest from cycle 200", 2, 5, 10, 200, 15, 219, false},
  };
  const auto stop1 = static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_STOP_1);
  drives_answer = true;  // the arm takes its drives' torque
  for (const auto& c : cases) {
    Build(7);
    board.faults = 0;
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    Cycle();  // a first state to answer
    LogCapture log;
    float sent = NAN;
    int stale = 0, stale_in_row = 0, longest = 0, against_brakes = 0, lost_at = 0, brakes_at = 0;
    for (int n = 1; n <= 1000; ++n) {
      if (board.faults > 0) {
        SetSystemState(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
      } else if ((c.estop_from != 0 && n >= c.estop_from) || pdo.safety_board().control_word() == stop1) {
        SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
      }
      const float v = c.rest_from != 0 && n >= c.rest_from ? 0.0f : 1.0f;
      for (int j = 0; j < 7; ++j) {
        state.mutable_joint(j)->set_link_velocity(v);
        state.mutable_joint(j)->set_motor_velocity(v);
      }
      const bool fresh = n <= c.dies_after;
      if (fresh) {
        sent = 5.0f + 0.001f * static_cast<float>(n);  // every command's torque its own
        for (auto& jc : *command.mutable_joint()) jc.mutable_open_loop_torque_control()->set_torque_desired(sent);
        command.set_planned_end(c.planned_from != 0 && n >= c.planned_from);
        FreshCommand();
      }
      Cycle();
      bool followed = false, engaged = true;
      for (int j = 0; j < 7; ++j) {
        const bool braked = pdo.joint(j).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE;
        engaged = engaged && braked;
        followed = followed || pdo.joint(j).torque_desired() == sent;
        if (!fresh && braked && pdo.joint(j).torque_desired() == sent) ++against_brakes;
      }
      stale += followed && !fresh ? 1 : 0;
      stale_in_row = followed && !fresh ? stale_in_row + 1 : 0;
      longest = std::max(longest, stale_in_row);
      if (lost_at == 0 && (fsm->PlannedEndControllerLost() || fsm->Cat1ControllerLost())) lost_at = n;
      if (brakes_at == 0 && engaged) brakes_at = n;
    }
    // In active control the watch's fifth miss faults and is still followed; the board's
    // category 0 stop follows. In a stop the fifth already decelerates.
    const int most = static_cast<int>(ArmDriverFSM::kConsecutiveLimit) - (c.fault ? 0 : 1);
    EXPECT_LE(longest, most) << c.name << ": stale cycles in a row";
    EXPECT_LT(stale, static_cast<int>(ArmDriverFSM::kWindowLimit)) << c.name << ": stale cycles";
    EXPECT_EQ(against_brakes, 0) << c.name << ": joint cycles of a stale command under engaged brakes";
    EXPECT_EQ(lost_at, c.lost_at) << c.name << "\n" << log.text();
    EXPECT_EQ(brakes_at, c.brakes_at) << c.name;
    EXPECT_EQ(board.faults, c.fault ? 1 : 0) << c.name;
    EXPECT_EQ(occurrences(log, "[COMM] Missed messages"), 1) << c.name << "\n" << log.text();
  }
}

// A second category 1 stop judges its controller and its rest on its own readings: the
// watch goes on from active control but starts afresh from a brake release (misses counted
// before it do not count), and rest is 20 still readings of this stop. Active control
// after it follows the commands again.
TEST_F(ArmFsm, ACat1StopJudgesItsControllerAndItsRestAfresh) {
  struct Phase {
    std::uint32_t state;
    int cycles;
    float speed;
    int miss_every;  // a cycle without a new command every so many, 0 none, -1 all
    bool idle = false;  // commands without a control mode
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    int lost_at;    // 0 never
    int brakes_at;  // 0 never
  };
  constexpr auto kNormal = SafetyBoardEthercatRead::STATE_NORMAL;
  constexpr auto kCat1 = SafetyBoardEthercatRead::STATE_CAT_1_STOP;
  constexpr auto kRelease = SafetyBoardEthercatRead::STATE_RELEASE_BRAKE;
  const Case cases[] = {
      // 19 misses in the window before the brake release, one after it (the first command
      // after it is the one answering the brake release).
      {"19 misses before a brake release, one after it",
       {{kNormal, 76, 1.0f, 4}, {kCat1, 3, 1.0f, 0}, {kRelease, 2, 1.0f, 0}, {kCat1, 2, 1.0f, -1}, {kCat1, 20, 1.0f, 0}},
       0, 0},
      {"19 misses in active control, one in the stop after it",
       {{kNormal, 76, 1.0f, 4}, {kCat1, 1, 1.0f, -1}, {kCat1, 20, 1.0f, 0}}, 77, 0},
      // Commands without a control mode follow nothing: the misses before them are done with.
      {"19 misses in active control, idle commands in the stop, then one miss",
       {{kNormal, 76, 1.0f, 4}, {kCat1, 5, 1.0f, 0, true}, {kCat1, 2, 1.0f, 0}, {kCat1, 1, 1.0f, -1}},
       0, 0},
      // At rest through a first stop, moving between the two, at rest in the second, whose
      // controller dies in its first cycle: lost in its fifth, at rest in its twentieth, its
      // brakes once the hand-over from the controller's 1 Nm is within 1 Nm of the gravity
      // torque.
      {"a second stop at rest",
       {{kNormal, 5, 0.0f, 0}, {kCat1, 15, 0.0f, 0}, {kNormal, 10, 1.0f, 0}, {kCat1, 130, 0.0f, -1}}, 35, 117},
  };
  drives_answer = true;  // the arm takes its drives' torque
  for (const auto& c : cases) {
    Build(7);
    SetSystemState(kNormal);
    Cycle();
    AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(1.0f); });
    int n = 0, lost_at = 0, brakes_at = 0;
    bool idle = false;
    for (const Phase& p : c.phases) {
      if (p.idle != idle) {
        if (p.idle)
          AllJoints([](JointCommand& j) { j.clear_ControlMode(); });
        else
          AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(1.0f); });
        idle = p.idle;
      }
      for (int i = 1; i <= p.cycles; ++i) {
        ++n;
        SetSystemState(p.state);
        for (int j = 0; j < 7; ++j) {
          state.mutable_joint(j)->set_link_velocity(p.speed);
          state.mutable_joint(j)->set_motor_velocity(p.speed);
        }
        if (p.miss_every == 0 || (p.miss_every > 0 && i % p.miss_every != 0)) FreshCommand();
        Cycle();
        if (lost_at == 0 && fsm->Cat1ControllerLost()) lost_at = n;
        if (brakes_at == 0 && fsm->Cat1Held()) brakes_at = n;
      }
    }
    EXPECT_EQ(lost_at, c.lost_at) << c.name;
    EXPECT_EQ(brakes_at, c.brakes_at) << c.name;
    EXPECT_FALSE(fsm->IsFaultTriggered()) << c.name;
    SetSystemState(kNormal);
    // (A brake release writes its own modes into the command in force.)
    AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(2.0f); });
    FreshCommand();
    Cycle();
    for (int j = 0; j < 7; ++j) EXPECT_FLOAT_EQ(pdo.joint(j).torque_desired(), 2.0f) << c.name << " joint " << j << " follows";
  }
}

// A stop whose controller is lost closes its brakes on an arm at rest once each joint's
// measured torque is within 1 Nm of the torque the driver outputs for it (its own
// deceleration's feed-forward and hold, its damping on the joint's speed): the arm is held
// by that torque. While a joint's torque sensor reads more or less (the arm still taking
// load) the brakes stay open, to the stop's bound at the latest; so they do for a torque
// reading that is no number and for a joint without a write entry. The arm moves at
// 0.5 rad/s to cycle 150, then at the row's speed; the controller's last command held it at
// the model's gravity torque.
TEST_F(ArmFsm, ALostControllersBrakesCloseOnceTheArmTakesTheDriversTorque) {
  struct Case {
    const char* name;
    bool planned;        // the controller's planned end (else the board's Cat.1)
    float off;           // Nm A2's torque sensor reads beyond its drive's torque
    float speed;         // rad/s of every joint from cycle 150
    int brakes_at;       // the first cycle with every joint's brake commanded engaged
    int entries = 7;     // the output image's write entries
    bool fault = false;  // a fault triggered (a reading that is no number is one)
  };
  const Case cases[] = {
      {"the board's Cat.1, the arm taking the torque", false, 0.0f, 0.0f, 169},
      {"the board's Cat.1, A2 reading 0.9 Nm more", false, 0.9f, 0.0f, 169},
      {"the board's Cat.1, A2 reading 1.1 Nm more", false, 1.1f, 0.0f, 705},
      {"the board's Cat.1, A2 reading 1.1 Nm less", false, -1.1f, 0.0f, 705},
      {"the board's Cat.1, A2's torque reading no number", false, NAN, 0.0f, 705, 7, true},
      // A7 has no write entry: no torque of the driver's holds it.
      {"the board's Cat.1, the output image one entry short", false, 0.0f, 0.0f, 705, 6},
      // Below the standstill speed the damping's 80 Nm s/rad still make 1.6 Nm of the torque.
      {"the board's Cat.1, the arm creeping at 0.02 rad/s", false, 0.0f, 0.02f, 169},
      {"the planned end, the arm taking the torque", true, 0.0f, 0.0f, 169},
      // The planned end begins with the controller's last command, the cycle before n = 1:
      // its 705th cycle is n = 704.
      {"the planned end, A2 reading 1.1 Nm more", true, 1.1f, 0.0f, 704},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(7);
    while (pdo.joint_size() > c.entries) pdo.mutable_joint()->RemoveLast();
    for (auto& f : fakes) f->decel_damping = 80.0f;
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    const Eigen::VectorXd gravity = GravityAt(state);
    for (int j = 0; j < 7; ++j)
      command.mutable_joint(j)->mutable_open_loop_torque_control()->set_torque_desired(static_cast<float>(gravity[j]));
    command.set_planned_end(c.planned);
    FreshCommand();
    Cycle();  // the controller's last command
    if (!c.planned) SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
    int brakes_at = 0;
    for (int n = 1; n <= 720 && brakes_at == 0; ++n) {
      const float v = n < 150 ? 0.5f : c.speed;
      for (int j = 0; j < 7; ++j) {
        state.mutable_joint(j)->set_link_velocity(v);
        state.mutable_joint(j)->set_motor_velocity(v);
      }
      TorqueAnswersOutput();
      state.mutable_joint(1)->set_torque(state.joint(1).torque() + c.off);
      Cycle();
      bool engaged = true;
      for (int j = 0; j < pdo.joint_size(); ++j)
        engaged = engaged && pdo.joint(j).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE;
      if (engaged) brakes_at = n;
    }
    EXPECT_TRUE(c.planned ? fsm->PlannedEndControllerLost() : fsm->Cat1ControllerLost());
    EXPECT_EQ(brakes_at, c.brakes_at);
    EXPECT_EQ(fsm->IsFaultTriggered(), c.fault);
  }
}

// The hand-over to the driver's own deceleration has no torque step: each joint's torque
// (desired plus feed-forward) moves from what was last commanded to the model's gravity
// torque in equal steps of no more than 0.5 Nm, within 0.1 s for a gap up to 50 Nm and at
// that rate beyond, with no share of the friction the joint estimates; the stop's bound
// stays. A second stop after a brake release hands over as the first.
TEST_F(ArmFsm, TheHandOverToTheOwnDecelerationStepsNoTorque) {
  struct Case {
    const char* name;
    bool board_stop;  // the board's category 1 stop, else the planned end
    void (*command)(JointCommand&);
    float commanded;  // the torque the command makes the joint's output
  };
  auto decelerating = [](JointCommand& j) { j.mutable_deceleration_control()->set_feedforward_torque(3.0f); };
  auto openLoop = [](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(3.0f); };
  auto farFromGravity = [](JointCommand& j) {
    j.mutable_close_loop_torque_control()->set_torque_desired(40.0f);
    j.mutable_close_loop_torque_control()->set_feedforward_torque(20.0f);
  };
  const Case cases[] = {
      {"the planned end, decelerating with a feed-forward of 3 Nm", false, decelerating, 3.0f},
      {"the board's Cat.1, decelerating with a feed-forward of 3 Nm", true, decelerating, 3.0f},
      {"the planned end, open-loop torque of 3 Nm", false, openLoop, 3.0f},
      {"the planned end, 60 Nm commanded", false, farFromGravity, 60.0f},
  };
  constexpr int kDies = 200;  // the last cycle with a new command
  const int lost = kDies + static_cast<int>(ArmDriverFSM::kConsecutiveLimit);
  for (const auto& c : cases) {
    Build(7);
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    for (int j = 0; j < 7; ++j) {
      state.mutable_joint(j)->set_torque(1.0f);  // measured: 1 Nm
      state.mutable_joint(j)->set_link_position(0.2f * static_cast<float>(j) - 0.5f);
      state.mutable_joint(j)->set_link_velocity(0.5f);
      state.mutable_joint(j)->set_motor_velocity(0.5f);
      state.mutable_joint(j)->set_estimated_friction(0.8f);
    }
    const Eigen::VectorXd gravity = GravityAt(state);
    Cycle();
    for (int stop = 1; stop <= 2; ++stop) {
      SCOPED_TRACE(stop == 1 ? "the first stop" : "the second stop, after a brake release");
      if (stop == 2) {
        SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
        for (int i = 0; i < 2; ++i) {
          FreshCommand();
          Cycle();
        }
        SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
        command.set_planned_end(false);
        for (int i = 0; i < 20; ++i) {
          FreshCommand();
          Cycle();
        }
      }
      AllJoints(c.command);
      command.set_planned_end(!c.board_stop);
      if (c.board_stop) SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
      std::vector<float> before(7, 0.0f);
      float largest = 0.0f;
      int braked_at = 0;
      for (int n = 1; n <= 800; ++n) {
        if (n <= kDies) FreshCommand();
        Cycle();
        for (int j = 0; j < 7; ++j) {
          const float now = pdo.joint(j).torque_desired() + pdo.joint(j).feedforward_torque();
          if (n == kDies) {
            ASSERT_NEAR(now, c.commanded, 1e-4) << c.name << " joint " << j;
          }
          if (n > kDies && !fsm->PlannedEndBrakesEngaged() && !fsm->Cat1Held())
            largest = std::max(largest, std::fabs(now - before[static_cast<std::size_t>(j)]));
          before[static_cast<std::size_t>(j)] = now;
          const float gap = std::fabs(c.commanded - static_cast<float>(gravity[j]));
          // Its k-th step: k equal steps from the torque commanded.
          const int k = n - lost + 1;
          if (k >= 1 && k <= static_cast<int>(ArmDriverFSM::kHandOverCycles)) {
            const float step =
                std::min(gap / static_cast<float>(ArmDriverFSM::kHandOverCycles), ArmDriverFSM::kHandOverStep);
            const float expected =
                c.commanded + std::copysign(step * static_cast<float>(k), static_cast<float>(gravity[j]) - c.commanded);
            ASSERT_NEAR(now, expected, 1e-3) << c.name << " joint " << j << " step " << k;
          }
          // The cycle of the ramp's last step; its first is the cycle the controller is lost in.
          const int reached = lost - 1 + std::max(static_cast<int>(ArmDriverFSM::kHandOverCycles),
                                                  static_cast<int>(std::ceil(gap / ArmDriverFSM::kHandOverStep)));
          if (n == reached) {
            ASSERT_NEAR(now, gravity[j], 1e-3) << c.name << " joint " << j;
          }
        }
        const bool braked = c.board_stop ? fsm->Cat1Held() : fsm->PlannedEndBrakesEngaged();
        if (braked_at == 0 && braked) braked_at = n;
      }
      EXPECT_LE(largest, ArmDriverFSM::kHandOverStep + 1e-4f) << c.name;
      EXPECT_EQ(braked_at, static_cast<int>(ArmDriverFSM::kCat1BrakeCycle)) << c.name;
    }
  }
}


// A category 1 stop engages its brakes once the arm is at rest (every joint below
// 0.035 rad/s for 20 cycles), its controller followed or none, and in its 705th cycle at
// the latest.
TEST_F(ArmFsm, Cat1StopEngagesBrakesAtRestOrFromCycle705) {
  struct Case {
    const char* name;
    float speed;      // rad/s of every joint
    bool controller;  // a live controller's open-loop commands
    int engaged_at;
  };
  const Case cases[] = {
      {"at rest, no controller", 0.0f, false, 20},
      {"at rest, its controller followed", 0.0f, true, 20},
      {"just below the standstill speed", 0.0349f, true, 20},
      {"at the standstill speed", 0.035f, true, 705},
      {"moving", 1.0f, true, 705},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(7);
    if (c.controller) AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(3.0f); });
    for (int j = 0; j < 7; ++j) {
      state.mutable_joint(j)->set_link_velocity(c.speed);
      state.mutable_joint(j)->set_motor_velocity(c.speed);
    }
    SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
    int engaged_at = 0;
    for (int n = 1; n <= 720; ++n) {
      FreshCommand();
      Cycle();
      const bool engaged = pdo.joint(0).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE;
      if (engaged && engaged_at == 0) {
        engaged_at = n;
        EXPECT_EQ(pdo.braking_board().control_word(), msg::BrakingBoardEthercatWrite::CONTROL_WORD_DISCHARGE);
      }
      if (engaged_at != 0) ASSERT_TRUE(engaged) << "cycle " << n;
    }
    EXPECT_EQ(engaged_at, c.engaged_at);
    EXPECT_FALSE(fsm->IsFaultTriggered());
  }
}

// A Cat.1 stop's brakes are told with the cycle of the stop they come in, the largest joint
// speed and how far a joint went (either way) from where every joint first read below the
// rest speed in this stop (a sag after it came to rest shows), or that it never did; 100
// cycles after their command the torque goes off, told once. A stop after an earlier one
// (at rest, braked, then the board back to normal) tells its own.
TEST_F(ArmFsm, ACat1StopsBrakesTellTheirCycleSpeedAndDriftThenTheTorqueOff) {
  struct Phase {
    int until;    // the last cycle of the phase
    float speed;  // rad/s of every joint, link and motor
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;  // the last one lasts
    const char* brakes;         // the brakes' line after the servo cycle
    int braked_at;
    int joint = -1;         // the joint that follows the phases (-1: every one; the others at 0.03 rad/s)
    float creep = 0.001f;   // A1's link position's step per cycle, rad
    bool second = false;    // after an earlier stop, whose brakes stay in
    int told_at = 0;        // the cycle of the brakes' line (0: braked_at)
  };
  const Case cases[] = {
      {"slow from cycle 31, A1 creeping 1 mrad a cycle", {{30, 0.5f}, {0, 0.03f}},
       "[COMM] Cat.1 stop: the arm is at rest 50 cycles into the stop, its brakes engage, largest joint speed "
       "0.0300 rad/s, drift 0.0190 rad since it first read below the rest speed",
       50},
      {"slow, moving again, then at rest", {{10, 0.5f}, {15, 0.03f}, {25, 0.5f}, {0, 0.03f}},
       "[COMM] Cat.1 stop: the arm is at rest 45 cycles into the stop, its brakes engage, largest joint speed "
       "0.0300 rad/s, drift 0.0340 rad since it first read below the rest speed",
       45},
      {"slow, then sagging to the bound", {{5, 0.03f}, {0, 0.5f}},
       "[COMM] Cat.1 stop: its brakes engage at the stop's bound, 705 cycles into it, largest joint speed 0.5000 "
       "rad/s, drift 0.7040 rad since it first read below the rest speed",
       705},
      {"never slow", {{0, 1.0f}},
       "[COMM] Cat.1 stop: its brakes engage at the stop's bound, 705 cycles into it, largest joint speed 1.0000 "
       "rad/s, the arm never read below the rest speed",
       705},
      {"A4 slow only from cycle 31, A1 creeping back", {{30, 0.5f}, {0, 0.03f}},
       "[COMM] Cat.1 stop: the arm is at rest 50 cycles into the stop, its brakes engage, largest joint speed "
       "0.0300 rad/s, drift 0.0190 rad since it first read below the rest speed",
       50, 3, -0.001f},
      {"slow, then read fast in place", {{5, 0.03f}, {0, 0.5f}},
       "[COMM] Cat.1 stop: its brakes engage at the stop's bound, 705 cycles into it, largest joint speed 0.5000 "
       "rad/s, drift 0.0000 rad since it first read below the rest speed",
       705, -1, 0.0f},
      {"a second stop, slow, then sagging to the bound", {{5, 0.03f}, {0, 0.5f}},
       "[COMM] Cat.1 stop: its brakes engage at the stop's bound, 705 cycles into it, largest joint speed 0.5000 "
       "rad/s, drift 0.7040 rad since it first read below the rest speed",
       1, -1, 0.001f, true, 705},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(7);
    AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(3.0f); });
    if (c.second) {
      // The earlier stop: at rest 2 rad away, braked in its 20th cycle; then normal again.
      for (int j = 0; j < 7; ++j) {
        state.mutable_joint(j)->set_link_velocity(0.0f);
        state.mutable_joint(j)->set_motor_velocity(0.0f);
      }
      state.mutable_joint(0)->set_link_position(-2.0f);
      SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
      for (int n = 1; n <= 30; ++n) {
        FreshCommand();
        Cycle();
      }
      ASSERT_EQ(pdo.joint(0).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE);
      SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
      for (int n = 1; n <= 5; ++n) {
        FreshCommand();
        Cycle();
      }
    }
    SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
    LogCapture log;
    int braked_at = 0;
    std::string line;
    for (int n = 1; n <= 820; ++n) {
      float v = c.phases.back().speed;
      for (const Phase& p : c.phases)
        if (n <= p.until) {
          v = p.speed;
          break;
        }
      for (int j = 0; j < 7; ++j) {
        const float w = c.joint < 0 || c.joint == j ? v : 0.03f;
        state.mutable_joint(j)->set_link_velocity(w);
        state.mutable_joint(j)->set_motor_velocity(w);
      }
      state.mutable_joint(0)->set_link_position(c.creep * static_cast<float>(n));
      FreshCommand();
      Cycle();
      if (braked_at == 0 && pdo.joint(0).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) braked_at = n;
      if (n == (c.told_at != 0 ? c.told_at : c.braked_at))
        line = "[" + std::to_string(state.servo_cycle()) + "] " + c.brakes;
    }
    EXPECT_EQ(braked_at, c.braked_at);
    EXPECT_EQ(occurrences(log, "[COMM] Cat.1 stop: "), 1) << log.text();
    EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
    EXPECT_EQ(occurrences(log, "[COMM] Torque off: the brakes are in, 100 cycles after their command"), 1) << log.text();
    // A second stop tells its own brakes, measured from its own start: an arm never slow.
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    for (int n = 0; n < 5; ++n) {
      FreshCommand();
      Cycle();
    }
    SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
    for (int j = 0; j < 7; ++j) {
      state.mutable_joint(j)->set_link_velocity(1.0f);
      state.mutable_joint(j)->set_motor_velocity(1.0f);
    }
    for (int n = 1; n <= 710; ++n) {
      FreshCommand();
      Cycle();
    }
    EXPECT_EQ(occurrences(log, "[COMM] Cat.1 stop: "), 2) << log.text();
    EXPECT_EQ(occurrences(log, "[COMM] Cat.1 stop: its brakes engage at the stop's bound, 705 cycles into it, largest "
                               "joint speed 1.0000 rad/s, the arm never read below the rest speed"),
              std::string(c.name) == "never slow" ? 2 : 1)
        << log.text();
  }
}

// The e-stop release is a press (a rising confirm_estop_release) on a newer command that
// answers a state of the category 1 stop, counted only in its own cycle, with the robot's
// e-stop input clear and the stop complete (at rest, brakes engaged, torque off); it is
// written (32) as a pulse. A press made earlier (before the stop, before it was complete,
// while the input was set), or one on a command that is not newer, releases nothing.
TEST_F(ArmFsm, OnlyAFreshConfirmationOnceTheStopIsCompleteReleasesTheEstop) {
  // No new command, a newer one, one with the last servo_cycle, a newer one that answers
  // the state before the stop.
  enum Cmd { kSame, kFresh, kDuplicate, kLate, kFirst };
  struct Step {
    int cycles;
    bool stop;   // the board's category 1 stop, else normal operation
    bool input;  // the robot's e-stop input (bit 128) set
    Cmd cmd;
    bool confirm;  // confirm_estop_release of a new command
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> words;  // the cycles (from 1) after which the release word is on the bus
  };
  // The stop complete: every joint at rest, the brakes from the stop's bound on, the torque
  // off after their engage time.
  // The stop complete: at rest from its first cycle, the brakes in its 20th, the torque off
  // 100 cycles later; the release word on the bus for 5 cycles.
  const int c = 20 + 100 + 5;
  const auto pulse = [](int from) {
    std::vector<int> v;
    for (int i = 0; i < 5; ++i) v.push_back(from + i);
    return v;
  };
  const auto two = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"a press once the stop is complete", {{c, true, false, kFresh, false}, {10, true, false, kFresh, true}},
       pulse(c + 1)},
      {"held, released, pressed again",
       {{c, true, false, kFresh, false}, {10, true, false, kFresh, true}, {3, true, false, kFresh, false},
        {10, true, false, kFresh, true}},
       two(pulse(c + 1), pulse(c + 14))},
      {"a press before the stop is complete, held past it",
       {{c - 30, true, false, kFresh, false}, {60, true, false, kFresh, true}},
       {}},
      {"a press while the input is set, held until it clears",
       {{c, true, true, kFresh, false}, {5, true, true, kFresh, true}, {5, true, false, kFresh, true}},
       {}},
      {"a press while the input is set, pressed again once it is clear",
       {{c, true, true, kFresh, false}, {5, true, true, kFresh, true}, {2, true, false, kFresh, false},
        {10, true, false, kFresh, true}},
       pulse(c + 8)},
      {"a press while the input is set, no new command once it clears",
       {{c, true, true, kFresh, false}, {1, true, true, kFresh, true}, {5, true, false, kSame, false}},
       {}},
      {"a press on a command with the last servo_cycle",
       {{c, true, false, kFresh, false}, {10, true, false, kDuplicate, true}},
       {}},
      {"a press on a duplicate, then on a newer command",
       {{c, true, false, kFresh, false}, {1, true, false, kDuplicate, true}, {10, true, false, kFresh, true}},
       pulse(c + 2)},
      {"a press left on the last command before the stop",
       {{5, false, false, kFresh, false}, {1, false, false, kFresh, true}, {c + 10, true, false, kSame, false}},
       {}},
      {"a press on a late command that answers the state before the stop",
       {{5, false, false, kFresh, false}, {c, true, false, kSame, false}, {1, true, false, kLate, true}},
       {}},
      {"a press on a late command that answers the stop's first state",
       {{5, false, false, kFresh, false}, {c, true, false, kSame, false}, {1, true, false, kFirst, true},
        {5, true, false, kSame, false}},
       pulse(c + 6)},
  };
  const auto release = static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_ESTOP_RELEASE);
  for (const auto& cs : cases) {
    Build(7);
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    Cycle();  // a first state to answer
    std::vector<int> words;
    std::uint64_t stop_first = 0;
    int n = 0;
    for (const Step& st : cs.steps) {
      for (int i = 0; i < st.cycles; ++i) {
        ++n;
        SetSystemState(st.stop ? SafetyBoardEthercatRead::STATE_CAT_1_STOP : SafetyBoardEthercatRead::STATE_NORMAL);
        state.mutable_safety_board()->set_safety_input(st.input ? 128u : 0u);
        if (st.cmd != kSame) {
          command.set_confirm_estop_release(st.confirm);
          if (st.cmd == kFresh) FreshCommand();
          if (st.cmd == kLate) command.set_servo_cycle(stop_first - 1);
          if (st.cmd == kFirst) command.set_servo_cycle(stop_first);
        }
        Cycle();
        if (st.stop && stop_first == 0) stop_first = state.servo_cycle();
        if (pdo.safety_board().control_word() == release) words.push_back(n);
      }
    }
    EXPECT_EQ(words, cs.words) << cs.name;
  }
}

TEST_F(ArmFsm, Cat0StopOutputsZeroCurrentAndEngages) {
  AllJoints([](JointCommand& c) { c.mutable_current_control()->set_current_desired(3.0f); });
  SetSystemState(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
  Cycle();
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(pdo.joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE);
    EXPECT_FLOAT_EQ(pdo.joint(j).torque_desired(), 0.0f);
    EXPECT_FLOAT_EQ(pdo.joint(j).feedforward_torque(), 0.0f);
    EXPECT_FLOAT_EQ(pdo.joint(j).gain_kt() + pdo.joint(j).gain_ks() + pdo.joint(j).gain_kp() + pdo.joint(j).gain_kd() +
                        pdo.joint(j).gain_fr(),
                    0.0f);
    // The received command is left as it came (its control mode not switched on the cycle).
    ASSERT_TRUE(command.joint(j).has_current_control()) << j;
    EXPECT_FLOAT_EQ(command.joint(j).current_control().current_desired(), 3.0f) << j;
  }
}

TEST_F(ArmFsm, FirstFaultLatchesAndLaterOnesAreSilent) {
  LogCapture log;
  SetSystemState(SafetyBoardEthercatRead::STATE_SYNC);
  Cycle();
  EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_UNKNOWN_SAFETY_BOARD_STATE);
  SetSystemState(99);
  Cycle();
  EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_UNKNOWN_SAFETY_BOARD_STATE);
  // A joint past its limit (3 rad) afterwards, with its brake open, changes nothing.
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  state.mutable_joint(6)->set_link_position(3.06f);
  Cycle();
  Cycle();
  EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_UNKNOWN_SAFETY_BOARD_STATE);
  EXPECT_EQ(occurrences(log, "past its upper limit"), 0);
  EXPECT_EQ(occurrences(log, "[SYSTEM STATE] Unknown state"), 1);
  EXPECT_EQ(board.faults, 1);
}

// The fault's record in the arm state: the first fault, a later one, and a state that
// already carries a record, none allocating or freeing on the cycle.
TEST_F(ArmFsm, FaultsAllocateNothing) {
  for (const bool record_before : {false, true}) {
    SCOPED_TRACE(record_before);
    Build(7);
    if (record_before) state.mutable_driver();
    EXPECT_EQ(state.has_driver(), record_before);
    for (const auto fault : {ArmDriverMsg::FAULT_MISSED_COMMANDS, ArmDriverMsg::FAULT_UNKNOWN_JOINT_COMMAND}) {
      std::size_t allocations = 0;
      {
        qzv::test::AllocCounter counter;
        fsm->TriggerFault(fault);
        allocations = counter.count();
      }
      EXPECT_EQ(allocations, 0u) << fault;
      EXPECT_EQ(state.driver().fault_code(), fault);
    }
  }
}

// Every category 1 stop counts its own time from its own first cycle: one of 400 cycles
// left straight to normal operation gives the next its brakes in its own 705th.
TEST_F(ArmFsm, EveryCat1StopCountsItsOwnTime) {
  for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_link_velocity(1.0f);  // never at rest
  SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
  for (int n = 0; n < 400; ++n) Cycle();
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  Cycle();
  SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
  int engaged_in = 0;
  for (int n = 1; n <= 720 && engaged_in == 0; ++n) {
    Cycle();
    if (pdo.joint(3).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) engaged_in = n;
  }
  EXPECT_EQ(engaged_in, 705);
}

TEST_F(ArmFsm, Cat0EntryListsTheBoardsFaultCausesOnce) {
  auto* sb = state.mutable_safety_board();
  sb->set_system_fault(2048 | 4);
  sb->set_joint_velocity_limit(0b00000110);
  SetSystemState(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
  LogCapture log;
  Cycle();
  Cycle();
  EXPECT_EQ(occurrences(log, "[SYSTEM STATE] Cat.0 Stop"), 1);
  EXPECT_EQ(occurrences(log, "[FAULT CAUSE] SYSTEM_FAULT_MCU_COMM_CRC"), 1);
  EXPECT_EQ(occurrences(log, "[FAULT CAUSE] \n"), 1);  // bit 2048 has no name: an empty one is logged
  EXPECT_EQ(occurrences(log, "[FAULT CAUSE] Joints 00000110 [A7|A6|A5|A4|A3|A2|A1|--] violated velocity limit"), 1);
  // From now on every SDO pass reads the board's diagnostics.
  board.bcb = 5;
  fsm->RunTimeSdoTransaction();
  Cycle();
  EXPECT_EQ(occurrences(log, "[FAULT CAUSE] BCB safety processor fault [5]"), 1);
}

TEST_F(ArmFsm, JointStartupTimeoutIsReportedOnceWithoutFault) {
  state.mutable_joint(5)->set_status_word(JointEthercatRead::STATUS_FAULT);
  SetSystemState(SafetyBoardEthercatRead::STATE_STARTUP);
  testing::internal::CaptureStdout();
  Cycle();
  AdvanceMs(3001);
  Cycle();
  Cycle();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Joint startup timeout at 3001 ms"), std::string::npos) << out;
  EXPECT_NE(out.find("A6/7, status word = STATUS_FAULT"), std::string::npos) << out;
  EXPECT_EQ(out.find("Joint startup timeout"), out.rfind("Joint startup timeout"));
  EXPECT_EQ(fsm->startup().state(), StartupFSM::JOINT_STARTUP);
  EXPECT_FALSE(fsm->IsFaultTriggered());
}

TEST_F(ArmFsm, DecelerationRightAfterStartBlendsFromZero) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  state.mutable_joint(0)->set_motor_velocity(1.0f);
  command.mutable_joint(0)->mutable_deceleration_control()->set_feedforward_torque(2.0f);
  FreshCommand();
  Cycle();
  // First call: blend weight 1 on the (zero) start torque, no friction yet.
  EXPECT_FLOAT_EQ(pdo.joint(0).feedforward_torque(), 0.0f);
  FreshCommand();
  Cycle();
  EXPECT_NEAR(pdo.joint(0).feedforward_torque(), 2.0f * 0.01f, 1e-4f);
}

// ---------------------------------------------------------------- start-up and brake release

TEST_F(ArmFsm, StartupRunsToReadyOnConfirmation) {
  state.mutable_joint(2)->set_status_word(JointEthercatRead::STATUS_READY_TO_SWITCH_ON);
  SetSystemState(SafetyBoardEthercatRead::STATE_STARTUP);
  Cycle();
  EXPECT_EQ(pdo.joint(2).control_word(), JointEthercatWrite::CONTROL_WORD_SWITCH_ON);
  state.mutable_joint(2)->set_status_word(JointEthercatRead::STATUS_SWITCH_ON);
  Cycle();
  EXPECT_EQ(pdo.joint(2).control_word(), JointEthercatWrite::CONTROL_WORD_ENABLE_OP);
  state.mutable_joint(2)->set_status_word(JointEthercatRead::STATUS_NORMAL_OPERATION);
  Cycle();
  EXPECT_EQ(fsm->startup().state(), StartupFSM::LOAD_PARAMETERS);
  EXPECT_EQ(pdo.safety_board().control_word(), static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_LOAD_PARAMS));
  AdvanceMs(500);
  Cycle();
  EXPECT_EQ(fsm->startup().state(), StartupFSM::LOAD_PARAMETERS);  // exactly 500 ms still waits
  AdvanceMs(1);
  Cycle();
  EXPECT_EQ(fsm->startup().state(), StartupFSM::WAIT_FOR_CONFIRMATION);
  Cycle();
  command.set_confirm_estop_release(true);
  Cycle();
  EXPECT_EQ(fsm->startup().state(), StartupFSM::READY);
  EXPECT_EQ(pdo.safety_board().control_word(), static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_ENABLE));
  EXPECT_FALSE(fsm->IsFaultTriggered());
  // An unexpected status word raises the joint status fault.
  Build(2);
  state.mutable_joint(1)->set_status_word(JointEthercatRead::STATUS_SWITCH_ON_DISABLED);
  SetSystemState(SafetyBoardEthercatRead::STATE_STARTUP);
  Cycle();
  EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_UNKNOWN_JOINT_STATUS_WORD);
}

TEST_F(ArmFsm, BrakeReleaseFindsLimitMovesPastAndReleases) {
  SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  state.mutable_joint(0)->set_torque(0.0f);
  Cycle();  // INITIALIZE
  EXPECT_EQ(pdo.joint(0).control_word(), JointEthercatWrite::CONTROL_WORD_RESUME);
  EXPECT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::FIND_BRAKE_LIMIT);
  EXPECT_FLOAT_EQ(fsm->brake_release().data(0).direction, 1.0f);
  // The brake holds the motor: no limit by torque, so after more than 500 ms.
  Cycle();
  AdvanceMs(501);
  Cycle();
  ASSERT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::MOVE_TO_RELEASE_POS);
  // Moving back past the limit by 0.1584 / gear releases.
  state.mutable_joint(0)->set_motor_position(-0.1584f / 100.0f);
  Cycle();
  EXPECT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::MOVE_TO_RELEASE_POS);  // exactly there is not past
  state.mutable_joint(0)->set_motor_position(-0.002f);
  Cycle();
  ASSERT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::RELEASE);
  EXPECT_EQ(pdo.joint(0).control_word(), JointEthercatWrite::CONTROL_WORD_RELEASE_BRAKE);
  AdvanceMs(100);
  Cycle();
  EXPECT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::RELEASE);
  AdvanceMs(1);
  Cycle();
  EXPECT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::FINISHED);
  // A stop engages it again.
  SetSystemState(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
  Cycle();
  EXPECT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::INITIALIZE);
}

// In the brake release a joint past its limit (3 rad, by 0.06) is a fault from the cycle
// its brake is told to open on, not while the brake still holds it, and once it is open
// while the other joints' brakes are still being released.
TEST_F(ArmFsm, TheBrakeReleaseWatchesAJointsPositionFromTheCycleItsBrakeOpens) {
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "released, the others not yet" : "told to open");
    Build(7);
    SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
    state.mutable_joint(0)->set_torque(0.0f);
    state.mutable_joint(0)->set_link_position(3.06f);
    Cycle();
    Cycle();
    AdvanceMs(501);
    Cycle();
    ASSERT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::MOVE_TO_RELEASE_POS);
    EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_NONE) << "its brake still holds it";
    state.mutable_joint(0)->set_motor_position(-0.002f);
    if (released) {
      state.mutable_joint(0)->set_link_position(3.0f);
      Cycle();
      AdvanceMs(101);
      Cycle();
      ASSERT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::FINISHED);
      ASSERT_EQ(fsm->brake_release().state(1), BrakeReleaseFSM::MOVE_TO_RELEASE_POS);
      EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_NONE) << "at its limit";
      state.mutable_joint(0)->set_link_position(3.06f);
    }
    Cycle();
    EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_JOINT_POSITION_LIMIT);
  }
}

// A Cat.1 while the brake release is under way: a joint whose brake is released follows its
// controller's command in the stop; one still being released holds.
TEST_F(ArmFsm, ACat1DuringTheBrakeReleaseHoldsOnlyTheJointsNotYetReleased) {
  SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  Cycle();
  Cycle();
  AdvanceMs(501);
  Cycle();  // every joint moves to its release position; joint A1 gets there
  state.mutable_joint(0)->set_motor_position(-0.002f);
  Cycle();
  AdvanceMs(101);
  Cycle();
  ASSERT_EQ(fsm->brake_release().state(0), BrakeReleaseFSM::FINISHED);
  ASSERT_EQ(fsm->brake_release().state(1), BrakeReleaseFSM::MOVE_TO_RELEASE_POS);
  AllJoints([](JointCommand& c) { c.mutable_open_loop_torque_control()->set_torque_desired(3.0f); });
  FreshCommand();
  SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
  Cycle();
  EXPECT_FLOAT_EQ(pdo.joint(0).torque_desired(), 3.0f) << "released: its controller's";
  EXPECT_NE(pdo.joint(1).torque_desired(), 3.0f) << "still being released: it holds";
}

TEST_F(ArmFsm, BrakeReleaseFeedsGravityForward) {
  SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_link_position(0.3f * static_cast<float>(j));
  Cycle();
  Cycle();
  AdvanceMs(501);
  Cycle();  // every joint now moves to its release position
  Cycle();
  Eigen::VectorXd q(7), dq = Eigen::VectorXd::Zero(7);
  for (int j = 0; j < 7; ++j) q[j] = 0.3 * j;
  DynamicsEngine ref;
  ASSERT_TRUE(ref.Init(TestArmParams()));
  ASSERT_TRUE(ref.UpdateModel(q, dq));
  const Eigen::VectorXd g = ref.GravityTorque();
  for (int j = 0; j < 7; ++j) {
    const auto& d = fsm->brake_release().data(static_cast<std::uint32_t>(j));
    const float pd = fakes[static_cast<std::size_t>(j)]->kp * (d.target - 0.0f);
    EXPECT_NEAR(pdo.joint(j).torque_desired(), pd + static_cast<float>(g[j]), 1e-3) << j;
  }
}

// ---------------------------------------------------------------- monitors

// A temperature the SDO pass reads, and whether the cycle after it warns.
struct TemperatureStep {
  std::uint8_t temp;
  bool warns;
};
struct TemperatureCase {
  const char* name;
  std::uint8_t FakeJoint::*reading;                          // what the SDO pass reads
  std::uint32_t (msg::JointEthercatRead::*reported)() const;  // where the arm state shows it
  const char* warning;
  std::vector<TemperatureStep> steps;
};
void PrintTo(const TemperatureCase& c, std::ostream* os) { *os << c.name; }

class ArmFsmTemperature : public ArmFsm, public ::testing::WithParamInterface<TemperatureCase> {};

// The motor warns above 90 degC and again only after it has cooled below 80 degC; the MCU
// warns above 80 degC and again only after it has cooled to 74 degC or less.
TEST_P(ArmFsmTemperature, WarningsFollowTheirHysteresis) {
  const TemperatureCase& c = GetParam();
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  for (const auto& s : c.steps) {
    (*fakes[0]).*c.reading = s.temp;
    fsm->RunTimeSdoTransaction();
    testing::internal::CaptureStdout();
    Cycle();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(c.warning) != std::string::npos, s.warns) << int(s.temp) << out;
    EXPECT_EQ((state.joint(0).*c.reported)(), s.temp);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, ArmFsmTemperature,
    ::testing::Values(TemperatureCase{"Motor", &FakeJoint::motor_temp, &msg::JointEthercatRead::motor_temperature,
                                      "[A1/7] Motor heated: 91 degC",
                                      {{91, true}, {85, false}, {91, false}, {79, false}, {91, true}}},
                      TemperatureCase{"Mcu", &FakeJoint::mcu_temp, &msg::JointEthercatRead::mcu_temperature,
                                      "[A1/7] MCU heated:",
                                      {{80, false}, {81, true}, {90, false}, {77, false}, {81, false},
                                       {75, false}, {85, false}, {74, false}, {82, true}, {81, false}}}),
    [](const ::testing::TestParamInfo<TemperatureCase>& info) { return std::string(info.param.name); });

TEST_F(ArmFsm, CalibrationRequestNeedsTwoSdoPasses) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  command.mutable_joint(4)->set_sensor_info_request(true);
  Cycle();
  EXPECT_TRUE(fsm->calib_request_pending(4));
  fsm->RunTimeSdoTransaction();
  EXPECT_EQ(fakes[4]->calib_requests, 1);
  fsm->RunTimeSdoTransaction();  // not ready yet: asked again next pass
  fakes[4]->calib_ready = true;
  fakes[4]->calib_a = 1234;
  fakes[4]->calib_b = 4321;
  fsm->RunTimeSdoTransaction();
  EXPECT_FALSE(fsm->calib_read_pending(4));
  EXPECT_EQ(state.joint(4).torque_sensor_channel_a(), 0u);  // the cycle writes the arm state
  Cycle();
  EXPECT_EQ(state.joint(4).torque_sensor_channel_a(), 1234u);
  EXPECT_EQ(state.joint(4).torque_sensor_channel_b(), 4321u);
}

// A mode switch confirmed with the e-stop release keeps its word its thirteen cycles: the
// release word's pulse ends on its own word only.
TEST_F(ArmFsm, AModeSwitchInTheReleasesPulseKeepsItsWord) {
  Build(7);
  SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
  for (std::uint32_t i = 0; i < ArmDriverFSM::kCat1BrakeCycle + ArmDriverFSM::kBrakeEngageCycles + 5; ++i) {
    FreshCommand();
    Cycle();
  }
  command.set_confirm_estop_release(true);
  command.set_confirm_mode_switch(true);
  int with16 = 0;
  for (int i = 0; i < 40; ++i) {
    FreshCommand();
    Cycle();
    if (pdo.safety_board().control_word() == SafetyBoardEthercatWrite::CONTROL_WORD_MODE_SWITCH) ++with16;
  }
  EXPECT_EQ(with16, 13);
}

TEST_F(ArmFsm, ModeSwitchRequestLastsThirteenCycles) {
  SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
  command.set_confirm_mode_switch(true);
  int with16 = 0;
  for (int i = 0; i < 40; ++i) {
    Cycle();
    if (pdo.safety_board().control_word() == SafetyBoardEthercatWrite::CONTROL_WORD_MODE_SWITCH) ++with16;
  }
  EXPECT_EQ(with16, 13);
  EXPECT_EQ(pdo.safety_board().control_word(), 0u);
}

// A controller's deceleration command lost in a Cat.1 while its hold pushes against a
// sagging joint (0.05 rad/s for 100 cycles: 1 Nm): the driver's own deceleration takes the
// joint over from the torque last written, hold included, without a step.
TEST_F(ArmFsmDeceleration, TheOwnDecelerationTakesOverTheHoldWithoutAStep) {
  // From the controller's deceleration, whose hold goes on; and from a torque command that
  // followed a deceleration which held A1 by 1 Nm: that hold ended with it.
  for (const bool torque_after : {false, true}) {
    SCOPED_TRACE(torque_after ? "a torque command after a deceleration's hold" : "the controller's deceleration");
    Build(7);
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    AllJoints([](JointCommand& j) { j.mutable_deceleration_control()->set_feedforward_torque(0.0f); });
    for (int i = 0; i < 101; ++i) {
      FreshCommand();
      Cycle();
    }
    state.mutable_joint(0)->set_link_velocity(-0.05f);
    state.mutable_joint(0)->set_motor_velocity(-0.05f);
    if (torque_after) {
      for (int i = 0; i < 100; ++i) {
        FreshCommand();
        Cycle();
      }
      AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(2.0f); });
      for (int i = 0; i < 10; ++i) {
        FreshCommand();
        Cycle();
      }
    }
    SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
    float last = pdo.joint(0).torque_desired() + pdo.joint(0).feedforward_torque();
    float largest_step = 0.0f;
    for (int i = 0; i < 200; ++i) {
      if (i < 100) FreshCommand();
      Cycle();
      const float now = pdo.joint(0).torque_desired() + pdo.joint(0).feedforward_torque();
      largest_step = std::max(largest_step, std::fabs(now - last));
      last = now;
    }
    ASSERT_TRUE(fsm->Cat1ControllerLost());
    EXPECT_LE(largest_step, 0.5f);
  }
}

// The position watch by the board's state: on where the brakes are open, off in the
// start-up and the category 0 stop (brakes engaged) and in the recovery.
TEST_F(ArmFsm, APositionPastItsLimitFaultsInTheStatesWithOpenBrakes) {
  struct Case {
    std::uint32_t state;
    bool fault;
  };
  const Case cases[] = {
      {SafetyBoardEthercatRead::STATE_NORMAL, true},   {SafetyBoardEthercatRead::STATE_REDUCED, true},
      {SafetyBoardEthercatRead::STATE_CAT_2_STOP, true}, {SafetyBoardEthercatRead::STATE_CAT_1_STOP, true},
      {SafetyBoardEthercatRead::STATE_STARTUP, false},  {SafetyBoardEthercatRead::STATE_CAT_0_STOP, false},
      {SafetyBoardEthercatRead::STATE_RECOVERY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Build(7);
    SetSystemState(c.state);
    LogCapture log;
    state.mutable_joint(5)->set_link_position(3.06f);  // their limits -3 and 3 rad
    state.mutable_joint(6)->set_link_position(3.06f);
    Cycle();
    EXPECT_EQ(state.driver().fault_code(), c.fault ? ArmDriverMsg::FAULT_JOINT_POSITION_LIMIT : ArmDriverMsg::FAULT_NONE);
    EXPECT_EQ(occurrences(log, "past its upper limit"), c.fault ? 1 : 0) << "one fault, its first joint";
  }
}

// ---------------------------------------------------------------- every frame chosen

// In a board state the driver does not drive (its start-up, a state it does not know) every
// joint's frame is still chosen in the cycle: the hold while a stop's brakes engage (100
// cycles from their command), else zero current; never the last frame again. A state it
// does not know is a fault whose brakes engage.
TEST_F(ArmFsm, InAStateItDoesNotDriveEveryJointGetsZeroCurrentOrItsBrakesHold) {
  constexpr std::uint32_t kUnknown = 99;
  struct Case {
    const char* name;
    std::uint32_t then;  // the board's state after the stop (or after normal operation)
    int stop_cycles;     // cycles of a Cat.1 at rest before it (its brakes in its 20th), 0: none
    int hold_cycles;     // cycles of that state with the hold, then zero current
  };
  const Case cases[] = {
      {"start-up after a Cat.1's torque off", SafetyBoardEthercatRead::STATE_STARTUP, 150, 0},
      {"an unknown state after a Cat.1's torque off", kUnknown, 150, 0},
      {"start-up while a Cat.1's brakes engage", SafetyBoardEthercatRead::STATE_STARTUP, 50, 69},
      {"start-up right after normal operation", SafetyBoardEthercatRead::STATE_STARTUP, 0, 0},
      {"an unknown state right after normal operation", kUnknown, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(7);
    for (int j = 0; j < 7; ++j) state.mutable_joint(j)->set_torque(12.0f);
    AllJoints([](JointCommand& j) { j.mutable_open_loop_torque_control()->set_torque_desired(150.0f); });
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    for (int i = 0; i < 10; ++i) {
      FreshCommand();
      Cycle();
    }
    ASSERT_FLOAT_EQ(pdo.joint(0).torque_desired(), 150.0f);
    SetSystemState(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
    for (int i = 0; i < c.stop_cycles; ++i) {
      FreshCommand();
      Cycle();
    }
    SetSystemState(c.then);
    for (int k = 1; k <= 200; ++k) {
      FreshCommand();
      Cycle();
      const bool hold = k <= c.hold_cycles;
      for (int j = 0; j < 7; ++j) {
        const auto& w = pdo.joint(j);
        ASSERT_FLOAT_EQ(w.torque_desired(), hold ? 12.0f : 0.0f) << "cycle " << k << ", joint " << j;
        ASSERT_EQ(w.feedforward_torque(), 0.0f);
        ASSERT_EQ(w.gain_kt() + w.gain_ks() + w.gain_kp() + w.gain_kd() + w.gain_fr(), 0.0f);
        if (c.then == kUnknown) ASSERT_EQ(w.control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE);
      }
    }
  }
}

// Every torque the driver writes is within its joint's torque limit (180 Nm here): the
// desired torque, and the desired torque with the feed-forward.
TEST_F(ArmFsm, EveryWrittenTorqueIsWithinItsJointsLimit) {
  struct Case {
    const char* name;
    float desired, feedforward;  // a close-loop torque command
    float written_desired, written_total;
    float limit = 180.0f;  // 0: none configured
  };
  const Case cases[] = {
      {"within", 100.0f, 79.0f, 100.0f, 179.0f},
      {"no limit configured", 500.0f, 100.0f, 500.0f, 600.0f, 0.0f},
      {"the sum past the limit", 150.0f, 100.0f, 150.0f, 180.0f},
      {"the desired past the limit", -500.0f, 10.0f, -180.0f, -180.0f},
      {"both past, opposite", 500.0f, -500.0f, 180.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(7);
    fakes[2]->torque_limit = c.limit;
    SetSystemState(SafetyBoardEthercatRead::STATE_NORMAL);
    AllJoints([](JointCommand& j) { j.mutable_close_loop_torque_control(); });
    command.mutable_joint(2)->mutable_close_loop_torque_control()->set_torque_desired(c.desired);
    command.mutable_joint(2)->mutable_close_loop_torque_control()->set_feedforward_torque(c.feedforward);
    FreshCommand();
    Cycle();
    EXPECT_FLOAT_EQ(pdo.joint(2).torque_desired(), c.written_desired);
    EXPECT_FLOAT_EQ(pdo.joint(2).torque_desired() + pdo.joint(2).feedforward_torque(), c.written_total);
  }
}

// A reading that is a number but outside its joint's physical range (positions 4 pi rad,
// velocities 50 rad/s, torques 10000 Nm, current 1000 A) is a fault of that joint, and the
// brake release, which computes its torque from the motor position, writes no more than
// the joint's torque limit meanwhile.
TEST_F(ArmFsm, AReadingOutsideItsJointsPhysicalRangeIsAFaultOfThatJoint) {
  enum Reading { kLinkPosition, kMotorPosition, kLinkVelocity, kMotorVelocity, kTorque, kCurrent, kFriction };
  struct Case {
    const char* name;
    Reading reading;
    float value;
    bool fault;
  };
  const Case cases[] = {
      {"a motor position of -5.5e19 rad", kMotorPosition, -5.5e19f, true},
      {"a link position just inside", kLinkPosition, 12.56f, false},
      {"a link position just outside", kLinkPosition, -12.57f, true},
      {"a motor position just outside", kMotorPosition, 12.57f, true},
      {"a link velocity at the range", kLinkVelocity, 50.0f, false},
      {"a link velocity outside", kLinkVelocity, 50.1f, true},
      {"a motor velocity outside", kMotorVelocity, -50.1f, true},
      {"a motor velocity at the range", kMotorVelocity, -50.0f, false},
      {"a torque at the range", kTorque, 10000.0f, false},
      {"a torque outside", kTorque, -10001.0f, true},
      {"a current at the range", kCurrent, 1000.0f, false},
      {"a current outside", kCurrent, 1001.0f, true},
      {"a friction at the range", kFriction, -10000.0f, false},
      {"a friction outside", kFriction, 10001.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(7);
    SetSystemState(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
    Cycle();
    for (int i = 0; i < 5; ++i) {
      auto& s = *state.mutable_joint(4);
      if (c.reading == kLinkPosition) s.set_link_position(c.value);
      if (c.reading == kMotorPosition) s.set_motor_position(c.value);
      if (c.reading == kLinkVelocity) s.set_link_velocity(c.value);
      if (c.reading == kMotorVelocity) s.set_motor_velocity(c.value);
      if (c.reading == kTorque) s.set_torque(c.value);
      if (c.reading == kCurrent) s.set_motor_current(c.value);
      if (c.reading == kFriction) s.set_estimated_friction(c.value);
      Cycle();
      for (int j = 0; j < 7; ++j) {
        ASSERT_LE(std::fabs(pdo.joint(j).torque_desired()), 180.0f) << "joint " << j;
        ASSERT_LE(std::fabs(pdo.joint(j).torque_desired() + pdo.joint(j).feedforward_torque()), 180.0f);
      }
    }
    EXPECT_EQ(state.driver().fault_code(),
              c.fault ? ArmDriverMsg::FAULT_UNKNOWN_JOINT_STATUS_WORD : ArmDriverMsg::FAULT_NONE);
  }
}

}  // namespace
}  // namespace zarnik::arm_driver::test

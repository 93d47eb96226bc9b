// The arm's stops on the simulated bus: the state machine with the simulated safety board
// and joint brakes (ecsim), on a plant of the test arm whose joints obey the drives. Each
// cycle the board's and the joints' process data pass through the device models as on the
// bus; a joint whose brake is open moves as its drive's torque and the arm's gravity move it
// (M(q) q'' = tau - g(q), Coriolis terms left out at these speeds), with the drive's torque
// tau = desired + feed-forward + kp (position desired - position) + kd (velocity desired -
// velocity), its damping taken at the step's end (the drive's loop is faster than the
// plant's step); a braked joint, or one held by a load, stands still. The plant weighs what
// the test sets: its masses and inertias `weight` times the driver's model, or a payload at
// its flange the model does not know (a real arm never matches its model).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Cholesky>

#include "EcSim.h"
#include "FsmFixture.h"
#include "StartupLogCapture.h"

namespace zarnik::arm_driver::test {
namespace {

using qzv::test::LogCapture;

constexpr int kJoints = 7;
constexpr std::uint8_t kBoardCat1 = SafetyBoardEthercatRead::STATE_CAT_1_STOP;
constexpr std::uint8_t kBoardCat0 = SafetyBoardEthercatRead::STATE_CAT_0_STOP;
constexpr std::uint8_t kBoardNormal = SafetyBoardEthercatRead::STATE_NORMAL;
constexpr std::uint8_t kBoardReleaseBrake = SafetyBoardEthercatRead::STATE_RELEASE_BRAKE;

template <typename T>
void Put(std::uint8_t* p, std::size_t off, T v) {
  std::memcpy(p + off, &v, sizeof v);
}
template <typename T>
T Get(const std::uint8_t* p, std::size_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

// helmsman as the rows script it: alive up to a cycle, holding the arm on the model's
// gravity torque (plus a torque of its own per joint and a velocity loop), with 16-cycle
// e-stop confirmations and the planned end from given cycles.
struct Controller {
  int begins = 1;             // the first cycle with a new command
  int every = 1;              // a new command every so many cycles from `begins`
  int decelerates_from = 0;   // from here its commands are deceleration commands (0: never)
  float decel_gravity = 0.9f; // their feed-forward: this share of the model's gravity torque
  int dies_after = INT_MAX;   // the last cycle with a new command
  int planned_end_from = 0;   // 0: never
  int foreign_from = 0;       // from here its commands lack planned_end (0: never)
  std::array<float, kJoints> extra{};     // Nm beyond gravity
  std::array<float, kJoints> velocity{};  // rad/s the velocity loop keeps
  float velocity_gain = 0.0f;             // Nm s/rad, 0: no velocity loop
  int velocity_until = INT_MAX;           // then it holds still
  std::vector<int> confirms;              // first cycles of 16-cycle confirmations
};

// The test arm carrying a payload at its flange: 1.6 kg (about a tenth of the moving arm's
// 16.4 kg), its centre of mass at (0.05, 0.04, 0.06) m in the flange's frame, off its axis;
// merged into the flange's body, the inertia taken about the new centre of mass.
DynamicsParams TestArmWithPayload() {
  DynamicsParams p = TestArmParams();
  const std::size_t k = p.body_masses.size() - 1;
  const double payload = 1.6;
  const Eigen::Vector3d at(0.05, 0.04, 0.06);
  const double mass = p.body_masses[k], total = mass + payload;
  const Eigen::Vector3d c = (mass * p.body_coms[k] + payload * at) / total;
  auto shift = [](double m, const Eigen::Vector3d& d) {
    return Eigen::Matrix3d(m * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose()));
  };
  p.body_inertias[k] += shift(mass, p.body_coms[k] - c) + shift(payload, at - c);
  p.body_masses[k] = total;
  p.body_coms[k] = c;
  return p;
}

class SimBusFsm : public FsmFixture {
protected:
  void SetUp() override {
    ASSERT_TRUE(model_.Init(TestArmParams()));
    ASSERT_TRUE(payload_model_.Init(TestArmWithPayload()));
    Fresh();
  }
  // A new machine on a new bus: the board enabled (asking for the brake release), every
  // brake engaged, no controller yet.
  void Fresh() {
    Build(kJoints);
    board.faults = 0;
    safety_board_ = std::make_unique<ecsim::SafetyBoardModel>();
    joint_models_ = std::make_unique<std::array<ecsim::JointModel, kJoints>>();
    std::vector<ecsim::JointModel*> js;
    for (auto& j : *joint_models_) js.push_back(&j);
    safety_board_->SetJoints(js);
    controller = Controller{INT_MAX};
    weight = 1.0;
    payload = false;
    corrupt = nullptr;
    blocked_.fill(false);
    n_ = 0;
    no_number_outputs = stops_left_without_confirmation = torque_after_brakes = 0;
    last_tau_ = Eigen::VectorXd::Zero(kJoints);
    frame_ = 1;
    previous_board_ = 0;
    still_ = complete_from_ = braked_from_ = 0;
    fresh_press_ = -1;
    last_confirm_ = false;
    q_ = Eigen::VectorXd::Zero(kJoints);
    dq_ = Eigen::VectorXd::Zero(kJoints);
    q_ << 0.0, 0.8, 0.0, -1.2, 0.0, 1.0, 0.0;  // an arm with gravity on most joints
    // The board's parameters loaded, then enabled: it asks for the brake release.
    BoardCycle(2);
    for (int i = 0; i < 20; ++i) BoardCycle(0);
    BoardCycle(1);
    ASSERT_EQ(safety_board_->SystemState(), kBoardReleaseBrake);
    ReadInputs();
  }

  // The drive's torque of joint j from its write entry.
  float DriveTorque(int j) const {
    const auto& w = pdo.joint(j);
    return w.torque_desired() + w.feedforward_torque() +
           w.gain_kp() * (w.position_desired() - static_cast<float>(q_[j])) +
           w.gain_kd() * (w.velocity_desired() - static_cast<float>(dq_[j]));
  }
  bool BrakeOpen(int j) const { return (*joint_models_)[static_cast<std::size_t>(j)].BrakeReleased(); }
  bool AllBrakesEngaged() const {
    for (int j = 0; j < kJoints; ++j)
      if (BrakeOpen(j)) return false;
    return true;
  }
  Eigen::VectorXd Gravity() {
    EXPECT_TRUE(model_.UpdateModel(q_, Eigen::VectorXd::Zero(kJoints)));
    return model_.GravityTorque().head(kJoints);
  }
  // The plant's own gravity torque (its weight, its payload).
  Eigen::VectorXd PlantGravity() {
    DynamicsEngine& plant = payload ? payload_model_ : model_;
    EXPECT_TRUE(plant.UpdateModel(q_, Eigen::VectorXd::Zero(kJoints)));
    return weight * plant.GravityTorque().head(kJoints);
  }

  // One bus exchange with the last cycle's outputs, then one cycle of the machine.
  void BusCycle() {
    ++n_;
    // Joints: the control word moves the brakes; the plant moves the open ones.
    Eigen::VectorXd tau(kJoints);
    Eigen::VectorXd damping(kJoints);
    for (int j = 0; j < kJoints; ++j) {
      std::uint8_t out[29] = {};
      std::uint8_t in[43] = {};
      Put<std::uint8_t>(out, 0, static_cast<std::uint8_t>(pdo.joint(j).control_word()));
      (*joint_models_)[static_cast<std::size_t>(j)].Cycle(out, in, true, 0.001);
      tau[j] = DriveTorque(j);
      damping[j] = pdo.joint(j).gain_kd();
    }
    std::vector<int> free;
    for (int j = 0; j < kJoints; ++j) {
      if (BrakeOpen(j) && !blocked_[static_cast<std::size_t>(j)] && std::isfinite(tau[j]))
        free.push_back(j);
      else
        dq_[j] = 0.0;
    }
    if (!free.empty()) {
      DynamicsEngine& plant = payload ? payload_model_ : model_;
      EXPECT_TRUE(plant.UpdateModel(q_, dq_));
      const Eigen::VectorXd g = weight * plant.GravityTorque().head(kJoints);
      Eigen::MatrixXd m;
      plant.MassMatrix(m);
      m *= weight;
      const auto k = static_cast<Eigen::Index>(free.size());
      Eigen::MatrixXd mf(k, k);
      Eigen::VectorXd rhs(k);
      for (Eigen::Index a = 0; a < k; ++a) {
        rhs[a] = tau[free[a]] - g[free[a]];
        for (Eigen::Index b = 0; b < k; ++b) mf(a, b) = m(free[a], free[b]);
        mf(a, a) += 0.001 * damping[free[a]];  // (M + dt kd) dv = dt (tau - g), tau with kd at v
      }
      const Eigen::VectorXd acc = mf.ldlt().solve(rhs);
      for (Eigen::Index a = 0; a < k; ++a) {
        dq_[free[a]] += 0.001 * acc[a];
        q_[free[a]] += 0.001 * dq_[free[a]];
      }
    }
    last_tau_ = tau;
    // The board: the driver's control word, and the joints' safety frames, which a fault
    // of the driver breaks (as its safety board slave does).
    BoardCycle(static_cast<std::uint16_t>(pdo.safety_board().control_word()), board.faults == 0);
    ReadInputs();
    if (corrupt) corrupt(n_);
    AdvanceMs(1);
    Controlling();
    Cycle();
    Observe();
  }

  void BoardCycle(std::uint16_t word, bool frames_ok = true) {
    std::uint8_t out[128] = {};
    std::uint8_t in[31] = {};
    Put<std::uint16_t>(out, 0, word);
    for (int i = 0; i < kJoints; ++i)
      Put<std::uint32_t>(out, static_cast<std::size_t>(2 + 4 * i), frames_ok ? frame_++ | 1u : 0u);
    safety_board_->Cycle(out, in, true, 0.001);
    auto* sb = state.mutable_safety_board();
    sb->set_status_word(static_cast<SafetyBoardEthercatRead::StatusWord>(Get<std::uint16_t>(in, 0)));
    sb->set_system_state(static_cast<SafetyBoardEthercatRead::State>(Get<std::uint8_t>(in, 16)));
    sb->set_safety_input(Get<std::uint8_t>(in, 17));
  }

  void ReadInputs() {
    for (int j = 0; j < kJoints; ++j) {
      auto& s = *state.mutable_joint(j);
      const float t = static_cast<float>(last_tau_[j]);
      s.set_status_word(JointEthercatRead::STATUS_NORMAL_OPERATION);
      s.set_torque(std::isfinite(t) ? t : 0.0f);
      s.set_motor_current(std::isfinite(t) ? t / (fakes[0]->gear * fakes[0]->kt) : 0.0f);
      s.set_link_position(static_cast<float>(q_[j]));
      s.set_link_velocity(static_cast<float>(dq_[j]));
      s.set_motor_position(static_cast<float>(q_[j]));
      s.set_motor_velocity(static_cast<float>(dq_[j]));
      s.set_estimated_friction(0.0f);
    }
  }

  // The controller's answer to the arm state about to be run.
  // It holds the arm as it is (the plant's own gravity torque), so the arm is at rest
  // whatever it weighs; its deceleration commands feed a share of the model's.
  void Controlling() {
    const Controller& c = controller;
    if (n_ < c.begins || n_ > c.dies_after || (n_ - c.begins) % c.every != 0) return;
    const Eigen::VectorXd g = Gravity();
    const Eigen::VectorXd held = PlantGravity();
    for (int j = 0; j < kJoints; ++j) {
      if (c.decelerates_from != 0 && n_ >= c.decelerates_from) {
        command.mutable_joint(j)->mutable_deceleration_control()->set_feedforward_torque(
            static_cast<float>(c.decel_gravity * g[j]));
        continue;
      }
      auto* t = command.mutable_joint(j)->mutable_close_loop_torque_control();
      const float v = n_ <= c.velocity_until ? c.velocity[static_cast<std::size_t>(j)] : 0.0f;
      t->set_torque_desired(c.extra[static_cast<std::size_t>(j)] +
                            c.velocity_gain * (v - static_cast<float>(dq_[j])));
      t->set_feedforward_torque(static_cast<float>(held[j]));
    }
    bool confirm = false;
    for (const int from : c.confirms) confirm = confirm || (n_ >= from && n_ < from + 16);
    command.set_confirm_estop_release(confirm);
    command.set_planned_end(c.planned_end_from != 0 && n_ >= c.planned_end_from &&
                            (c.foreign_from == 0 || n_ < c.foreign_from));
    if (confirm && !last_confirm_) fresh_press_ = n_;  // a rising confirmation on a new command
    last_confirm_ = confirm;
    FreshCommand();
  }

  // What every row holds to, seen from outside the machine after each cycle.
  void Observe() {
    const auto board_state = static_cast<std::uint8_t>(state.safety_board().system_state());
    for (int j = 0; j < kJoints; ++j) {
      const auto& w = pdo.joint(j);
      for (const float v : {w.torque_desired(), w.feedforward_torque(), w.position_desired(), w.velocity_desired(),
                            w.gain_kt(), w.gain_ks(), w.gain_kp(), w.gain_kd(), w.gain_fr()})
        if (!std::isfinite(v)) ++no_number_outputs;
    }
    // The stop complete: every joint at rest for 20 cycles, every brake engaged, every
    // drive's torque 0, the e-stop input clear.
    bool slow = true;
    for (int j = 0; j < kJoints; ++j) slow = slow && std::fabs(dq_[j]) < 0.035;
    still_ = slow ? still_ + 1 : 0;
    bool torque_off = true;
    for (int j = 0; j < kJoints; ++j) torque_off = torque_off && last_tau_[j] == 0.0;
    const bool input_clear = (state.safety_board().safety_input() & 128u) == 0;
    if (board_state == kBoardCat1) {
      if (previous_board_ != kBoardCat1) complete_from_ = 0;
      const bool complete = still_ >= 20 && AllBrakesEngaged() && torque_off && input_clear;
      if (complete && complete_from_ == 0) complete_from_ = n_;
      if (!complete) complete_from_ = 0;
    } else if (previous_board_ == kBoardCat1 && board_state != kBoardCat0) {
      // Left: only by a fresh confirmation once the stop was complete.
      if (complete_from_ == 0 || fresh_press_ < complete_from_) ++stops_left_without_confirmation;
    }
    // Torque off after the brakes: every drive at 0 within 200 cycles of the brakes' engaging.
    if (AllBrakesEngaged() && board_state != kBoardReleaseBrake) {
      if (braked_from_ == 0) braked_from_ = n_;
      if (n_ - braked_from_ >= 200 && !torque_off) ++torque_after_brakes;
    } else {
      braked_from_ = 0;
    }
    previous_board_ = board_state;
  }

  // Cycles until the board reports `s` (at most `bound`); false when it did not.
  bool RunUntilBoard(std::uint8_t s, int bound) {
    for (int i = 0; i < bound; ++i) {
      BusCycle();
      if (safety_board_->SystemState() == s && state.safety_board().system_state() == s) return true;
    }
    return false;
  }
  void Run(int cycles) {
    for (int i = 0; i < cycles; ++i) BusCycle();
  }
  // The brake release as at start, no controller yet, to normal operation.
  void ReleaseBrakes() { ASSERT_TRUE(RunUntilBoard(kBoardNormal, 6000)); }
  void Estop(bool pressed) { safety_board_->InjectEmergencyStop(pressed); }
  std::uint8_t BoardState() const { return safety_board_->SystemState(); }

  Controller controller{INT_MAX};  // none until a row gives one
  double weight = 1.0;             // the plant's masses and inertias over the model's
  bool payload = false;            // the plant carries TestArmWithPayload's payload
  std::function<void(int)> corrupt;
  std::array<bool, kJoints> blocked_{};
  int n_ = 0;
  // Observations.
  int no_number_outputs = 0;
  int stops_left_without_confirmation = 0;
  int torque_after_brakes = 0;
  Eigen::VectorXd q_, dq_;
  Eigen::VectorXd last_tau_ = Eigen::VectorXd::Zero(kJoints);

private:
  std::unique_ptr<ecsim::SafetyBoardModel> safety_board_;
  std::unique_ptr<std::array<ecsim::JointModel, kJoints>> joint_models_;
  DynamicsEngine model_;
  DynamicsEngine payload_model_;
  std::uint32_t frame_ = 1;
  std::uint8_t previous_board_ = 0;
  int still_ = 0;
  int complete_from_ = 0;
  int fresh_press_ = -1;
  bool last_confirm_ = false;
  int braked_from_ = 0;
};

// ---------------------------------------------------------------- the release

// An e-stop is left only by a fresh confirmation given after its button is out and its stop
// is complete (at rest, brakes engaged, torque off); the release word is a pulse, and the
// next start goes through the brake release.
TEST_F(SimBusFsm, AnEstopIsLeftOnlyByAFreshConfirmationOnceItsStopIsComplete) {
  struct Case {
    const char* name;
    int dies_after;              // the controller's last new command (from the brake release on)
    std::vector<int> confirms;   // the controller's confirmations, cycles of the stop (from 1)
    int out_at;                  // the cycle of the stop the button is pulled out
    float speed;                 // rad/s of joint A1 in the stop's first 300 cycles
    bool released;               // the first stop ends (brake release, then normal operation)
    std::uint32_t counter_at;    // the cycle counter's value at the stop's first cycle, 0: as it comes
    float slip = 0.0f;           // rad/s joint A1 reports all through the stop (a brake that slips)
  };
  const Case cases[] = {
      // The release in cycle 60 would go straight to normal operation, its word left
      // on the bus, and the next e-stop would reset itself.
      {"a confirmation as soon as the button is out", INT_MAX, {60}, 50, 0.0f, false, 0},
      {"a confirmation while the arm moves at 1 rad/s", INT_MAX, {60}, 20, 1.0f, false, 0},
      {"a confirmation while the button is held, the controller lost after", 10, {5}, 3000, 0.0f, false, 0},
      {"a confirmation while the button is held, held past its release", INT_MAX, {5}, 10, 0.0f, false, 0},
      {"a confirmation once the stop is complete", INT_MAX, {1200}, 50, 0.0f, true, 0},
      {"early, then once the stop is complete", INT_MAX, {60, 1200}, 50, 0.0f, true, 0},
      {"once the stop is complete, the counter wrapped in the stop", INT_MAX, {1200}, 50, 0.0f, true,
       0xFFFFFFFFu - 300u},
      {"once brakes and torque are off, a joint still moving", INT_MAX, {1200}, 50, 0.0f, false, 0, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    controller = Controller{};
    ReleaseBrakes();
    if (c.counter_at != 0) StartCycleCounterAt(c.counter_at);
    const int start = n_ + 1;
    controller.begins = 1;
    controller.dies_after = c.dies_after == INT_MAX ? INT_MAX : start + c.dies_after - 1;
    controller.velocity_gain = 20.0f;
    controller.velocity[0] = c.speed;
    controller.velocity_until = start + 300;
    for (const int k : c.confirms) controller.confirms.push_back(start + k - 1);
    if (c.slip != 0.0f)
      corrupt = [&](int n) {
        if (n < start) return;
        state.mutable_joint(0)->set_link_velocity(c.slip);
        state.mutable_joint(0)->set_motor_velocity(c.slip);
      };
    // The stop, its button out, then long enough for any release and a second stop.
    Estop(true);
    for (int k = 1; k <= std::max(2500, c.out_at + 500); ++k) {
      if (k == c.out_at) Estop(false);
      BusCycle();
    }
    EXPECT_EQ(BoardState() != kBoardCat1, c.released);
    if (c.released) {
      EXPECT_TRUE(RunUntilBoard(kBoardNormal, 6000)) << "through the brake release";
      EXPECT_NE(pdo.safety_board().control_word(), SafetyBoardEthercatWrite::CONTROL_WORD_ESTOP_RELEASE);
      // A second e-stop: its button out after 50 cycles, and no confirmation since.
      Estop(true);
      Run(50);
      Estop(false);
      Run(3000);
      EXPECT_EQ(BoardState(), kBoardCat1) << "the second stop needs its own confirmation";
    }
    EXPECT_EQ(stops_left_without_confirmation, 0);
    EXPECT_EQ(no_number_outputs, 0);
    EXPECT_EQ(torque_after_brakes, 0);
  }
}

// ---------------------------------------------------------------- the end of a stop

// Once a stop's brakes engage, every joint goes to zero current within 200 cycles and stays
// there until a brake release; the brakes close on an arm at rest with each joint's torque
// at the model's gravity torque (within 1 Nm), the hand-over from a controller lost against
// a load included.
TEST_F(SimBusFsm, AStopEndsWithTheTorqueOffAfterBrakesThatCloseAtTheHoldingTorque) {
  struct Case {
    const char* name;
    bool estop;           // the board's Cat.1 (else the controller's planned end)
    int dies_after;       // the controller's last new command, cycles of the stop
    float load;           // Nm the loaded joint presses beyond gravity against a load that holds it
    bool still = false;   // the controller's velocity loop keeps the arm at rest
    int loaded = 1;       // the loaded joint (A2)
    bool planned = false; // with the board's Cat.1, a planned end from the stop's first cycle
  };
  const Case cases[] = {
      {"a Cat.1 with its controller", true, INT_MAX, 0.0f},
      {"a Cat.1 whose controller is lost at once", true, 1, 0.0f},
      {"a Cat.1 whose controller is lost pressing against a load", true, 1, 40.0f},
      {"a planned end", false, INT_MAX, 0.0f},
      {"a planned end whose controller is lost pressing against a load", false, 3, 40.0f},
      // Lost once the arm is already at rest: the hand-over still runs to the holding torque.
      {"a Cat.1 whose controller is lost at rest pressing against a load", true, 10, 40.0f, true},
      {"a planned end whose controller is lost as the arm comes to rest, pressing against a load", false, 15, 40.0f,
       true},
      {"a Cat.1 whose controller is lost at rest pressing the last joint against a load", true, 10, 40.0f, true,
       kJoints - 1},
      // The board's Cat.1 on top of a planned end: the planned end's brakes are the stop's,
      // and its torque goes off 100 cycles after them.
      {"a planned end under the board's Cat.1", true, INT_MAX, 0.0f, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    controller = Controller{};
    if (c.still) controller.velocity_gain = 20.0f;
    ReleaseBrakes();
    if (c.load != 0.0f) {
      Run(200);  // the controller holds the arm
      blocked_[c.loaded] = true;
      controller.extra[c.loaded] = c.load;
      Run(50);
    }
    const int stop = n_ + 1;
    if (c.dies_after != INT_MAX) controller.dies_after = stop + c.dies_after - 1;
    if (c.planned) {
      controller.planned_end_from = stop;
      BusCycle();  // the planned end's first cycle, in normal operation
    }
    if (c.estop) Estop(true);
    else controller.planned_end_from = stop;
    int braked_at = 0;
    int torque_off_at = 0;  // the first cycle after the brakes with every drive's torque 0
    Eigen::VectorXd tau_at_brakes, gravity_at_brakes;
    for (int k = 1; k <= 2000; ++k) {
      BusCycle();
      bool engaged = false;
      for (int j = 0; j < kJoints; ++j)
        engaged = engaged || pdo.joint(j).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE;
      if (engaged && braked_at == 0) {
        braked_at = k;
        tau_at_brakes = Eigen::VectorXd::Zero(kJoints);
        for (int j = 0; j < kJoints; ++j) tau_at_brakes[j] = DriveTorque(j);
        gravity_at_brakes = Gravity();
      }
      bool off = true;
      for (int j = 0; j < kJoints; ++j) off = off && DriveTorque(j) == 0.0f;
      if (braked_at != 0 && off && torque_off_at == 0) torque_off_at = k;
    }
    ASSERT_NE(braked_at, 0);
    EXPECT_EQ(torque_off_at - braked_at, 100) << "the torque goes off once the brakes have had their engage time, not before";
    if (c.planned) EXPECT_TRUE(fsm->PlannedEndBrakesEngaged());
    EXPECT_LE(braked_at, static_cast<int>(ArmDriverFSM::kCat1BrakeCycle));
    for (int j = 0; j < kJoints; ++j) {
      if (c.dies_after == INT_MAX) continue;  // a controller's own torque is its own
      EXPECT_NEAR(tau_at_brakes[j], gravity_at_brakes[j], 1.0) << "joint " << j << " at the brakes, cycle "
                                                               << braked_at;
    }
    EXPECT_EQ(torque_after_brakes, 0) << "a drive's torque 200 cycles after the brakes";
    for (int j = 0; j < kJoints; ++j) EXPECT_EQ(DriveTorque(j), 0.0f) << "joint " << j;
    EXPECT_EQ(no_number_outputs, 0);
    EXPECT_EQ(stops_left_without_confirmation, 0);
  }
}

// ---------------------------------------------------------------- numbers only

// A reading that is no number is a fault of its joint (the board's Cat.0 follows), and
// nothing that is no number reaches a drive, neither in the hold under the planned end's
// brakes nor in the driver's own deceleration of a stopped joint.
TEST_F(SimBusFsm, AReadingThatIsNoNumberFaultsItsJointAndNeverReachesADrive) {
  enum Where { kPlannedEnd, kCat1Lost, kBrakeRelease };
  enum Reading { kTorque, kMotorPosition, kLinkPosition, kPositions, kMotorCurrent, kLinkVelocity, kMotorVelocity,
                 kFriction };
  struct Case {
    const char* name;
    Where where;      // a planned end at rest, the board's Cat.1 with its controller lost at
                      // once, or the brake release at start
    int from;         // the cycle (of the stop, or of the brake release) from which joint
                      // A4's reading is no number
    Reading reading;
    bool zero_current = false;  // the joint's torque in the reading's first cycle: 0 (the brake search's
                                // zero current), else the model's gravity torque
  };
  const Case cases[] = {
      {"the torque at the planned end's brakes", kPlannedEnd, 1, kTorque},
      {"the motor position of a stopped joint in the own deceleration", kCat1Lost, 60, kMotorPosition},
      {"the torque in the own deceleration", kCat1Lost, 30, kTorque},
      {"the link position in the own deceleration", kCat1Lost, 8, kLinkPosition},
      {"the link and motor positions in the hold under the brakes", kCat1Lost, 60, kPositions},
      {"the motor position while the brake release searches the brake", kBrakeRelease, 100, kMotorPosition, true},
      {"the motor position while the brake release moves to its release", kBrakeRelease, 700, kMotorPosition},
      {"the motor current in the own deceleration", kCat1Lost, 30, kMotorCurrent},
      {"the link velocity in the own deceleration", kCat1Lost, 30, kLinkVelocity},
      {"the motor velocity in the own deceleration", kCat1Lost, 30, kMotorVelocity},
      {"the friction estimate in the own deceleration", kCat1Lost, 30, kFriction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    controller = Controller{};
    int stop = 1;
    corrupt = [&](int n) {
      if (stop == INT_MAX || n < stop + c.from - 1) return;
      auto& s = *state.mutable_joint(3);
      if (c.reading == kTorque) s.set_torque(NAN);
      if (c.reading == kMotorPosition) s.set_motor_position(NAN);
      if (c.reading == kLinkPosition || c.reading == kPositions) s.set_link_position(NAN);
      if (c.reading == kPositions) s.set_motor_position(NAN);
      if (c.reading == kMotorCurrent) s.set_motor_current(NAN);
      if (c.reading == kLinkVelocity) s.set_link_velocity(NAN);
      if (c.reading == kMotorVelocity) s.set_motor_velocity(NAN);
      if (c.reading == kFriction) s.set_estimated_friction(NAN);
    };
    if (c.where != kBrakeRelease) {
      stop = INT_MAX;
      ReleaseBrakes();
      Run(100);
      stop = n_ + 1;
    }
    if (c.where == kCat1Lost) {
      Estop(true);
      controller.dies_after = stop;
    } else if (c.where == kPlannedEnd) {
      controller.planned_end_from = stop;
    }
    for (int k = 1; k <= c.from + 400; ++k) {
      BusCycle();
      if (n_ != stop + c.from - 1) continue;
      // The cycle the reading is first no number: the joint's output stays what it was for.
      EXPECT_NEAR(DriveTorque(3), c.zero_current ? 0.0 : Gravity()[3], 1.0) << "joint A4, cycle " << k;
    }
    EXPECT_EQ(no_number_outputs, 0);
    EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_UNKNOWN_JOINT_STATUS_WORD);
    EXPECT_EQ(BoardState(), kBoardCat0);
  }
}

// ---------------------------------------------------------------- the takeover grace

// A controller lost inside its takeover grace (the application's: 2000 cycles, kept up after
// 50) is noticed as everywhere else: its last command is output for at most 20 cycles,
// then the missed commands stop the arm.
TEST_F(SimBusFsm, AControllerLostInItsTakeoverGraceIsFollowedForAtMostTwentyCycles) {
  fsm->SetTakeoverGrace(2000, 50);
  ReleaseBrakes();
  // Normal operation with the brake release's entries left in the command and no
  // controller yet: no controller lost, whatever the wait.
  Run(100);
  ASSERT_EQ(BoardState(), kBoardNormal);
  controller = Controller{};
  controller.begins = n_ + 1;
  controller.dies_after = n_ + 10;
  controller.extra.fill(7.0f);
  int followed_stale = 0;
  for (int k = 1; k <= 300; ++k) {
    BusCycle();
    const bool stale = n_ > controller.dies_after;
    const auto& t = command.joint(0).close_loop_torque_control();
    if (stale && pdo.joint(0).torque_desired() == t.torque_desired() &&
        pdo.joint(0).feedforward_torque() == t.feedforward_torque())
      ++followed_stale;
  }
  EXPECT_LE(followed_stale, 20);
  EXPECT_GT(followed_stale, 0);
  EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_MISSED_COMMANDS);
  EXPECT_EQ(BoardState(), kBoardCat0);
}

// ---------------------------------------------------------------- right after a brake opened

// An e-stop in the cycle after the brakes opened: every joint holds from the model's gravity
// torque from the stop's first cycle (no joint left at the brake release's zero current),
// and no joint sags before its brakes close.
TEST_F(SimBusFsm, AStopRightAfterTheBrakesOpenedHoldsEveryJointFromGravity) {
  bool opened = false;
  for (int i = 0; i < 6000 && !opened; ++i) {
    BusCycle();
    opened = pdo.joint(1).control_word() == JointEthercatWrite::CONTROL_WORD_RELEASE_BRAKE;
  }
  ASSERT_TRUE(opened);
  Estop(true);
  const Eigen::VectorXd q0 = q_;
  double sag = 0.0;
  for (int k = 1; k <= 800; ++k) {
    BusCycle();
    if (state.safety_board().system_state() != kBoardCat1) continue;
    const Eigen::VectorXd g = Gravity();
    for (int j = 0; j < kJoints && k <= 10; ++j)
      EXPECT_NEAR(DriveTorque(j), g[j], 1.0) << "joint " << j << ", cycle " << k << " of the stop";
    sag = std::max(sag, (q_ - q0).cwiseAbs().maxCoeff());
  }
  EXPECT_LT(sag, 0.01);
  EXPECT_TRUE(AllBrakesEngaged());
  // A controller confirms the complete stop: through the brake release, the joints follow
  // its commands again (their torque back, the stop's hold over).
  Estop(false);
  controller = Controller{};
  controller.begins = n_ + 1;
  controller.confirms = {n_ + 20};
  ASSERT_TRUE(RunUntilBoard(kBoardReleaseBrake, 100));
  ASSERT_TRUE(RunUntilBoard(kBoardNormal, 6000));
  Run(20);
  for (int j = 0; j < kJoints; ++j) {
    const auto& t = command.joint(j).close_loop_torque_control();
    EXPECT_FLOAT_EQ(pdo.joint(j).torque_desired(), t.torque_desired()) << "joint " << j;
    EXPECT_FLOAT_EQ(pdo.joint(j).feedforward_torque(), t.feedforward_torque()) << "joint " << j;
  }
  EXPECT_EQ(no_number_outputs, 0);
  EXPECT_EQ(stops_left_without_confirmation, 0);
}

// ---------------------------------------------------------------- the planned end under the board's stop

// A planned end with the board's Cat.1 on top: a command without planned_end (a second or
// faulty publisher, 7 Nm beyond gravity on every joint) is not followed; once the Cat.1's
// brakes engage with its controller lost, no joint is in the driver's deceleration.
TEST_F(SimBusFsm, UnderTheBoardsStopOnlyThePlannedEndsOwnCommandsAreFollowed) {
  ReleaseBrakes();
  controller = Controller{};
  Run(100);
  controller.planned_end_from = n_ + 1;
  controller.velocity_gain = 20.0f;
  controller.velocity[2] = 0.3f;  // still moving: no brakes yet
  Run(5);
  Estop(true);
  Run(5);
  controller.foreign_from = n_ + 1;
  controller.extra.fill(7.0f);
  for (int k = 0; k < 3; ++k) {
    BusCycle();
    const Eigen::VectorXd g = Gravity();
    for (int j = 0; j < kJoints; ++j)
      EXPECT_LT(std::fabs(pdo.joint(j).torque_desired() + pdo.joint(j).feedforward_torque() - g[j]), 5.0)
          << "joint " << j << ": the foreign command's 7 Nm";
  }
}

// Under a Cat.1's brakes with its controller lost, every joint holds: the drive's own
// position loop off, no damping, the torque as desired; also when the brakes came at rest
// with the controller followed and it is lost under them (from its first missed command).
TEST_F(SimBusFsm, UnderTheBrakesOfACat1WithItsControllerLostEveryJointHolds) {
  for (const int dies_after : {1, 40}) {
    SCOPED_TRACE(dies_after);
    Fresh();
    controller = Controller{};
    controller.velocity_gain = 20.0f;
    ReleaseBrakes();
    Run(100);
    controller.dies_after = n_ + dies_after;
    Estop(true);
    int held = 0;
    for (int k = 0; k < 800; ++k) {
      BusCycle();
      if (!AllBrakesEngaged() || fsm->TorqueOff() || n_ <= controller.dies_after + 1) continue;
      ++held;
      for (int j = 0; j < kJoints; ++j) {
        EXPECT_EQ(pdo.joint(j).gain_kd(), 0.0f) << "joint " << j << ", cycle " << k;
        EXPECT_EQ(pdo.joint(j).feedforward_torque(), 0.0f) << "joint " << j << ", cycle " << k;
      }
    }
    EXPECT_GT(held, 0);
  }
}

// ---------------------------------------------------------------- an arm that is not its model

// A real arm never weighs what its model says. With the plant 10 % heavier or lighter than
// the driver's model, or carrying a payload the model does not know (1.6 kg off the
// flange's axis; its controller holding it as it is, every joint's deceleration
// damping 80 Nm s/rad), a controller lost in the planned end, one lost in the board's
// Cat.1, and a live controller's deceleration command with 0.9 x the model's gravity torque
// each end with the brakes on an arm at rest (every joint at most 0.035 rad/s) before the
// stop's bound, the arm drifting at most 0.02 rad from where it first came to rest.
TEST_F(SimBusFsm, EveryStopBrakesAnArmThatIsNotItsModelAtRest) {
  enum Kind { kPlannedEndLost, kCat1Lost, kCat1Decelerating };
  struct Case {
    const char* name;
    double weight;
    Kind kind;
    bool payload = false;  // a payload at the flange the model does not know
  };
  const Case cases[] = {
      {"a controller lost in the planned end, the arm 10 % heavier", 1.1, kPlannedEndLost},
      {"a controller lost in the planned end, the arm 10 % lighter", 0.9, kPlannedEndLost},
      {"a controller lost in the board's Cat.1, the arm 10 % heavier", 1.1, kCat1Lost},
      {"a controller lost in the board's Cat.1, the arm 10 % lighter", 0.9, kCat1Lost},
      {"a deceleration command in the board's Cat.1, the arm as its model", 1.0, kCat1Decelerating},
      {"a deceleration command in the board's Cat.1, the arm 10 % heavier", 1.1, kCat1Decelerating},
      {"a deceleration command in the board's Cat.1, the arm 10 % lighter", 0.9, kCat1Decelerating},
      {"a controller lost in the planned end, a payload at the flange", 1.0, kPlannedEndLost, true},
      {"a controller lost in the board's Cat.1, a payload at the flange", 1.0, kCat1Lost, true},
      {"a deceleration command in the board's Cat.1, a payload at the flange", 1.0, kCat1Decelerating, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    weight = c.weight;
    payload = c.payload;
    for (auto& f : fakes) f->decel_damping = 80.0f;
    controller = Controller{};
    controller.velocity_gain = 20.0f;  // the arm at rest before the stop
    ReleaseBrakes();
    Run(300);
    const int stop = n_ + 1;
    if (c.kind == kPlannedEndLost) {
      controller.planned_end_from = stop;
      controller.dies_after = stop + 2;
    } else {
      Estop(true);
      if (c.kind == kCat1Lost) controller.dies_after = stop;
      if (c.kind == kCat1Decelerating) controller.decelerates_from = stop;
    }
    Eigen::VectorXd rest_at;
    double drift = 0.0, speed_at_brakes = -1.0;
    int braked_at = 0;
    for (int k = 1; k <= 800 && braked_at == 0; ++k) {
      BusCycle();
      const double fastest = dq_.cwiseAbs().maxCoeff();
      if (rest_at.size() == 0 && fastest <= 0.035) rest_at = q_;
      if (rest_at.size() != 0) drift = std::max(drift, (q_ - rest_at).cwiseAbs().maxCoeff());
      for (int j = 0; j < kJoints && braked_at == 0; ++j)
        if (pdo.joint(j).control_word() == JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) braked_at = k;
      if (braked_at != 0) speed_at_brakes = fastest;
    }
    ASSERT_NE(braked_at, 0);
    EXPECT_LT(braked_at, 705) << "the brakes at the stop's bound";
    EXPECT_LE(speed_at_brakes, 0.035) << "cycle " << braked_at;
    EXPECT_LE(drift, 0.02);
    Run(300);
    EXPECT_TRUE(AllBrakesEngaged());
    EXPECT_EQ(no_number_outputs, 0);
    EXPECT_EQ(torque_after_brakes, 0);
    EXPECT_FALSE(fsm->IsFaultTriggered());
  }
}

// ---------------------------------------------------------------- position limits

// A joint whose measured position is past its limits by more than 0.05 rad stops the arm
// (the driver's fault, then the board's Cat.0) within 10 cycles in every state in which its
// brake is open, with a fault that names the joint, its position and its limit.
TEST_F(SimBusFsm, AJointPastItsPositionLimitStopsTheArm) {
  enum Where { kNormal, kCat1, kPlannedEnd, kReleased, kReleasing, kTorqueOff, kRecovery };
  struct Case {
    const char* name;
    Where where;
    float position;  // A1's reading from the given cycle on (its limits -0.5 and 0.5 rad)
    const char* says;  // null: no stop
    bool limits = true;  // A1's limits configured (else both 0)
  };
  const Case cases[] = {
      {"in normal operation, 0.06 rad past the upper limit", kNormal, 0.56f,
       "[A1/7] Position 0.5600 rad is past its upper limit 0.5000 rad by more than 0.05 rad"},
      {"in normal operation, 0.04 rad past the upper limit", kNormal, 0.54f, nullptr},
      {"in normal operation, 0.06 rad past the lower limit", kNormal, -0.56f,
       "[A1/7] Position -0.5600 rad is past its lower limit -0.5000 rad"},
      {"in the board's Cat.1 before its brakes", kCat1, 0.56f, "[A1/7] Position 0.5600 rad"},
      {"in the planned end", kPlannedEnd, 0.56f, "[A1/7] Position 0.5600 rad"},
      {"in the brake release, the joint's brake opened", kReleased, 0.56f, "[A1/7] Position 0.5600 rad"},
      {"in the brake release, the joint's brake not yet opened", kReleasing, 0.56f, nullptr},
      {"in a Cat.1 whose torque is off", kTorqueOff, 0.56f, nullptr},
      {"in normal operation, no limits configured", kNormal, 5.0f, nullptr, false},
      // The board's recovery lets a joint be moved back inside its limits.
      {"in the board's recovery", kRecovery, 0.56f, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    fakes[0]->position_min = c.limits ? -0.5f : 0.0f;
    fakes[0]->position_max = c.limits ? 0.5f : 0.0f;
    controller = Controller{};
    controller.velocity_gain = 20.0f;
    int from = INT_MAX;
    corrupt = [&](int n) {
      if (n >= from) state.mutable_joint(0)->set_link_position(c.position);
      if (n >= from && c.where == kRecovery)
        state.mutable_safety_board()->set_system_state(SafetyBoardEthercatRead::STATE_RECOVERY);
    };
    LogCapture log;
    if (c.where == kReleased || c.where == kReleasing) {
      for (int i = 0; i < 6000 && from == INT_MAX; ++i) {
        BusCycle();
        if (c.where == kReleasing && i == 10) from = n_ + 1;
        if (pdo.joint(0).control_word() == JointEthercatWrite::CONTROL_WORD_RELEASE_BRAKE) from = n_ + 1;
      }
    } else {
      ReleaseBrakes();
      Run(50);
      const int stop = n_ + 1;
      if (c.where == kCat1 || c.where == kTorqueOff) Estop(true);
      if (c.where == kPlannedEnd) controller.planned_end_from = stop;
      from = stop + (c.where == kTorqueOff ? 300 : 5);
      Run(from - stop);
      ASSERT_EQ(fsm->TorqueOff(), c.where == kTorqueOff);
    }
    ASSERT_NE(from, INT_MAX);
    int stopped_in = 0;
    for (int k = 1; k <= 10 && stopped_in == 0; ++k) {
      BusCycle();
      if (BoardState() == kBoardCat0) stopped_in = k;
    }
    if (c.says == nullptr) {
      EXPECT_EQ(stopped_in, 0);
      EXPECT_FALSE(fsm->IsFaultTriggered()) << log.text();
    } else {
      EXPECT_NE(stopped_in, 0) << "the board's Cat.0 within 10 cycles";
      EXPECT_EQ(state.driver().fault_code(), ArmDriverMsg::FAULT_JOINT_POSITION_LIMIT);
      EXPECT_NE(log.text().find(c.says), std::string::npos) << log.text();
    }
  }
}

}  // namespace
}  // namespace zarnik::arm_driver::test

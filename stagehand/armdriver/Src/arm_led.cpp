/*
 * Computes the desired brightness of the joint LEDs and writes it into the outgoing EtherCAT data.
 * ArmLED owns one object per mode and Run hands each cycle to the selected one, which reads the
 * command or the brightness left in the PDO as it needs. The fault, idle and loading modes take
 * their time from counter_, which goes up by one per Run and is scaled by 0.001, so their speed
 * holds only if Run is called once per millisecond. Init has to supply both pointers before Run
 * does anything.
 */
#include "arm_led.h"

#include <algorithm>
#include <cmath>

#include "Logging.h"

namespace zarnik::arm_driver {

namespace {
constexpr float kTwoPi = 6.28318530717958647692f;
}

void ArmLEDOff::Run() {
  for (auto& j : *led_->pdo()->mutable_joint()) j.set_brightness_desired(0);
}

void ArmLEDOn::Run() {
  const std::uint32_t m = led_->MaxBrightness();
  for (auto& j : *led_->pdo()->mutable_joint()) j.set_brightness_desired(m);
}

void ArmLEDControl::Run() {
  auto& joints = *led_->pdo()->mutable_joint();
  const auto& cmd = led_->command()->joint();
  for (int i = 0; i < joints.size(); ++i) {
    // A command with fewer joints leaves the others as they were.
    if (i < cmd.size()) joints[i].set_brightness_desired(cmd[i].brightness_desired());
  }
}

void ArmLEDFault::Run() {
  // t is the number of wave periods so far. With frequency_ 0.5 and counter_ 1000, t is 0.5, the
  // cosine is -1 and the LEDs are dark; at t = 1 they are back at full brightness.
  const float t = frequency_ * 0.001f * static_cast<float>(counter_);
  const auto v = static_cast<std::uint32_t>((std::cos(kTwoPi * t) * 0.5f + 0.5f) *
                                            static_cast<float>(led_->MaxBrightness()));
  for (auto& j : *led_->pdo()->mutable_joint()) j.set_brightness_desired(v);
  // Starting again after a million periods keeps the count bounded.
  counter_ = t >= 1000000.0f ? 1u : counter_ + 1u;
}

ArmLEDIdle::ArmLEDIdle(ArmLED* led) : ArmLEDCountedMode(led) { reached_.reserve(ArmLED::kMaxJoints); }

void ArmLEDIdle::Restart() {
  ArmLEDCountedMode::Restart();
  reached_.assign(reached_.size(), false);
  std::uint32_t brightest = 0;
  for (const auto& j : led_->pdo()->joint()) brightest = std::max(brightest, j.brightness_desired());
  const std::uint32_t m = led_->MaxBrightness();
  brightest = std::min(brightest, m);
  const std::uint32_t quotient = m == 0 ? 0 : brightest / m;
  phase_ = std::acos(static_cast<float>(quotient));
}

void ArmLEDIdle::Run() {
  auto& joints = *led_->pdo()->mutable_joint();
  const auto n = static_cast<std::size_t>(joints.size());
  // Joints that appear later start as not reached; the flags of the existing ones are kept.
  if (reached_.size() != n) reached_.resize(n, false);
  const float t = frequency_ * 0.001f * static_cast<float>(counter_);
  const auto v = static_cast<std::uint32_t>((std::cos(kTwoPi * t + phase_) * 0.5f + 0.5f) *
                                            static_cast<float>(led_->MaxBrightness()));
  for (std::size_t i = 0; i < n; ++i) {
    auto& j = joints[static_cast<int>(i)];
    // Each joint keeps its old brightness until the wave has come down to it, then follows the
    // wave from the next Run on, which avoids a jump upwards. A joint at 200 joins once v is 200
    // or less, a dark one only when v is 0.
    if (reached_[i]) {
      j.set_brightness_desired(v);
    } else if (v <= j.brightness_desired()) {
      reached_[i] = true;
    }
  }
  counter_ = t >= 1000000.0f ? 1u : counter_ + 1u;
}

void ArmLEDLoading::Run() {
  auto& joints = *led_->pdo()->mutable_joint();
  const int n = joints.size();
  // x is the elapsed share of period_. With 7 joints and x = 0.5, b is 3.5 and k is 3: joints 0 to
  // 2 are full, joint 3 is at half and the rest are dark. From x = 1 on, k is at least the joint
  // count and the whole bar stays lit.
  const float x = static_cast<float>(counter_) * 0.001f / period_;
  const float b = static_cast<float>(n) * x;
  const int k = static_cast<int>(std::floor(b));
  const std::uint32_t m = led_->MaxBrightness();
  for (int i = 0; i < n; ++i) {
    if (i < k) joints[i].set_brightness_desired(m);
    else if (i == k) joints[i].set_brightness_desired(static_cast<std::uint32_t>((b - static_cast<float>(k)) * static_cast<float>(m)));
    else joints[i].set_brightness_desired(0);
  }
  ++counter_;
}

ArmLED::ArmLED() {
  modes_[NONE] = std::make_unique<ArmLEDNone>(this);
  modes_[OFF] = std::make_unique<ArmLEDOff>(this);
  modes_[ON] = std::make_unique<ArmLEDOn>(this);
  modes_[LOADING] = std::make_unique<ArmLEDLoading>(this);
  modes_[IDLE] = std::make_unique<ArmLEDIdle>(this);
  modes_[FAULT] = std::make_unique<ArmLEDFault>(this);
  modes_[CONTROL] = std::make_unique<ArmLEDControl>(this);
  current_ = modes_[NONE].get();
}

ArmLED::~ArmLED() = default;

void ArmLED::Init(ArmEthercatWrite* pdo, ArmCommand* command) {
  pdo_ = pdo;
  command_ = command;
}

void ArmLED::Run(int mode) {
  if (pdo_ == nullptr || command_ == nullptr) return;
  if (mode != mode_) {
    // The mode is used as an index into modes_, so this range check has to cover exactly the modes
    // filled in by the constructor.
    if (mode < NONE || mode > CONTROL) {
      QnxWarningMsgHandler("Unknown led mode %i", mode);
      current_ = modes_[NONE].get();
    } else {
      current_ = modes_[mode].get();
      current_->Restart();
    }
  }
  current_->Run();
  // An unknown mode is stored as well, so its warning is logged once and not on every cycle.
  mode_ = mode;
}

}  // namespace zarnik::arm_driver

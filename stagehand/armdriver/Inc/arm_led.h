#pragma once
// The joints' LED rings: one brightness per joint into brightness_desired of
// the output image, by mode. Whoever is in charge of the arm in a cycle calls
// Run with the mode it wants; one call is one millisecond of the pattern. A
// mode change restarts the new mode's pattern from its beginning.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "arm_messages.h"

namespace zarnik::arm_driver {

class ArmLED;

class ArmLEDMode {
public:
  explicit ArmLEDMode(ArmLED* led) : led_(led) {}
  virtual ~ArmLEDMode() = default;
  virtual void Run() = 0;
  // Starts the pattern over (as a newly made mode object would).
  virtual void Restart() {}

protected:
  ArmLED* led_;
};

class ArmLEDNone : public ArmLEDMode {
public:
  using ArmLEDMode::ArmLEDMode;
  void Run() override {}
};
class ArmLEDOff : public ArmLEDMode {
public:
  using ArmLEDMode::ArmLEDMode;
  void Run() override;
};
class ArmLEDOn : public ArmLEDMode {
public:
  using ArmLEDMode::ArmLEDMode;
  void Run() override;
};
class ArmLEDControl : public ArmLEDMode {
public:
  using ArmLEDMode::ArmLEDMode;
  void Run() override;
};
// A pattern timed by the milliseconds since the mode began.
class ArmLEDCountedMode : public ArmLEDMode {
public:
  using ArmLEDMode::ArmLEDMode;
  void Restart() override { counter_ = 0; }

protected:
  std::uint32_t counter_ = 0;
};
class ArmLEDFault : public ArmLEDCountedMode {
public:
  using ArmLEDCountedMode::ArmLEDCountedMode;
  void Run() override;

private:
  float frequency_ = 1.0f;
};
class ArmLEDIdle : public ArmLEDCountedMode {
public:
  explicit ArmLEDIdle(ArmLED* led);
  void Run() override;
  void Restart() override;

private:
  float phase_ = 0.0f;
  float frequency_ = 0.25f;
  std::vector<bool> reached_;
};
class ArmLEDLoading : public ArmLEDCountedMode {
public:
  using ArmLEDCountedMode::ArmLEDCountedMode;
  void Run() override;

private:
  float period_ = 5.0f;
};

class ArmLED {
public:
  enum Mode : int { NONE = 0, OFF = 1, ON = 2, LOADING = 3, IDLE = 4, FAULT = 5, CONTROL = 6 };
  static constexpr const char* kModeText[7] = {"NONE", "OFF", "ON", "LOADING", "IDLE", "FAULT", "CONTROL"};
  static constexpr std::uint32_t kMaxJoints = 16;

  ArmLED();
  ~ArmLED();
  void Init(ArmEthercatWrite* pdo, ArmCommand* command);
  ArmEthercatWrite* pdo() const { return pdo_; }
  ArmCommand* command() const { return command_; }
  void SetMaxBrightness(std::uint32_t value) { max_brightness_ = value > 65535u ? 65535u : value; }
  std::uint32_t MaxBrightness() const { return max_brightness_; }
  int mode() const { return mode_; }
  void Run(int mode);

private:
  ArmEthercatWrite* pdo_ = nullptr;
  ArmCommand* command_ = nullptr;
  std::uint32_t max_brightness_ = 32767;
  // One object per mode, made once; a mode change restarts the chosen one.
  std::array<std::unique_ptr<ArmLEDMode>, 7> modes_;
  ArmLEDMode* current_ = nullptr;
  int mode_ = NONE;
};

}  // namespace zarnik::arm_driver

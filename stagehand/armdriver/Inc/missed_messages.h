#pragma once
// Watch over a message that echoes the arm driver's servo cycle: a check whose
// servo_cycle is not newer than the last one is a miss. The watch triggers on
// `consecutive limit` misses in a row or `window limit` misses among the last
// `window size` checks, and stays triggered until Reset.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zarnik::arm_driver {

template <typename T>
class MissedMessages {
public:
  MissedMessages(std::uint32_t consecutive_limit = 1, std::uint32_t window_limit = 1, std::uint32_t window_size = 0)
      : consecutive_limit_(consecutive_limit), window_limit_(window_limit), window_(window_size, false) {}
  virtual ~MissedMessages() = default;

  void SetMessage(const T* message) { message_ = message; }
  void SetLimits(std::uint32_t consecutive, std::uint32_t window) {
    consecutive_limit_ = consecutive;
    window_limit_ = window;
  }
  // Sized once, outside the cycle.
  void SetWindowSize(std::uint32_t size) {
    window_.assign(size, false);
    window_position_ = 0;
  }

  // Clears the counters and the window; the last servo cycle stays.
  void Reset() {
    triggered_ = false;
    consecutive_misses_ = 0;
    misses_in_window_ = 0;
    window_.assign(window_.size(), false);
    window_position_ = 0;
  }

  // `refused`: the watcher does not follow this message (it is not the one it watches
  // for), so it counts as a miss whatever its servo_cycle; its servo_cycle is still taken.
  bool Check(bool refused = false) {
    const std::uint64_t cycle = message_ != nullptr ? static_cast<std::uint64_t>(message_->servo_cycle()) : 0;
    const bool miss = refused || cycle <= last_servo_cycle_;
    if (!window_.empty()) {
      if (++window_position_ >= window_.size()) window_position_ = 0;
    }
    if (miss) {
      ++consecutive_misses_;
    } else {
      consecutive_misses_ = 0;
    }
    if (!window_.empty()) window_[window_position_] = miss;
    last_servo_cycle_ = cycle;
    if (consecutive_misses_ >= consecutive_limit_) triggered_ = true;
    std::uint32_t n = 0;
    for (bool b : window_) n += b ? 1u : 0u;
    misses_in_window_ = n;
    if (misses_in_window_ >= window_limit_) {
      triggered_ = true;
      return true;
    }
    return triggered_;
  }

  // Takes the message's servo_cycle as the last one without counting a miss or
  // touching the window; true when it was newer than the last one.
  bool Observe() {
    const std::uint64_t cycle = message_ != nullptr ? static_cast<std::uint64_t>(message_->servo_cycle()) : 0;
    const bool fresh = cycle > last_servo_cycle_;
    last_servo_cycle_ = cycle;
    return fresh;
  }

  std::string Status() const {
    return fmt::format("Missed messages. {}/{} sequentially, {}/{} in window.", consecutive_misses_,
                       consecutive_limit_, misses_in_window_, window_limit_);
  }

  bool triggered() const { return triggered_; }
  std::uint32_t consecutive_misses() const { return consecutive_misses_; }
  std::uint32_t misses_in_window() const { return misses_in_window_; }
  std::uint64_t last_servo_cycle() const { return last_servo_cycle_; }

private:
  const T* message_ = nullptr;
  bool triggered_ = false;
  std::uint32_t consecutive_misses_ = 0;
  std::uint32_t misses_in_window_ = 0;
  std::uint32_t consecutive_limit_;
  std::uint32_t window_limit_;
  std::vector<bool> window_;
  std::uint32_t window_position_ = 0;
  std::uint64_t last_servo_cycle_ = 0;
};

}  // namespace zarnik::arm_driver

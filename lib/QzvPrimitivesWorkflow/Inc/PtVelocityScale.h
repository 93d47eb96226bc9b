#pragma once
// The plan velocity scale: the one factor, 0 to 1, that the primitive system
// hands to its current primitive before every enter and every execute step
// (a plan hands it on to its active node), and by which the motion primitives
// slow their paths down. This object is its only owner; nothing else keeps a
// copy that could drift from it.
//
// Sources. Two set it, each through its own setter, both in percent:
//  - the operator: the plan velocity scale of the operator service.
//    0 to 100 % is taken; any other value is refused, reported and changes
//    nothing (a scale outside 0 to 1 would make every trajectory generator
//    fail the move);
//  - the external speed input: the speed ratio of the external control
//    interface (the fieldbus integer), passed by the control cycle every
//    cycle while an external interface is enabled. A negative input means
//    that no speed is given and sets nothing; an input above 100 % counts as
//    100 %.
//
// The rule between them: the last one set wins; the two do not combine.
// While the external input gives a speed, the cycle sets it every cycle, so
// it replaces an operator's value from the next cycle on; while it gives none
// (negative), the operator's value stays until the operator sets another.
// Before either has set it the scale is 1 (100 %).
//
// Threads. Either setter and every reader may run on any thread (the
// operator's on gRPC threads, the external input's on the control thread).
// Value and source are one atomic word: a reader never sees the value of one
// source under the name of the other, and nothing takes a lock.
#include <atomic>
#include <cstdint>

#include "QzvStatus.h"

namespace qzv {

class PtVelocityScale {
public:
  /// Who set the current value.
  enum class Source : std::uint8_t { None, Operator, ExternalInput };

  /// The operator's plan velocity scale; outside 0..100 % refused (reported), value unchanged.
  [[nodiscard]] QzvSt setByOperator(std::int32_t percent);
  /// The external speed input of this cycle; negative: nothing given, nothing set; above 100 %: 100 %.
  void setByExternalInput(std::int32_t percent);

  /// The scale and who set it, read together.
  struct Setting {
    double value = 1.0;
    Source source = Source::None;
  };

  /// The scale, 0 to 1.
  double value() const { return percentOf(m_word.load(std::memory_order_relaxed)) / 100.0; }
  /// The scale with its source (None before the first set).
  Setting setting() const {
    const std::uint32_t word = m_word.load(std::memory_order_relaxed);
    return {percentOf(word) / 100.0, sourceOf(word)};
  }

private:
  static constexpr std::uint32_t pack(std::uint32_t percent, Source s) {
    return percent | (static_cast<std::uint32_t>(s) << 8);
  }
  static constexpr std::uint32_t percentOf(std::uint32_t word) { return word & 0xFFu; }
  static constexpr Source sourceOf(std::uint32_t word) { return static_cast<Source>(word >> 8); }

  std::atomic<std::uint32_t> m_word{pack(100, Source::None)};
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace qzv

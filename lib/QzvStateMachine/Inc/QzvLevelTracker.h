#pragma once
// Debounces a boolean input and times it in calls (control cycles): after a
// change the count of the current level grows by the step on every further
// call until the user clears the changed bit.
#include <cstdint>

namespace qzv {

struct QzvLevelTracker {
  bool cur = false;
  bool prev = false;
  bool rising = false;
  bool falling = false;
  bool changed = false;
  std::uint32_t highCount = 0;
  std::uint32_t lowCount = 0;
  std::uint32_t step = 1;

  void update(bool level) {
    cur = level;
    if (level != prev) {
      prev = level;
      highCount = 0;
      lowCount = 0;
      changed = true;
      rising = level;
      falling = !level;
      return;
    }
    rising = false;
    falling = false;
    if (changed) {
      if (level) {
        highCount += step;
      } else {
        lowCount += step;
      }
    } else {
      highCount = 0;
      lowCount = 0;
    }
  }
};

}  // namespace qzv

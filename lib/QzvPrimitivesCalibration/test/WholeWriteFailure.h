#pragma once
// One step of the whole-file writes of files whose name holds a given text made
// to fail (EIO) while the object lives; every other write goes through. The
// writes may be a pool job's.
#include <atomic>
#include <string>
#include <utility>

#include "QzvFileSystem.h"

namespace qzv::test {

class WholeWriteFailure {
public:
  WholeWriteFailure(filesystem::WholeWriteStep step, std::string nameHolds) {
    s_step = step;
    s_name = std::move(nameHolds);
    s_failed = 0;
    filesystem::_SetWholeWriteHook(&hook);
  }
  ~WholeWriteFailure() { filesystem::_SetWholeWriteHook(nullptr); }
  WholeWriteFailure(const WholeWriteFailure&) = delete;
  WholeWriteFailure& operator=(const WholeWriteFailure&) = delete;
  /// How many steps were failed.
  static int failed() { return s_failed.load(); }

private:
  static bool hook(filesystem::WholeWriteStep step, const std::string& path) {
    if (step != s_step || path.find(s_name) == std::string::npos) return true;
    ++s_failed;
    return false;
  }
  static inline filesystem::WholeWriteStep s_step{};
  static inline std::string s_name;
  static inline std::atomic<int> s_failed{0};  // a job of the pool may write
};

}  // namespace qzv::test

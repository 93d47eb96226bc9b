#pragma once
// Helpers shared by the performance-test and identification primitives: the
// background-job tracker that keeps a primitive alive until its task-pool jobs
// have ended, the checks that keep file names from plan inputs inside the
// result folder, in-place reading of text inputs, name-table look-ups and the
// robot-model threshold table.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "ParamSet.h"
#include "QzvInplaceJob.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

class CMultiTaskController;

/// Counts the jobs a primitive has queued and not yet finished (or dropped).
/// The primitive's destructor waits for them, so a job never outlives the
/// members it works on.
class PerfJobTracker {
public:
  /// A job's closure, kept in place (a lambda capturing `this` and a few values fits).
  using Job = InplaceJob<160>;

  PerfJobTracker() : m_pending(std::make_shared<std::atomic<int>>(0)) {}
  ~PerfJobTracker() { waitIdle(); }
  PerfJobTracker(const PerfJobTracker&) = delete;
  PerfJobTracker& operator=(const PerfJobTracker&) = delete;

  /// Queues `job` on the task pool under `name` (priority 20, no CPU affinity;
  /// priority < 0: the pool's default priority). The tracker counts it until the
  /// job has run or the pool has dropped it. Queuing allocates nothing and never
  /// waits, so the control cycle may queue; a full pool refuses the job.
  [[nodiscard]] QzvSt enqueue(std::string_view name, Job job, std::int32_t priority = 20);
  /// Waits (at most `limitSec` seconds) until no job is pending; false on time-out.
  bool waitIdle(double limitSec = 60.0) const;
  int pending() const { return m_pending->load(); }

private:
  std::shared_ptr<std::atomic<int>> m_pending;
};

/// A file-name part from a plan input (prefix, date-time text): refused when it
/// holds a path separator or a NUL, so the file it names stays in the result folder.
[[nodiscard]] QzvSt checkFileNamePart(std::string_view part, const char* what);
/// A whole file name from a plan input: one plain name, optionally behind "./";
/// refused when empty, ".", "..", or holding a separator or a NUL.
[[nodiscard]] QzvSt checkPlainFileName(std::string_view name, const char* what);

/// The text of the input `name` in place (valid while the input keeps its value):
/// refused when there is no such input, it is not a text or it has no value.
[[nodiscard]] QzvSt readTextInput(const ParamSet& set, std::string_view name, std::string_view* out);
/// The list input `name` in place (valid while the input keeps its value): refused
/// when there is no such input, it is not a list of that type or it has no value.
[[nodiscard]] QzvSt readListInput(const ParamSet& set, std::string_view name, const std::vector<double>** out);
[[nodiscard]] QzvSt readListInput(const ParamSet& set, std::string_view name, const std::vector<std::int32_t>** out);
/// Copies the text input `name` into `out` within the capacity `out` already has
/// (so nothing is allocated): a longer text is refused.
[[nodiscard]] QzvSt copyTextInput(const ParamSet& set, std::string_view name, std::string* out);
/// Gives the text parameter `name` of `set` room for `chars` characters, so that
/// values up to that length are written into it without allocating; false when
/// there is no such text parameter.
bool reserveText(ParamSet& set, std::string_view name, std::size_t chars);
/// Gives the list of numbers `name` of `set` room for `count` values, so that lists up
/// to that length are written into it without allocating; false when there is no such list.
bool reserveList(ParamSet& set, std::string_view name, std::size_t count);

/// Index of `name` in the table (exact match), or 0 (the tables' "UNKNOWN").
template <std::size_t N>
std::int32_t nameIndex(const NameTable<N>& table, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == name) return static_cast<std::int32_t>(i);
  }
  return 0;
}

/// True when the robot model name is one of the first four entries of QzvRobotModelName.
bool isKnownTestRobotModel(std::string_view robotName);

/// Joint count of the controller's robot data (0 without controller or data).
std::uint32_t controllerJointCount(const CMultiTaskController* controller);

/// Round half away from zero to a multiple of 1/scale.
double roundTo(double value, double scale);

}  // namespace qzv

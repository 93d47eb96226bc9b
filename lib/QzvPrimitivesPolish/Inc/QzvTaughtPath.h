#pragma once
// Taught path files: the TCP poses a learning primitive recorded, written as
// the trajectory pattern text format (one "Scatter" point "P0", "P1", ... per
// pose, world coordinates, quaternion and Z-Y-X angles in degrees, numbers as
// %g with six significant digits) into "<root>specs/trajectory/<name>.traj",
// where <root> is the configuration path cut before its first "specs".
//
// TaughtPathRecorder holds the points of one run. The control cycle records
// into storage reserved at construction (nothing is allocated per point);
// `startWrite` hands the points to a background job, after which the cycle
// records nothing more; the job converts and writes them and then reports
// the outcome (written, or failed with a report: a file that cannot be opened
// or written is never reported as written). A new run (`reset`) never waits
// for the writer: the points of the run before are with the writer in storage
// of their own (also made at construction), and are still written; the new
// run records into the other list, and hands it over once the writer is free.
#include <atomic>
#include <memory>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvBackgroundJob.h"
#include "QzvStatus.h"
#include "QzvTrajectoryParam.h"

namespace qzv {

/// One recorded point: TCP pose in the world, force, velocity and acceleration.
struct TaughtPoint {
  Eigen::Vector3d pos = Eigen::Vector3d::Zero();
  Eigen::Matrix3d rot = Eigen::Matrix3d::Identity();
  Eigen::Matrix<double, 6, 1> force = Eigen::Matrix<double, 6, 1>::Zero();
  double velocity = 0.0;
  double acceleration = 0.0;
};

/// The folder of taught path files below a configuration path.
std::string taughtPathFolder(const std::string& configPath);
/// The same into `out`, in its storage (no allocation while it has the room).
void taughtPathFolder(std::string_view configPath, std::string* out);
/// The points as a trajectory (one point pattern "P<i>" each, spline, "Z0").
[[nodiscard]] QzvSt taughtPointsToTrajectory(const std::vector<TaughtPoint>& points, QzvTrajectoryParam* traj);
/// The text of a taught path file for the points.
[[nodiscard]] QzvSt taughtPathText(const std::vector<TaughtPoint>& points, std::string* text);
/// Writes the points as "<name>.traj" in `folder` (created when missing); the
/// name must stay inside the folder. Replaces an older file of that name.
[[nodiscard]] QzvSt writeTaughtPath(const std::vector<TaughtPoint>& points, const std::string& folder,
                                    const std::string& name);

class TaughtPathRecorder {
public:
  /// Points one run records at most; further points are dropped (and counted).
  static constexpr std::size_t k_maxPoints = 20000;
  /// Longest file name and folder handed to the writer without new storage (longer ones are taken too).
  static constexpr std::size_t k_reservedNameChars = 255;
  static constexpr std::size_t k_reservedFolderChars = 4095;
  enum class State : int { recording, writing, written, failed };

  TaughtPathRecorder();
  TaughtPathRecorder(const TaughtPathRecorder&) = delete;
  TaughtPathRecorder& operator=(const TaughtPathRecorder&) = delete;

  /// A new run (control thread): empties the list. Never waits: a write of the
  /// run before goes on with its own points.
  void reset(const std::string& name);
  /// Adds a point while recording; false once the points were handed to the writer or the list is full.
  bool add(const QzvFrame& pose, const Eigen::Matrix<double, 6, 1>& force, double velocity, double acceleration);
  /// Hands the points to the job "writePathToFile" that writes them into `folder`;
  /// refused while the writer still writes the points of an earlier run (writerBusy).
  [[nodiscard]] QzvSt startWrite(std::string_view folder, int priority = 20);
  /// As startWrite into the taught path folder below `configPath` (taughtPathFolder), the
  /// folder composed in the writer's own room: nothing is allocated for it on the cycle.
  [[nodiscard]] QzvSt startWriteBelow(std::string_view configPath, int priority = 20);
  /// The writer still holds the points of an earlier run: startWrite has to wait (a later cycle).
  bool writerBusy() const { return m_writer->busy.load(std::memory_order_acquire); }
  /// The state of this run's points.
  State state() const { return m_handedOver ? m_writer->state.load(std::memory_order_acquire) : State::recording; }
  bool written() const { return state() == State::written; }
  bool writeQueued() const { return m_handedOver; }
  std::size_t size() const { return points().size(); }
  std::size_t dropped() const { return m_dropped; }
  const std::string& name() const { return m_name; }
  /// This run's points (read them only while recording, or after the job has ended).
  const std::vector<TaughtPoint>& points() const { return m_handedOver ? m_writer->points : m_points; }

private:
  /// Hands the points, with the folder already in the writer's room, to the write job.
  [[nodiscard]] QzvSt handOver(int priority);
  /// The points a write job writes, with their name and folder, held by that job.
  struct Writer {
    std::vector<TaughtPoint> points;
    std::string name, folder;
    std::size_t dropped = 0;
    std::atomic<State> state{State::written};
    std::atomic<bool> busy{false};  // a queued or running job holds it
  };
  std::vector<TaughtPoint> m_points;  // this run's, while recording
  std::string m_name;
  std::size_t m_dropped = 0;
  bool m_handedOver = false;  // this run's points are the writer's
  // Made with the recorder; a queued write job keeps it too, so that the job may be
  // dropped or reach a worker after the recorder is gone.
  std::shared_ptr<Writer> m_writer;
  BackgroundJobGuard m_job;  // declared last: ends before the points go
};

}  // namespace qzv

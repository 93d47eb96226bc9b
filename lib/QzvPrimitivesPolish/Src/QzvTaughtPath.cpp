#include "QzvTaughtPath.h"

#include <google/protobuf/text_format.h>

#include <filesystem>

#include <fmt/format.h>

#include "CPrimitiveMoveMicroLine.h"
#include "QzvBusyHold.h"
#include "QzvFileSystem.h"

namespace qzv {

void taughtPathFolder(std::string_view configPath, std::string* out) {
  const std::size_t cut = configPath.find("specs");
  out->assign(cut == std::string_view::npos ? configPath : configPath.substr(0, cut));
  out->append("specs/trajectory/");
}

std::string taughtPathFolder(const std::string& configPath) {
  std::string folder;
  taughtPathFolder(configPath, &folder);
  return folder;
}

QzvSt taughtPointsToTrajectory(const std::vector<TaughtPoint>& points, QzvTrajectoryParam* traj) {
  if (traj == nullptr) return _QZV_ERROR(QZV_FAULT, "no trajectory to fill");
  traj->m_patterns.clear();
  traj->m_points.clear();
  traj->m_patterns.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TaughtPoint& p = points[i];
    if (!p.pos.allFinite() || !p.rot.allFinite() || !p.force.allFinite() || !std::isfinite(p.velocity) ||
        !std::isfinite(p.acceleration))
      return _QZV_ERROR(QZV_FAULT, "taught point {} holds a value that is not a finite number", i);
    auto point = std::make_shared<PointPattern>();
    point->m_kind = PatternParam::Scatter;
    point->m_name = fmt::format("P{}", i);
    point->m_coord.frame = QzvFrame(p.pos, p.rot);  // stores the Z-Y-X angles of the matrix
    point->m_coord.coordType = CoordinateType::WORLD;
    point->m_coord.coordRef = k_worldOrigin;
    point->m_wrench = p.force;
    point->m_velocity = p.velocity;
    point->m_acceleration = p.acceleration;
    point->m_pathProfile = PathProfile::spline;
    point->m_blendZone = "Z0";
    traj->m_patterns.push_back(point);
  }
  return QZV_OK;
}

QzvSt taughtPathText(const std::vector<TaughtPoint>& points, std::string* text) {
  QzvTrajectoryParam traj;
  QzvSt st = taughtPointsToTrajectory(points, &traj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  proto::TrajectoryParams msg;
  if ((st = traj.qzvTrajectoryToProto(&msg, true)) != QZV_OK) return _QZV_ERROR(st);
  if (!google::protobuf::TextFormat::PrintToString(msg, text))
    return _QZV_ERROR(QZV_FAULT, "failed to print the taught path");
  return QZV_OK;
}

QzvSt writeTaughtPath(const std::vector<TaughtPoint>& points, const std::string& folder, const std::string& name) {
  if (name.empty()) return _QZV_ERROR(QZV_FAULT, "taught path file name is empty");
  std::string path;
  QzvSt st = fileInFolder(folder, name + ".traj", &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::string text;
  if ((st = taughtPathText(points, &text)) != QZV_OK) return _QZV_ERROR(st);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Replaced whole: a failed write keeps the path taught before.
  if (filesystem::_WriteFileAtomic(path, text) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "failed to write taught path file [{:s}]", path);
  return QZV_OK;
}

TaughtPathRecorder::TaughtPathRecorder() : m_writer(std::make_shared<Writer>()) {
  m_points.reserve(k_maxPoints);
  m_name.reserve(k_reservedNameChars);
  m_writer->points.reserve(k_maxPoints);
  m_writer->name.reserve(k_reservedNameChars);
  m_writer->folder.reserve(k_reservedFolderChars);
}

void TaughtPathRecorder::reset(const std::string& name) {
  // The writer keeps the points handed to it; this run records into the other list.
  m_handedOver = false;
  m_points.clear();
  m_name = name;
  m_dropped = 0;
}

bool TaughtPathRecorder::add(const QzvFrame& pose, const Eigen::Matrix<double, 6, 1>& force, double velocity,
                             double acceleration) {
  // Once handed over, the list belongs to the writing job.
  if (m_handedOver) return false;
  if (m_points.size() >= k_maxPoints) {
    ++m_dropped;
    return false;
  }
  TaughtPoint& p = m_points.emplace_back();
  p.pos = pose.m_pos;
  p.rot = pose.m_rot;
  p.force = force;
  p.velocity = velocity;
  p.acceleration = acceleration;
  return true;
}

QzvSt TaughtPathRecorder::startWrite(std::string_view folder, int priority) {
  if (m_handedOver) return _QZV_ERROR(QZV_FAULT, "taught path [{:s}] is already handed to its writer", m_name);
  if (writerBusy())
    return _QZV_ERROR(QZV_FAULT, "taught path [{:s}]: the writer still writes the path of an earlier run", m_name);
  m_writer->folder.assign(folder);
  return handOver(priority);
}

QzvSt TaughtPathRecorder::startWriteBelow(std::string_view configPath, int priority) {
  if (m_handedOver) return _QZV_ERROR(QZV_FAULT, "taught path [{:s}] is already handed to its writer", m_name);
  if (writerBusy())
    return _QZV_ERROR(QZV_FAULT, "taught path [{:s}]: the writer still writes the path of an earlier run", m_name);
  taughtPathFolder(configPath, &m_writer->folder);
  return handOver(priority);
}

QzvSt TaughtPathRecorder::handOver(int priority) {
  // The job's storage: the list is swapped in (the writer's emptied list becomes this
  // recorder's), the texts copied into room made at construction.
  Writer& w = *m_writer;
  w.points.clear();
  w.points.swap(m_points);
  w.name = m_name;
  w.dropped = m_dropped;
  w.state.store(State::writing, std::memory_order_relaxed);
  w.busy.store(true, std::memory_order_release);
  // Frees the writer when the pool is done with the job, run or dropped; a job
  // that never ran leaves its path not written.
  struct MarkNotWritten {
    void operator()(Writer& w) const noexcept {
      State writing = State::writing;
      (void)w.state.compare_exchange_strong(writing, State::failed, std::memory_order_acq_rel);
    }
  };
  auto work = [hold = SharedBusyHold<Writer, MarkNotWritten>(m_writer)]() -> QzvSt {
    Writer& job = *hold;
    if (job.dropped > 0)
      _QZV_WARNING("taught path [{:s}]: {} points beyond {} were not recorded", job.name, job.dropped, k_maxPoints);
    const QzvSt st = writeTaughtPath(job.points, job.folder, job.name);
    if (st != QZV_OK) {
      job.state.store(State::failed, std::memory_order_release);
      return _QZV_ERROR(st);
    }
    job.points.clear();
    job.state.store(State::written, std::memory_order_release);
    return QZV_OK;
  };
  static_assert(BackgroundJobGuard::Work::fitsInPlace<decltype(work)>, "the write job must be kept in place");
  m_handedOver = true;
  const QzvSt st = m_job.enqueue(std::move(work), "writePathToFile", priority);
  if (st != QZV_OK) {
    // Nothing queued (the hold has freed the writer): the points are this run's again.
    m_handedOver = false;
    m_points.swap(w.points);
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv

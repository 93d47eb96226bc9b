// Fuzz harness of the trajectory pattern file: the input is the file's text (the
// protobuf text format), expanded into waypoints as a plan loads it.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <spdlog/spdlog.h>

#include "QzvTrajectoryParam.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  google::protobuf::SetLogHandler(nullptr);  // text-format complaints are expected
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  proto::TrajectoryParams msg;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!google::protobuf::TextFormat::ParseFromString(text, &msg)) return 0;
  qzv::QzvTrajectoryParam t;
  if (t.protoToQzvTrajectory(msg) != QZV_OK) return 0;
  // A file taken expands into finite waypoints within the limit.
  if (t.m_points.size() > qzv::QzvTrajectoryParam::k_maxWaypoints) std::abort();
  for (const auto& p : t.m_points) {
    if (!p->m_coord.frame.m_pos.allFinite() || !p->m_coord.frame.m_rot.allFinite() || !p->m_wrench.allFinite() ||
        !std::isfinite(p->m_velocity) || !std::isfinite(p->m_acceleration))
      std::abort();
  }
  proto::TrajectoryParams back;
  if (t.qzvTrajectoryToProto(&back, true) != QZV_OK) std::abort();
  return 0;
}

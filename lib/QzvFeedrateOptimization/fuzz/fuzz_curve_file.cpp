// Fuzz harness of the feed-rate optimiser's curve files ("MOVJ q1..q7 (deg) v a zone"
// lines): the file is read and prepared (cusps, rest cuts, corner blends, splitting)
// on the seven-joint test arm; short paths are also timed by the linear programs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "FeedTestArm.h"
#include "QzvTrajectoryOptimizer.h"

namespace {

struct Rig {
  Rig() : dir("fuzz-curvefile"), path(dir + "curves.txt") {
    data = qzv::test::feedArmData("rbdl", 1000.0);
    if (opt.init(data) != QZV_OK) std::abort();
    start = Eigen::VectorXd::Zero(7);
    start[1] = 0.35;
    start[3] = -1.4;
    start[5] = 1.05;
  }
  qzv::test::TempDir dir;
  std::string path;
  qzv::QzvRobotData data;
  qzv::QzvTrajectoryOptimizer opt;
  Eigen::VectorXd start;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  {
    std::ofstream out(rig.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  qzv::QzvTrajectoryOptimizer& opt = rig.opt;
  if (opt.reset() != QZV_OK || opt.setStartPosition(rig.start) != QZV_OK) std::abort();
  if (opt.parseCurves(rig.path) != QZV_OK) return 0;
  if (opt.m_qParsed.empty() || opt.m_qParsed.size() > static_cast<std::size_t>(qzv::k_maxCurveFilePieces)) std::abort();
  for (const auto& c : opt.m_qParsed)
    if (!c.m_endPt.allFinite() || !(c.m_endPt.cwiseAbs().maxCoeff() <= qzv::k_maxCurveJointDeg * M_PI / 180.0 + 1e-9))
      std::abort();
  if (opt.checkCurves() != QZV_OK || opt.cutZeroCurves() != QZV_OK || opt.smoothCurves() != QZV_OK ||
      opt.splitCurves() != QZV_OK)
    return 0;
  if (opt.m_qSplit.size() <= 8) {
    if (opt.run() != QZV_OK) return 0;
    double param = 0.0;
    bool finished = false;
    for (int n = 0; n < 20000 && !finished; ++n)
      if (opt.step(&param, &finished, nullptr, nullptr, nullptr, nullptr) != QZV_OK) break;
  }
  return 0;
}

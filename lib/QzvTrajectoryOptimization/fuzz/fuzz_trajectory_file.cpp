// Fuzz harness of the trajectory file reader. The first byte picks the file kind
// (its value modulo 8, so unknown kinds are tried too); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <spdlog/spdlog.h>

#include "QzvTempDir.h"
#include "TrajectoryParser.h"

namespace {

struct TempFile {
  qzv::test::TempDir dir{"fuzz-trajfile"};
  std::string path = dir + "input.txt";
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TempFile file;
  if (size == 0) return 0;
  {
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  qzv::TrajectoryParser p;
  const unsigned kind = data[0] % 8;
  if (p.parseFile(file.path, kind) != QZV_OK) return 0;
  // What a successful parse holds fits its kind and the limits.
  const std::size_t rows = p.m_goalJntPos.size() + p.m_goalPoses.size() + p.m_maxJntVel.size() + p.m_maxJntAccel.size();
  if (rows == 0 || rows > qzv::k_maxTrajectoryFileRows) std::abort();
  for (const auto& v : p.m_goalJntPos)
    if (static_cast<std::size_t>(v.size()) > qzv::k_maxTrajectoryRowValues) std::abort();
  if ((kind == qzv::JOINTPATH && p.m_times.size() != p.m_goalJntPos.size()) ||
      (kind == qzv::CARTPATH && p.m_times.size() != p.m_goalPoses.size()) ||
      (kind == qzv::HYBRIDPATH && p.m_goalWrench.size() != p.m_goalPoses.size()))
    std::abort();
  return 0;
}

#pragma once
// The moves read from a file below the configuration folder (a list of
// postures, a timed joint path, a taught Cartesian path): the joint moves'
// configuration and inputs, and tests on the simulated arm with a temporary
// configuration folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "QzvFileSystem.h"
#include "QzvTempDir.h"

namespace qzv::pttest {

// A joint move of type that reads the file "pathfile", on a posture task.
inline PtConfigParams jointFileMoveConfig(const std::string& name, const std::string& type) {
  PtConfigParams c = moveConfig(name, type, jointPathInputsWith({{"pathfile", ParamType::STRING}}));
  c.m_taskParams.push_back(postureTask());
  return c;
}

// Its inputs: 60 deg/s and 120 deg/s^2 on every joint, absolute postures, the file.
inline void jointFileMoveInputs(CPrimitiveBase& pt, const std::string& file) {
  setInput(pt, "maxJntVel", std::vector<double>(7, 60.0));
  setInput(pt, "maxJntAcc", std::vector<double>(7, 120.0));
  setInput(pt, "relativeToStart", false);
  setInput(pt, "targetTolLevel", 1);
  setInput(pt, "pathfile", file);
}

// The simulated arm with its speed limits and a temporary configuration folder
// (named after the test) holding the empty folder `sub`.
class ConfigFolderTest : public ::testing::Test {
protected:
  ConfigFolderTest(const char* name, const char* sub) : tmp(name), dir(tmp.path()), m_sub(sub) {}
  void SetUp() override {
    setSpeedLimits(sim.data);
    std::filesystem::create_directories(dir + "/" + m_sub);
    sim.data.config_path = dir;
  }
  PtSim sim;
  test::TempDir tmp;
  const std::string dir;

private:
  std::string m_sub;
};

// As ConfigFolderTest, with a scene object pool in the state set for the
// coordinates of the Cartesian path moves.
class CartConfigFolderTest : public ConfigFolderTest {
protected:
  CartConfigFolderTest(const char* name, const char* sub) : ConfigFolderTest(name, sub) {
    sim.states.m_objPool = &objects;
  }
  QzvObjPool objects;
};

// A file whose reading is held in the middle of a job's run, as a slow disk
// would hold it: the file is there with `content`, and a job that reads it
// (through the confined reader) waits, once the file is open and judged, until
// release(). So that a caller that waits for that job cannot hang the test, the
// read goes on anyway `limit` after the reader came. One held file at a time.
class HeldFile {
public:
  HeldFile(std::string path, std::string content, std::chrono::milliseconds limit = std::chrono::seconds(5))
      : m_path(std::filesystem::path(path).lexically_normal().string()), m_limit(limit) {
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
    m_made = std::filesystem::is_regular_file(m_path) && s_held.exchange(this) == nullptr;
    if (m_made) filesystem::_SetReadBeneathHook(&hook);
  }
  ~HeldFile() {
    release();
    if (!m_made) return;
    filesystem::_SetReadBeneathHook(nullptr);
    s_held.store(nullptr);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool made() const { return m_made; }
  /// True once a reader has the file open (waited for up to `limit`); it then waits before its read.
  bool waitForReader(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, limit, [this] { return m_came; });
  }
  /// The reader goes on and reads the file whole.
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_wake.notify_all();
  }

private:
  static void hook(const std::string& folder, const std::string& relative) {
    HeldFile* held = s_held.load();
    if (held == nullptr ||
        std::filesystem::path(folder + "/" + relative).lexically_normal().string() != held->m_path) {
      return;
    }
    std::unique_lock<std::mutex> lock(held->m_mutex);
    held->m_came = true;
    held->m_wake.notify_all();
    held->m_wake.wait_for(lock, held->m_limit, [held] { return held->m_released; });
  }
  static inline std::atomic<HeldFile*> s_held{nullptr};
  std::string m_path;
  std::chrono::milliseconds m_limit;
  bool m_made = false;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_came = false, m_released = false;
};

}  // namespace qzv::pttest

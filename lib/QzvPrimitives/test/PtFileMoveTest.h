#pragma once
// The moves read from a file below the configuration folder (a list of
// postures, a timed joint path, a taught Cartesian path): the joint moves'
// configuration and inputs, and tests on the simulated arm with a temporary
// configuration folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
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

// A named pipe in place of a file, so that a job reading it is held in the
// middle of its run: its read waits until release() writes `content` and
// closes the pipe. So that a caller that waits for that job cannot hang the
// test, the pipe is released anyway `limit` after the reader came.
class HeldFile {
public:
  HeldFile(std::string path, std::string content, std::chrono::milliseconds limit = std::chrono::seconds(5))
      : m_path(std::move(path)), m_content(std::move(content)), m_limit(limit) {
    m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
  }
  ~HeldFile() {
    release();
    if (m_watch.joinable()) m_watch.join();
    if (!m_made) return;
    // A reader still waiting to open it (or coming now) gets an empty file, a later one none.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK);
    ::unlink(m_path.c_str());
    if (fd >= 0) ::close(fd);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool made() const { return m_made; }
  /// True once a reader has opened the pipe (polled for up to `limit`); it then waits in its read.
  bool waitForReader(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int fd = -1;
    while ((fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_fd = fd;
    }
    m_watch = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait_for(lock, m_limit, [this] { return m_fd < 0; });
      lock.unlock();
      release();
    });
    return true;
  }
  /// The reader gets the content and the end of the file.
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0) return;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    std::size_t done = 0;
    while (done < m_content.size()) {
      const ssize_t n = ::write(m_fd, m_content.data() + done, m_content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(m_fd);
    m_fd = -1;
    m_wake.notify_all();
  }

private:
  std::string m_path, m_content;
  std::chrono::milliseconds m_limit;
  bool m_made = false;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  int m_fd = -1;
  std::thread m_watch;
};

}  // namespace qzv::pttest

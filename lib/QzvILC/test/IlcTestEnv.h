#pragma once
// Shared set-up of the ILC tests: the process task pool at normal priority and
// a unique temporary folder per test.
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ILCModule.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv::test {

class IlcPoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
      ASSERT_EQ(Singleton<TaskPool>::instance()->start(3, 1, 20), QZV_OK);
    }
  }
};

// A test with its own temporary folder (removed after the test).
class TmpDirTest : public ::testing::Test {
protected:
  std::string path(const std::string& name) const { return m_dir + name; }
  TempDir m_dir{"ilc"};
};

// Holds every worker of the process task pool until release() or the end of
// its scope, so that a job queued meanwhile waits in the queue.
class PoolHold {
public:
  PoolHold() = default;
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  ~PoolHold() { release(); }

  // Puts a holding job on every worker and waits until each runs; call under
  // ASSERT_NO_FATAL_FAILURE.
  void hold() {
    TaskPool* pool = Singleton<TaskPool>::instance();
    for (std::size_t w = 0; w < pool->workerCount(); ++w) {
      ASSERT_EQ(pool->enqueue(
                    [gate = m_gate, holding = m_holding]() {
                      ++*holding;
                      gate.wait();
                      return QZV_OK;
                    },
                    std::string("hold")),
                QZV_OK);
    }
    ASSERT_TRUE(waitUntil([&]() { return m_holding->load() == static_cast<int>(pool->workerCount()); }));
  }
  void release() {
    if (m_released) return;
    m_released = true;
    m_release.set_value();
  }

private:
  std::promise<void> m_release;
  std::shared_future<void> m_gate = m_release.get_future().share();
  std::shared_ptr<std::atomic<int>> m_holding = std::make_shared<std::atomic<int>>(0);
  bool m_released = false;
};

inline std::string readText(const std::string& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
}

inline std::vector<IlcVector6d> readSamples(const std::string& file) {
  std::vector<IlcVector6d> v;
  std::ifstream in(file);
  IlcVector6d s;
  while (in >> s[0] >> s[1] >> s[2] >> s[3] >> s[4] >> s[5]) v.push_back(s);
  return v;
}

inline bool waitReady(ILCModule& m) {
  return waitUntil([&]() { return m.isSaved() && m.isDataReady(); });
}
inline bool waitSaved(ILCModule& m) {
  return waitUntil([&]() { return m.isSaved(); });
}

}  // namespace qzv::test

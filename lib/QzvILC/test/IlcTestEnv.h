#pragma once
// Shared set-up of the ILC tests: the process task pool at normal priority and
// a unique temporary folder per test.
#include <fstream>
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

#pragma once
// Plan variables for tests of a background job: a coordinate variable whose
// read, once armed, holds the reading thread (the job resolving it) until
// released or 10 s passed, so the job is known to be running meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ParamCoord.h"
#include "ParamSet.h"

namespace qzv::pttest {

// A coordinate variable whose read, once armed, holds the reading thread until
// released or 10 s passed.
class HeldCoord : public ParamCoord {
public:
  QzvSt getData(void* out) const override {
    bool armed = true;
    if (m_armed.compare_exchange_strong(armed, false)) {
      m_held.store(true);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!m_release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ParamCoord::getData(out);
  }
  mutable std::atomic<bool> m_armed{false}, m_held{false};
  std::atomic<bool> m_release{false};
};

// Plan variables holding HeldCoord records (the set owns them).
struct HeldVariables : ParamSet {
  HeldCoord* add(const std::string& name, const QzvCoordinate& value) {
    auto* p = new HeldCoord;
    p->m_name = name;
    EXPECT_EQ(p->setData(&value), QZV_OK);
    m_params.push_back(p);
    return p;
  }
};

}  // namespace qzv::pttest

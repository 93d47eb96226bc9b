#pragma once
// Plan variables for tests of a background job: a coordinate variable whose
// read, once armed, holds the reading thread (the job resolving it) until
// released or 10 s passed, so the job is known to be running meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ParamCoord.h"
#include "ParamPool.h"
#include "QzvNameTables.h"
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

// The target of an earlier entry as the plan variable "first" of `params`: the
// world pose `pose`, whose read by the entry's job holds that job once armed.
// Going out of scope (also when an assertion fails) it lets the job go, calls
// `end` (which ends the primitive, and so its job, before the variables go) and
// takes the variables off `params`.
class HeldTarget {
public:
  HeldTarget(ParamPool& params, const QzvFrame& pose, std::function<void()> end)
      : m_params(params), m_end(std::move(end)) {
    QzvCoordinate first;
    first.frame = pose;
    first.coordType = CoordinateType::WORLD;
    first.coordRef = k_worldOrigin;
    m_held = m_vars.add("first", first);
    m_params.m_planVariables = &m_vars;
  }
  HeldTarget(const HeldTarget&) = delete;
  HeldTarget& operator=(const HeldTarget&) = delete;
  ~HeldTarget() {
    release();
    m_end();
    m_params.m_planVariables = nullptr;
  }
  /// The target input that names the variable.
  static QzvCoordinate coordinate() {
    QzvCoordinate c;
    c.coordType = CoordinateType::VAR;
    c.coordRef = "first";
    return c;
  }
  /// The next read holds its thread.
  void arm() { m_held->m_armed.store(true); }
  /// A job is held in the read now, or has been.
  bool held() const { return m_held->m_held.load(); }
  void release() { m_held->m_release.store(true); }

private:
  ParamPool& m_params;
  std::function<void()> m_end;
  HeldVariables m_vars;
  HeldCoord* m_held = nullptr;
};

}  // namespace qzv::pttest

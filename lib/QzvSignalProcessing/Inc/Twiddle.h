#pragma once
// Derivative-free coordinate search (twiddle) minimising a cost over a
// parameter vector, either in one call or one step per control cycle.
#include <cstdint>
#include <functional>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

class Twiddle {
public:
  using CostFunction = std::function<double(const std::vector<double>&)>;

  // Search states read by the owner.
  static constexpr std::uint32_t k_start = 0;
  static constexpr std::uint32_t k_nextParam = 1;
  static constexpr std::uint32_t k_tryUp = 2;
  static constexpr std::uint32_t k_tryDown = 3;
  static constexpr std::uint32_t k_stopped = 4;
  static constexpr std::uint32_t k_converged = 5;

  virtual ~Twiddle() = default;

  // Start parameters, one step size per parameter, and the cost to minimise.
  QzvSt init(const std::vector<double>& params, const std::vector<double>& steps, CostFunction cost);
  // One step of the search. A negative cost means "not measured yet": the same
  // candidate is evaluated again by the next call. `params` receives the
  // parameters at the end of every sweep.
  QzvSt update(std::vector<double>& params);
  // The whole search; `params` receives the final parameters.
  QzvSt run(std::vector<double>& params);

  CostFunction m_costFunc;
  std::vector<double> m_p;
  std::vector<double> m_dp;
  double m_bestCost = 1e9;
  std::uint32_t m_status = k_start;
  double m_lastCost = 0.0;
  std::uint32_t m_iterations = 0;  // completed sweeps of update
  std::uint32_t m_index = 0;       // parameter being tried by update
  double m_tolerance = 0.001;
};

}  // namespace qzv

/*
 * Minimises a cost function by nudging one parameter at a time and adapting each step size to
 * success or failure. run() does the whole search in a blocking loop, while update() is a state
 * machine that evaluates at most one candidate per call, for costs that have to be measured first.
 * Both work on the parameters, steps and best cost that init() sets, so init() must come first.
 */
#include "Twiddle.h"

#include <algorithm>

namespace qzv {

namespace {
constexpr std::uint32_t k_maxIterations = 1000000;

// An empty list yields 0, because dereferencing max_element of an empty range is undefined.
double largest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
}  // namespace

QzvSt Twiddle::init(const std::vector<double>& params, const std::vector<double>& steps, CostFunction cost) {
  if (params.empty()) {
    return _QZV_ERROR(QZV_FAULT, "twiddle needs at least one parameter");
  }
  if (params.size() != steps.size()) {
    return _QZV_ERROR(QZV_FAULT, "twiddle has {:d} parameters but {:d} step sizes", params.size(), steps.size());
  }
  if (!cost) {
    return _QZV_ERROR(QZV_FAULT, "twiddle needs a cost function");
  }
  m_p = params;
  m_dp = steps;
  m_costFunc = std::move(cost);
  m_status = k_start;
  // High enough that any first measured cost below 1e9 counts as an improvement.
  m_bestCost = 1e9;
  return QZV_OK;
}

QzvSt Twiddle::update(std::vector<double>& params) {
  if (m_status == k_stopped || m_status == k_converged) {
    return QZV_OK;
  }
  if (!m_costFunc || m_p.empty()) {
    return _QZV_ERROR(QZV_FAULT, "twiddle is not initialised");
  }
  if (params.size() != m_p.size()) {
    return _QZV_ERROR(QZV_FAULT, "twiddle has {:d} parameters, the output list {:d}", m_p.size(), params.size());
  }
  if (m_status == k_start) {
    m_index = 0;
    m_iterations = 0;
    m_bestCost = 1e9;
    m_status = k_nextParam;
  }
  if (m_status == k_nextParam) {
    m_p[m_index] += m_dp[m_index];
    m_status = k_tryUp;
  }
  if (m_status == k_tryUp || m_status == k_tryDown) {
    const double cost = m_costFunc(m_p);
    m_lastCost = cost;
    // State and candidate stay untouched, so the next call asks for the cost of the same candidate
    // again without adding the step twice.
    if (cost < 0.0) {
      return QZV_OK;  // candidate not measured yet
    }
    if (cost < m_bestCost) {
      m_bestCost = cost;
      m_dp[m_index] *= 1.1;
      ++m_index;
      m_status = k_nextParam;
    } else if (m_status == k_tryUp) {
      // From p + dp this lands on p - dp, which the next call evaluates. With p = 1.0 and dp = 0.1
      // the candidates are 1.1 and 0.9; if both fail, p returns to 1.0 and dp shrinks to 0.09.
      m_p[m_index] -= 2.0 * m_dp[m_index];
      m_status = k_tryDown;
      return QZV_OK;
    } else {
      m_p[m_index] += m_dp[m_index];
      m_dp[m_index] *= 0.9;
      ++m_index;
      m_status = k_nextParam;
    }
    if (m_index >= params.size()) {
      m_index = 0;
      ++m_iterations;
      // The caller sees new parameters only after a full round, not the candidate under trial.
      params = m_p;
    }
  }
  if (m_iterations > k_maxIterations) {
    m_status = k_stopped;
  }
  // Checked after the iteration limit, so convergence wins when both hold.
  if (largest(m_dp) < m_tolerance) {
    m_status = k_converged;
  }
  return QZV_OK;
}

QzvSt Twiddle::run(std::vector<double>& params) {
  if (!m_costFunc || m_p.empty()) {
    return _QZV_ERROR(QZV_FAULT, "twiddle is not initialised");
  }
  // Counts rounds over all parameters, not cost evaluations; a round needs one or two evaluations
  // per parameter.
  std::uint32_t budget = k_maxIterations + 2;
  while (largest(m_dp) > m_tolerance) {
    for (std::size_t i = 0; i < m_p.size(); ++i) {
      m_p[i] += m_dp[i];
      double cost = m_costFunc(m_p);
      if (cost < m_bestCost) {
        m_bestCost = cost;
        m_dp[i] *= 1.1;
        continue;
      }
      m_p[i] -= 2.0 * m_dp[i];
      cost = m_costFunc(m_p);
      if (cost < m_bestCost) {
        m_bestCost = cost;
        m_dp[i] *= 1.1;
      } else {
        m_p[i] += m_dp[i];
        m_dp[i] *= 0.9;
      }
    }
    if (--budget == 0) {
      _QZV_WARNING("Twiddle exceeded max iteration = {:d}.", k_maxIterations);
      break;
    }
  }
  params = m_p;
  return QZV_OK;
}

}  // namespace qzv

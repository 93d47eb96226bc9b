#pragma once
// Minimum-snap trajectory through waypoints of any dimension, sampled at any
// time; can replan on the fly: `update` prepares a new plan from the state the
// running one will have a little later in a second curve set and switches to it
// when sampling passes the switch time.
//
// The owner plans (`initialize`) in a background job and samples (`evaluate`)
// from the control cycle once `isInitialized` reads true; it must not sample
// while a planning call runs.
#include <Eigen/Core>

#include <array>
#include <atomic>
#include <vector>

#include "MinimumSnapSolver.h"
#include "QuinticSplineCurve.h"
#include "QzvSplineDefs.h"

namespace qzv {

class MinimumSnapTrajectoryGenerator {
public:
  using CurveSet = std::vector<PolynomialSplineCurve*>;

  MinimumSnapTrajectoryGenerator() = default;
  MinimumSnapTrajectoryGenerator(const MinimumSnapTrajectoryGenerator&) = delete;
  MinimumSnapTrajectoryGenerator& operator=(const MinimumSnapTrajectoryGenerator&) = delete;
  virtual ~MinimumSnapTrajectoryGenerator();

  QzvSt initialize(const std::vector<Eigen::VectorXd>& waypoints, double totalTime);
  // A second update before the first one's switch replaces the pending plan;
  // the set being sampled is never rebuilt.
  QzvSt update(const std::vector<Eigen::VectorXd>& waypoints, double totalTime, double delay);
  QzvSt evaluate(double t, QzvTrajectoryState* state);
  QzvSt locateAndSample(double t, QzvTrajectoryState* state);
  PolynomialSplineCurve* locateCurve(const CurveSet& curveSet, double t) const;
  QzvSt initializeCurve(CurveSet* curveSet);
  void removePolynomials();
  MinimumSnapTrajectoryGenerator& reset();

  bool isInitialized() const { return m_initialized.load(std::memory_order_acquire); }
  double endTime() const { return m_endTime; }
  double switchTime() const { return m_switchTime; }
  bool switchPending() const { return m_switchPending; }
  int activeIndex() const { return m_activeIndex; }

private:
  Eigen::MatrixXd m_coeffs;
  Eigen::VectorXd m_durations;
  double m_endTime = 0.0;
  MinimumSnapSolver m_solver;
  std::array<CurveSet, 2> m_curveSets;
  int m_activeIndex = 0;
  int m_fillIndex = 0;
  bool m_switchPending = false;
  double m_switchTime = 0.0;
  std::atomic<bool> m_initialized{false};
  unsigned int m_dim = 0;
  int m_numSegments = 0;
  double m_lastEvaluatedTime = 0.0;
};

}  // namespace qzv

#pragma once
// Piecewise order-7 polynomial trajectory of any dimension through waypoints
// that minimises the integral of the squared snap, with the split of the total
// time between the segments improved by gradient descent on that cost.
// Positions of all waypoints and velocity, acceleration and jerk at both ends
// are prescribed; the inner derivatives up to jerk are free and continuous.
#include <Eigen/Core>

#include <vector>

#include "QzvStatus.h"

namespace qzv {

class MinimumSnapSolver {
public:
  MinimumSnapSolver() = default;
  virtual ~MinimumSnapSolver() = default;

  QzvSt solve(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& startVel,
              const Eigen::VectorXd& endVel, const Eigen::VectorXd& startAcc, const Eigen::VectorXd& endAcc,
              const Eigen::VectorXd& startJerk, const Eigen::VectorXd& endJerk, double totalTime,
              unsigned int order);
  // Coefficients (segment i, power k in row i*(o+1)+k; one column per dimension) and durations.
  void getSolution(Eigen::MatrixXd* coeffs, Eigen::VectorXd* duration) const;
  // One full evaluation for the given durations.
  QzvSt runOptimization(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& durations,
                        double* cost, Eigen::MatrixXd* coeffs);
  QzvSt computeDirectionalGradient(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& durations,
                                   Eigen::VectorXd* gradient);

  void computeObjectiveMatrix(const Eigen::VectorXd& durations);
  void computeMappingMatrix(const Eigen::VectorXd& durations);
  void computeSelectionMatrix(const std::vector<Eigen::VectorXd>& waypoints);
  void computeHessianMatrix();
  void computeOptimalFreeStates();
  void statesToCoefficients();
  double computeTotalCost() const;
  // Row that maps one segment's coefficients to its r-th derivative at local time t.
  Eigen::RowVectorXd computeTimeCoeffs(double t, unsigned int r) const;
  void printMatrix(const Eigen::MatrixXd& m) const;

  unsigned int iterations() const { return m_iterations; }
  double timeScale() const { return m_timeScale; }

private:
  Eigen::MatrixXd m_Q;
  Eigen::MatrixXd m_A;
  Eigen::MatrixXd m_C;
  std::vector<Eigen::VectorXd> m_dF;
  std::vector<Eigen::VectorXd> m_dP;
  std::vector<Eigen::VectorXd> m_dFP;
  int m_nF = 0;
  Eigen::MatrixXd m_R;
  Eigen::MatrixXd m_RFP;
  Eigen::MatrixXd m_RPP;
  Eigen::MatrixXd m_AinvC;  // A^-1 C of the current evaluation
  Eigen::VectorXd m_durations;
  std::vector<double> m_segLengths;
  unsigned int m_N = 0;
  unsigned int m_order = 7;
  unsigned int m_numCoeffs = 0;
  unsigned int m_D = 0;
  Eigen::MatrixXd m_coeffs;
  Eigen::VectorXd m_startVel, m_endVel, m_startAcc, m_endAcc, m_startJerk, m_endJerk;
  double m_timeScale = 1.0;
  unsigned int m_iterations = 0;
  double m_prevCost = 0.0;
};

}  // namespace qzv

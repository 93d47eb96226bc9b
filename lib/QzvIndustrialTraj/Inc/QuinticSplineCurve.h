#pragma once
// One polynomial piece in time per axis, at most fifth order, between two trajectory samples.
#include <Eigen/Core>

#include <array>
#include <vector>

#include "QzvSplineDefs.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr unsigned int k_oneOrder = 1;
inline constexpr unsigned int k_thirdOrder = 3;
inline constexpr unsigned int k_fifthOrder = 5;
inline constexpr unsigned int k_seventhOrder = 7;

class QuinticSplineCurve {
public:
  using Coeffs = std::array<double, 6>;
  virtual ~QuinticSplineCurve() = default;

  QzvSt init(QzvTrajectoryState start, QzvTrajectoryState end);
  // Position, velocity and acceleration of every axis at absolute time t (clamped to the curve).
  void sample(double t, QzvTrajectoryState* state);
  void sampleCurve(const Coeffs& coeff, double tau, double* position, double* velocity, double* acceleration);
  void sampleCurveWithBounds(const Coeffs& coeff, double tau, double* position, double* velocity,
                             double* acceleration);
  void computeCoefficients(double p0, double p1, double T, Coeffs* coeff);
  void computeCoefficients(double p0, double v0, double p1, double v1, double T, Coeffs* coeff);
  void computeCoefficients(double p0, double v0, double a0, double p1, double v1, double a1, double T,
                           Coeffs* coeff);
  void computeTimePowers(double tau);

  std::vector<Coeffs> m_coeffs;
  Coeffs m_powers{};
  double m_startTime = 0.0;
  double m_duration = 0.0;
};

// One polynomial piece in time per axis, at most seventh order.
class PolynomialSplineCurve {
public:
  virtual ~PolynomialSplineCurve() = default;

  // Takes the coefficients as they are: one column per axis, row k the coefficient of tau^k.
  QzvSt init(const Eigen::MatrixXd& coeffs, double startTime, double duration);
  QzvSt init(QzvTrajectoryState start, QzvTrajectoryState end);
  // All five derivatives of every axis at absolute time t (clamped to the curve).
  void sample(double t, QzvTrajectoryState* state);
  void sampleCurve(const Eigen::Ref<const Eigen::VectorXd>& coeff, double tau, double* position, double* velocity, double* acceleration,
                   double* jerk, double* snap);
  void sampleCurveWithBounds(const Eigen::Ref<const Eigen::VectorXd>& coeff, double tau, double* position, double* velocity,
                             double* acceleration, double* jerk, double* snap);
  void computeCoefficients(double p0, double p1, double T, Eigen::VectorXd* coeff);
  void computeCoefficients(double p0, double v0, double p1, double v1, double T, Eigen::VectorXd* coeff);
  void computeCoefficients(double p0, double v0, double a0, double p1, double v1, double a1, double T,
                           Eigen::VectorXd* coeff);
  void computeCoefficients(double p0, double v0, double a0, double j0, double p1, double v1, double a1, double j1,
                           double T, Eigen::VectorXd* coeff);
  void computeTimePowers(double tau);

  Eigen::MatrixXd m_coeffs;
  Eigen::VectorXd m_powers;
  double m_startTime = 0.0;
  double m_duration = 0.0;
};

}  // namespace qzv

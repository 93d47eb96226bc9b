#pragma once
// Curve mathematics of trajectory generation: the trajectory sample record,
// cubic and quintic Bezier segments, B-spline span search, basis functions and
// evaluation, polynomial helpers, spline fitting, squad control quaternions and
// parameter distributions. All functions are free, keep no state and may be
// called from any thread.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

// One sample of a multi-axis trajectory. An empty vector means "not given".
class QzvTrajectoryState {
public:
  virtual ~QzvTrajectoryState() = default;
  Eigen::VectorXd position;
  Eigen::VectorXd velocity;
  Eigen::VectorXd acceleration;
  Eigen::VectorXd jerk;
  Eigen::VectorXd snap;
  double time = 0.0;
};

// B-spline description: number of control points, order (degree + 1) and knots.
struct BSplineParams {
  std::uint32_t numCtrlPts = 0;
  std::int32_t order = 0;
  Eigen::VectorXd knots;
};

struct QuinticPolyCoefficients {
  Eigen::VectorXd c0, c1, c2, c3, c4, c5;
};

struct QuinticBezierSegCtrlPoints {
  Eigen::VectorXd p0, p1, p2, p3, p4, p5;
};

struct CubicPosSegCtrlPoints {
  Eigen::VectorXd p0, p1, p2, p3;
};

struct CubicRotSegCtrlPoints {
  Eigen::Quaterniond q0{1, 0, 0, 0}, q1{1, 0, 0, 0}, q2{1, 0, 0, 0}, q3{1, 0, 0, 0};
};

// Least number of waypoints of the fitting functions.
inline constexpr int k_minSplineWayPtsNum = 2;

// ---- Cubic Bezier ------------------------------------------------------------
Eigen::VectorXd _BezierCurveEvaluate(const Eigen::VectorXd& p0, const Eigen::VectorXd& p1,
                                     const Eigen::VectorXd& p2, const Eigen::VectorXd& p3, double u);
Eigen::VectorXd _BezierCurveFirstDerivative(const Eigen::VectorXd& p0, const Eigen::VectorXd& p1,
                                            const Eigen::VectorXd& p2, const Eigen::VectorXd& p3, double u);
Eigen::VectorXd _BezierCurveSecondDerivative(const Eigen::VectorXd& p0, const Eigen::VectorXd& p1,
                                             const Eigen::VectorXd& p2, const Eigen::VectorXd& p3, double u);

// ---- B-splines -----------------------------------------------------------------
// Index i of the knot span with U[i] <= u < U[i+1]; a u within 1e-9 of the end
// knot gives the last non-empty span. A u below U[p] gives p.
int _WhichSpan(double u, const Eigen::VectorXd& U, unsigned int p);
// The p + 1 non-zero basis functions at u and their derivatives up to order n,
// row k = k-th derivative. Derivatives above the degree are zero.
void _DersBasisFuns(double u, unsigned int span, unsigned int p, unsigned int n, const Eigen::VectorXd& U,
                    Eigen::MatrixXd* ders);
// Scalar spline b(u) = sum_j B_j(u) P_j and its first two derivatives (null pointers skip).
void _BSplineEvaluate(double u, const Eigen::VectorXd& P, const BSplineParams& params, double* value,
                      double* firstDeriv, double* secondDeriv);
// Multi-axis spline: P has one column per control point; val gets one column per derivative 0..n.
void _BSplineEvaluate(double u, const Eigen::VectorXd& U, unsigned int p, const Eigen::MatrixXd& P, unsigned int n,
                      Eigen::MatrixXd* val);
QzvSt _ComputeGrevillePoints(const Eigen::VectorXd& U, unsigned int p, Eigen::VectorXd* pts);

// ---- Quintic polynomials and Bezier segments ---------------------------------------
QzvSt _QuinticPolyCoeffsFromCtrlPoints(const QuinticBezierSegCtrlPoints& ctrl, QuinticPolyCoefficients* coeffs);
QzvSt _QuinticPolyCurveEvaluate(const QuinticPolyCoefficients& coeffs, unsigned int k, double u,
                                Eigen::VectorXd* result);
QzvSt _ComputeQuinticBezierCurveCtrlPoints(Eigen::VectorXd p0, Eigen::VectorXd p5, Eigen::VectorXd t0,
                                           Eigen::VectorXd t5, QuinticBezierSegCtrlPoints* ctrlPoints);
QzvSt _ComputeCubicBezierCurveCtrlPoints(const Eigen::VectorXd& p0, const Eigen::VectorXd& p3,
                                         const Eigen::VectorXd& t0, const Eigen::VectorXd& t3,
                                         CubicPosSegCtrlPoints* ctrlPoints);

// ---- Velocity bounds -------------------------------------------------------------
double _ComputeMaxVelWithCurvature(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                                   const Eigen::Vector3d& p3, double u, double accMax, double jerkMax);
QzvSt _GetCubicCurveMaxVel(const Eigen::MatrixXd& coeffs, double T, Eigen::VectorXd* maxV);

// ---- Fitting, squad and distributions ------------------------------------------
QzvSt _ComputeCubicCurveCoefficients(std::vector<Eigen::VectorXd>& wayPts, std::vector<double>& times,
                                     std::vector<Eigen::MatrixXd>* coeffs);
QzvSt _CubicBezierSplineFitter(const std::vector<Eigen::VectorXd>& viaJntPts,
                               std::vector<CubicPosSegCtrlPoints>* jntCtrlPts);
QzvSt _CubicBezierSplineFitter(const std::vector<Eigen::Vector3d>& viaPosPts,
                               std::vector<Eigen::Quaterniond>& viaRotPts,
                               std::vector<CubicPosSegCtrlPoints>* linearCtrlPts,
                               std::vector<CubicRotSegCtrlPoints>* rotationCtrlPts);
QzvSt _SquadSetup(Eigen::Quaterniond& q0, Eigen::Quaterniond& q1, Eigen::Quaterniond& q2, Eigen::Quaterniond& q3,
                  Eigen::Quaterniond* ctrlPt0, Eigen::Quaterniond* ctrlPt1, Eigen::Quaterniond* ctrlPt2,
                  Eigen::Quaterniond* ctrlPt3);
QzvSt _SquadControlPoint(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, const Eigen::Quaterniond& c,
                         Eigen::Quaterniond* ctrlPt);
QzvSt _CordLengthDistribution(const std::vector<Eigen::VectorXd>& viaPts, double range, Eigen::VectorXd* uVec);
QzvSt _UniformDistribution(double a, double b, unsigned int n, Eigen::VectorXd* breakPts);
QzvSt _SinosoidalDistribution(double a, double b, unsigned int n, Eigen::VectorXd* breakPts);

}  // namespace qzv

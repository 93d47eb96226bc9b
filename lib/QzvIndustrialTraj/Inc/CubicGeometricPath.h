#pragma once
// Joint-space geometric paths through waypoints for time-optimal parameterisation:
// cubic Bezier pieces on an arc-length measure, and one interpolating cubic B-spline.
#include <Eigen/Core>

#include <vector>

#include "QzvPathParam.h"
#include "QzvSplineDefs.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr int k_cubicOrder = 3;

class CubicBezierPathArcLength : public topp::GeometricPath {
public:
  CubicBezierPathArcLength() = default;
  ~CubicBezierPathArcLength() override = default;

  // Builds the pieces; inserts the midpoint into a two-point list. Coincident neighbouring
  // waypoints are refused (they leave no direction to follow).
  QzvSt initialize(std::vector<Eigen::VectorXd>& wayPts);
  Eigen::VectorXd eval_single(double s, int order = 0) const override;
  void eval_into(double s, int order, Eigen::VectorXd& out) const override;
  topp::Bound pathInterval() const override;
  int locateSegment(double s) const;
  void reset();

  std::vector<Eigen::VectorXd> m_chords;
  std::vector<double> m_du;
  std::vector<Eigen::VectorXd> m_chordVel;
  std::vector<double> m_weights;
  std::vector<Eigen::VectorXd> m_tangents;
  std::vector<CubicPosSegCtrlPoints> m_ctrlPts;
  std::vector<double> m_lengths;
  std::vector<double> m_breaks;
  topp::Bound m_interval{0.0, 0.0};
};

class CubicBSplinePath : public topp::GeometricPath {
public:
  CubicBSplinePath() = default;
  ~CubicBSplinePath() override = default;

  QzvSt initialize(std::vector<Eigen::VectorXd>& wayPts);
  Eigen::VectorXd eval_single(double s, int order = 0) const override;
  topp::Bound pathInterval() const override { return m_interval; }
  void reset();

  Eigen::VectorXd m_knots;
  Eigen::MatrixXd m_ctrlPts;  // one row per joint, one column per control point
  int m_degree = 3;
  Eigen::MatrixXd m_A;
  Eigen::MatrixXd m_R;
  mutable Eigen::MatrixXd m_basis;
  topp::Bound m_interval{0.0, 0.0};
};

}  // namespace qzv

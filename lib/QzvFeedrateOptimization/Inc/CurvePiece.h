#pragma once
// One piece of the joint-space path timed by the feed-rate optimiser: a
// joint-space line or a blend between two neighbouring pieces, traversed by a
// local parameter u in [0, 1], together with its timing (a constant-jerk
// profile for rest pieces, or the B-spline coefficients of the squared
// parameter speed b(u) = (du/dt)^2).
#include <memory>

#include <Eigen/Core>

#include "QzvNameTables.h"
#include "QzvSplineDefs.h"
#include "QzvStatus.h"

namespace qzv {

class QzvDynamicsBase;

// Which ends of a piece are at rest.
using EndPointType = int;
inline constexpr EndPointType k_endPtUnknown = 0;
inline constexpr EndPointType k_endPtNone = 1;   // neither end at rest (B-spline timing)
inline constexpr EndPointType k_endPtStart = 2;  // starts at rest
inline constexpr EndPointType k_endPtEnd = 3;    // ends at rest
inline constexpr EndPointType k_endPtBoth = 4;   // starts and ends at rest

// Rows of CurveTypeName evaluated by CurvePiece.
inline constexpr int k_curveLinearJoint = 5;
inline constexpr int k_curveBlendJoint = 6;

// Cursor of the sampling of a timed piece.
struct SampleState {
  double timeStep = 0.001;  // s, time to advance at the next reSample
  bool finished = false;    // the last reSample passed the end of the piece
  double param = 0.0;       // current local parameter u
};

class CurvePiece {
public:
  CurvePiece() = default;
  CurvePiece(const CurvePiece&) = default;
  CurvePiece& operator=(const CurvePiece&) = default;
  virtual ~CurvePiece() = default;

  // Position and its first three derivatives with respect to the local
  // parameter x (clamped to [0, 1]). Null outputs are skipped.
  QzvSt evaluate(double x, Eigen::VectorXd* p, Eigen::VectorXd* dp, Eigen::VectorXd* ddp,
                 Eigen::VectorXd* dddp) const;
  // Grid form: one column per parameter of xs, one row per joint.
  QzvSt evaluate(const Eigen::VectorXd& xs, Eigen::MatrixXd* p, Eigen::MatrixXd* dp, Eigen::MatrixXd* ddp,
                 Eigen::MatrixXd* dddp) const;

  // Geometry of the underlying line / blend at an underlying parameter v.
  QzvSt evaluateLine(double v, Eigen::VectorXd* p, Eigen::VectorXd* dp, Eigen::VectorXd* ddp,
                     Eigen::VectorXd* dddp) const;
  QzvSt evaluateLine(const Eigen::VectorXd& v, Eigen::MatrixXd* p, Eigen::MatrixXd* dp, Eigen::MatrixXd* ddp,
                     Eigen::MatrixXd* dddp) const;
  QzvSt evaluateTrans(double v, Eigen::VectorXd* p, Eigen::VectorXd* dp, Eigen::VectorXd* ddp,
                      Eigen::VectorXd* dddp) const;
  QzvSt evaluateTrans(const Eigen::VectorXd& v, Eigen::MatrixXd* p, Eigen::MatrixXd* dp, Eigen::MatrixXd* ddp,
                      Eigen::MatrixXd* dddp) const;

  // Local parameter of the underlying parameter x: (x - offset) / m_a.
  double getScaledParam(double x) const;

  // Joint-space length between local parameters a and b. A piece of a curve
  // type without geometry has length 0; a failed evaluation is an error and
  // leaves *length untouched.
  QzvSt computeLen(double a, double b, double* length) const;

  // Timed joint position, velocity, acceleration and jerk at local parameter s.
  QzvSt evaluatePVAJ(double s, const BSplineParams& params, Eigen::VectorXd* q, Eigen::VectorXd* dq,
                     Eigen::VectorXd* ddq, Eigen::VectorXd* dddq) const;

  // Parameter one time step dt after s, and b, b' at s (optional outputs). An
  // end rest piece stepped from s = 0 rounds its duration to whole milliseconds
  // by replacing its jerk.
  QzvSt reSample(const BSplineParams& params, double s, double dt, double* sNext, double* b, double* db) const;
  // Advances the cursor by its time step.
  QzvSt reSample(const BSplineParams& params, SampleState* state) const;

  Eigen::VectorXd m_startPt;          // rad, line position at u = 0
  Eigen::VectorXd m_endPt;            // rad, line position at u = 1
  double m_a = 1.0;                   // parameter window scale
  double m_offset = 0.0;              // parameter window offset
  bool m_constJerk = false;           // rest piece timed by a constant-jerk profile
  mutable double m_jerk = 0.0;        // third time derivative of u of a rest piece
  std::shared_ptr<CurvePiece> m_firstCurve;   // blend: the piece it leaves
  std::shared_ptr<CurvePiece> m_secondCurve;  // blend: the piece it joins
  ZoneLevel m_zoneLevel = ZoneLevel::ZFine;   // zone of the corner after this piece
  double m_blendStartParam = 0.0;     // local parameter on the first neighbour
  double m_blendEndParam = 0.0;       // local parameter on the second neighbour
  int m_curveType = 0;                // row of CurveTypeName
  EndPointType m_endPtType = k_endPtUnknown;
  QzvDynamicsBase* m_dyn = nullptr;   // model a blend was built with (not owned)
  Eigen::VectorXd m_coeffs;           // B-spline coefficients of b(u)
};

}  // namespace qzv

#pragma once
// Feed-rate optimiser: reads a joint-space curve file, cuts the rest regions
// at the start and end of each motion, blends corners, splits long pieces and
// times the path window by window with a two-stage linear program (joint
// velocity, acceleration, torque, then jerk limits), then plays the timed path
// one control period at a time.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <Eigen/Core>

#include "ClpSolverWrapper.h"
#include "CurvePiece.h"
#include "QzvSplineDefs.h"
#include "QzvStatus.h"
#include "TrajectoryOptConfig.h"

namespace qzv {

class QzvDynamicsBase;
class QzvRobotData;

// Largest number of solves of one window while the start from rest is slowed down.
inline constexpr int k_maxRetryNum = 100;
// Limits of a curve file: curve lines (one piece each) and the size of a joint value in degrees
// (ten turns). Files beyond them are refused before anything is converted or allocated.
inline constexpr int k_maxCurveFilePieces = 100000;
inline constexpr double k_maxCurveJointDeg = 3600.0;

// Outcome of the two-stage solve of one window.
enum LPSolverState : int {
  LP_NOT_SOLVED = -1,
  LP_SOLVED = 0,
  LP_STAGE_ONE_FAILED = 1,
  LP_STAGE_TWO_FAILED = 2,
};

// Logs "[name]: values" at info level, 9 significant digits, ", " between
// values and a new line between rows.
template <typename Derived>
void _PrintMatrix(const Eigen::DenseBase<Derived>& mat, const std::string& name) {
  std::string text;
  for (Eigen::Index r = 0; r < mat.rows(); ++r) {
    if (r > 0) text += '\n';
    for (Eigen::Index c = 0; c < mat.cols(); ++c) {
      if (c > 0) text += ", ";
      text += fmt::format("{:.9g}", static_cast<double>(mat(r, c)));
    }
  }
  _QzvInfoHandler("[{}]: {}", name, text);
}

class QzvTrajectoryOptimizer {
public:
  QzvTrajectoryOptimizer();
  virtual ~QzvTrajectoryOptimizer();
  QzvTrajectoryOptimizer(const QzvTrajectoryOptimizer&) = delete;
  QzvTrajectoryOptimizer& operator=(const QzvTrajectoryOptimizer&) = delete;

  // ---- Set-up and pipeline ----
  QzvSt init(const QzvRobotData& robotData);
  QzvSt setJointKinematicConstraints(const Eigen::VectorXd& maxVel, const Eigen::VectorXd& maxAcc,
                                     const Eigen::VectorXd& maxJerk);
  QzvSt setJointTorqueConstraints(const Eigen::VectorXd& maxTorque);
  QzvSt setSourceFile(const std::string& file, TrajFileType type);
  // Joint position (rad) at which the first curve of the file begins.
  QzvSt setStartPosition(const Eigen::VectorXd& q);
  QzvSt reset();
  // Runs the whole pipeline on the calling thread; stops at the first failing step.
  QzvSt start();
  // Next sample, 0.001 s after the previous one. param and finished are
  // required; the joint outputs are optional.
  QzvSt step(double* param, bool* finished, Eigen::VectorXd* q, Eigen::VectorXd* dq, Eigen::VectorXd* ddq,
             Eigen::VectorXd* dddq);

  QzvSt parseCurves(const std::string& file);
  QzvSt checkCurves();
  QzvSt cutZeroCurves();
  QzvSt smoothCurves();
  QzvSt splitCurves();
  QzvSt run();
  QzvSt runOptimization(CurvePiece* optCurve, bool* optimized);

  // ---- Linear program ----
  QzvSt computeBasicFunction();
  QzvSt computeVelConstMatrix(int joint, const Eigen::MatrixXd& S, Eigen::MatrixXd* mat) const;
  QzvSt computeAccConstMatrix(int joint, const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2,
                              Eigen::MatrixXd* mat) const;
  // Rows of window piece `piece` (its grid data of the last stage-one build).
  QzvSt computeJerkConstMatrix(int joint, int piece, Eigen::MatrixXd* mat) const;
  QzvSt computeTrqConstMatrix(int joint, int piece, Eigen::MatrixXd* mat) const;
  QzvSt computeVelCoeff(int gridIdx, const Eigen::MatrixXd& S, Eigen::MatrixXd* coeff) const;
  QzvSt computeAccCoeff(int gridIdx, const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2,
                        Eigen::MatrixXd* coeff) const;
  QzvSt computeDynamicCoeff(int joint, const Eigen::MatrixXd& P, const Eigen::MatrixXd& D1,
                            const Eigen::MatrixXd& D2, Eigen::MatrixXd* M, Eigen::MatrixXd* C,
                            Eigen::MatrixXd* G) const;
  QzvSt buildConstraintsWithoutJerk(const Eigen::VectorXd& startVel, const Eigen::VectorXd& startAcc,
                                    const Eigen::VectorXd& endVel, const Eigen::VectorXd& endAcc,
                                    const std::vector<CurvePiece>& curves);
  QzvSt buildConstraintsWithJerk(const std::vector<CurvePiece>& curves);
  QzvSt solveLP(const Eigen::VectorXd& startVel, const Eigen::VectorXd& startAcc, const Eigen::VectorXd& endVel,
                const Eigen::VectorXd& endAcc, const std::vector<CurvePiece>& curves, LPSolverState* state);
  QzvSt evaluateVAJ(double u, const CurvePiece& curve, const Eigen::VectorXd& coeffs, Eigen::VectorXd* vel,
                    Eigen::VectorXd* acc, Eigen::VectorXd* jerk) const;
  QzvSt computeBoundaryConditions(CurvePiece& curve, double x, Eigen::VectorXd* vel, Eigen::VectorXd* acc) const;

  // ---- State (public for the owner and for inspection) ----
  TrajectoryOptConfig m_cfg;
  Eigen::VectorXd m_startPos;
  std::vector<CurvePiece> m_qParsed;
  std::vector<CurvePiece> m_qCut;
  std::vector<CurvePiece> m_qSmooth;
  std::vector<CurvePiece> m_qSplit;
  std::vector<CurvePiece> m_qOptimized;
  std::unique_ptr<QzvDynamicsBase> m_dyn;
  int m_dof = 0;

  BSplineParams m_bsplineParams;
  Eigen::VectorXd m_gridPts;
  Eigen::MatrixXd m_N0, m_N1, m_N2;
  Eigen::RowVectorXd m_objRow;
  Eigen::VectorXd m_ones;

  Eigen::MatrixXd m_obj;        // 1 x n*d
  Eigen::MatrixXd m_aIneq;
  Eigen::VectorXd m_bIneq;
  Eigen::MatrixXd m_aEq;
  Eigen::VectorXd m_bEq;
  Eigen::MatrixXd m_aJerk;
  Eigen::VectorXd m_bJerk;
  Eigen::MatrixXd m_aIneqAll;
  Eigen::VectorXd m_bIneqAll;
  Eigen::MatrixXd m_solution;   // n x d, column k = coefficients of window piece k
  // Grid data of the window pieces, one entry per piece.
  std::vector<Eigen::MatrixXd> m_gridP, m_gridD1, m_gridD2, m_gridD3, m_gridM, m_gridC, m_gridG;
  Eigen::MatrixXd m_sqrtB;      // m x d, sqrt of the stage-one b on the grid
  ClpSolverWrapper m_solver;

  Eigen::VectorXd m_startVel, m_startAcc, m_endVel, m_endAcc;
  int m_emitIdx = 0;
  int m_windowStartIdx = 0;
  bool m_started = false;
  bool m_windowReachesEnd = false;
  bool m_startFromRest = false;
  bool m_finished = false;

  SampleState m_sample;
  int m_sampleIdx = 0;
  Eigen::VectorXd m_lastQ, m_lastDq, m_lastDdq, m_lastDddq;

private:
  QzvSt checkLimits() const;
  QzvSt solveWindowWithRetries(const std::vector<CurvePiece>& window);
  QzvSt evaluateWindowPiece(int k, const CurvePiece& curve);
};

// The arm controller's side of the optimiser: creates it into `slot` (which
// keeps it, also on failure) and initialises it from the robot data. A failing
// initialisation is reported and its status returned.
QzvSt _CreateArmTrajectoryOptimizer(const QzvRobotData& robotData, std::unique_ptr<QzvTrajectoryOptimizer>* slot);

}  // namespace qzv

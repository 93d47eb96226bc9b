#pragma once
// Posture task whose desired joint motion is chosen anew every cycle by a small
// quadratic program: the joint velocity that pulls the arm toward a preferred
// joint position and up the joint-space gradients of the translational and
// rotational manipulability measures, inside the posture task's joint speed
// limits. Run below a Cartesian task it only uses the arm's redundancy (the
// multi-task controller projects its torque).
//
//   minimise 1/2 |x|^2 + q'x   subject to   -vmax <= x <= vmax
//   q = wPrefer (q_meas - q_pref) - wTrans g_trans - wOri g_rot
#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "CTaskPosture.h"
#include "OsqpWrapper.h"

namespace qzv {

/// Weights of the null-space objective. All must be zero or positive.
class NullspaceGradientScaling {
public:
  /// QZV_OK when m_manipTrans, m_manipOri and m_preferJntPos are all >= 0 (a NaN fails);
  /// otherwise the violated condition is reported and QZV_FAULT returned.
  virtual QzvSt checkPositivity() const;

  double m_manipTrans = 0.0;    ///< weight of the translational-manipulability gradient
  double m_manipOri = 0.0;      ///< weight of the rotational-manipulability gradient
  double m_preferJntPos = 1.0;  ///< weight of the pull toward the preferred joint position
};

class CTaskPostureNullspace : public CTaskPosture {
public:
  CTaskPostureNullspace();
  ~CTaskPostureNullspace() override;

  /// Posture set-up, then a QP with n variables and box constraints (P = A = I).
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// optimizeJntMotion, then the posture law on the optimised goal motion.
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  /// Fills the objective vector q of the problem.
  virtual void setTaskObjectiveVector(const QzvSensorData& sensor, const QzvObvStateData& obv);

  /// Stores P and A, sets q, l and u to n zeros and sets the solver up.
  QzvSt configureQPSolver(unsigned n, const OsqpSparseMatrix& P, const OsqpSparseMatrix& A);
  /// Refreshes q and the bounds in the solver and solves (optimal only counts as success).
  QzvSt updateAndSolveQP(const QzvSensorData& sensor, const QzvObvStateData& obv);
  /// Velocity bounds from m_maxJntVel, solve, and the posture goals of this cycle.
  QzvSt optimizeJntMotion(const QzvSensorData& sensor, const QzvObvStateData& obv);

  OsqpSolver m_qpSolver;
  OsqpInstance m_qpInstance;
  OsqpSettings m_qpSettings;
  Eigen::VectorXd m_preferredJntPos;  ///< rad, one per joint
  NullspaceGradientScaling m_gradientScaling;
  bool m_keepGoalJntPos = false;  ///< while set, m_goalJntPos is held instead of following the measurement

protected:
  /// Set false by setTaskObjectiveVector when it could not form q (an input of the wrong
  /// size); updateAndSolveQP then refuses the cycle.
  bool m_objectiveValid = true;
  /// Builds a compressed n x n sparse identity.
  static OsqpSparseMatrix sparseIdentity(int n);
};

}  // namespace qzv

// Swivel-angle task: optimisation mode (one-variable QP on the swivel velocity),
// the inverse-kinematics derivative dq/dpsi and the directional stiffness gradient.
#include <algorithm>
#include <cmath>

#include "CTaskPostureSwivelAngle.h"

namespace qzv {

namespace {

// Gives 0 for zero and also for NaN, since both comparisons fail.
double sgn(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

Eigen::Matrix3d rotX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Eigen::Matrix3d R;
  R << 1.0, 0.0, 0.0, 0.0, c, -s, 0.0, s, c;
  return R;
}

// Entry-by-entry derivative of rotX with respect to the angle. The constant first row and column
// become zero, so the result is not a rotation matrix.
Eigen::Matrix3d rotXDeriv(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Eigen::Matrix3d R;
  R << 0.0, 0.0, 0.0, 0.0, -s, -c, 0.0, c, -s;
  return R;
}

Eigen::Matrix3d rotY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Eigen::Matrix3d R;
  R << c, 0.0, s, 0.0, 1.0, 0.0, -s, 0.0, c;
  return R;
}

// Divisors smaller than this in magnitude are replaced by this value with their sign kept; the
// 1e-18 in computeDerivType2 is its square.
constexpr double k_smallDenominator = 1e-9;

}  // namespace

QzvSt SwivelAngleNullspaceGradientScaling::checkPositivity() const {
  const QzvSt st = NullspaceGradientScaling::checkPositivity();
  if (st != QZV_OK) return st;
  // The negated comparison also rejects NaN, which a plain "< 0.0" test would let through. Zero is
  // accepted and turns the stiffness term off.
  if (!(m_stiffness >= 0.0)) {
    return _QZV_ERROR(QZV_FAULT,
                      "Nullspace projected cartesian stiffness scaling isn't positive! (m_stiffness >= 0.0; weight {})",
                      m_stiffness);
  }
  return QZV_OK;
}

// Turns the optimal swivel velocity into a reference: the angle is the running integral of the
// solution, and PDControl tracks both with no feedforward acceleration. The stored velocity is
// also the centre of the step limit in the next cycle, so it is updated only after a successful
// solve.
QzvSt CTaskPostureSwivelAngle::runOptimizationModes(const QzvSensorData& sensor, const QzvObvStateData& obv) {
  const QzvSt st = optimizeSwivelAngle(sensor, obv);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double x = m_qpSolver.primalSolution()[0];
  m_optSwivelAngleVel = x;
  m_optSwivelAngle += k_cycle * x;
  PDControl(m_optSwivelAngle, x, 0.0);
  return QZV_OK;
}

// Prepares the velocity bounds and the gradients, then solves. The order matters:
// cartesianStiffnessGradient multiplies by the joint derivatives that swivelAngleIKDeriv writes,
// and those are computed only when a manipulability or stiffness weight is positive.
QzvSt CTaskPostureSwivelAngle::optimizeSwivelAngle(const QzvSensorData& sensor, const QzvObvStateData& obv) {
  double b = 0.0;
  const Eigen::Index n = std::min(m_jacobian.cols(), m_maxJntVel.size());
  for (Eigen::Index i = 0; i < n; ++i) b += std::abs(m_jacobian(0, i) * m_maxJntVel[i]);

  const double p = m_optSwivelAngleVel;
  // The interval is the overlap of the joint-speed bound and one allowed step around the previous
  // velocity. With b = 1, p = 0.98 and a step of 0.05 it would be 0.93 to 1.
  double l = std::max(-b, p - k_maxSwivelVelStep);
  const double u = std::min(b, p + k_maxSwivelVelStep);
  // Keeps the interval from being empty when b has shrunk quickly. With b = 0.5, p = 0.8 and a
  // step of 0.1, l is 0.7 and u is 0.5, so both become 0.5.
  l = std::min(l, u);
  m_qpInstance.lowerBounds[0] = l;
  m_qpInstance.upperBounds[0] = u;

  const SwivelAngleNullspaceGradientScaling& w = m_swivelGradientScaling;
  if (w.m_manipOri > 0.0 || w.m_manipTrans > 0.0 || w.m_stiffness > 0.0) {
    const QzvSt st = swivelAngleIKDeriv(sensor);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (w.m_stiffness > 0.0) (void)cartesianStiffnessGradient();  // reported inside; the gradient keeps its last value and the optimisation goes on

  const QzvSt st = updateAndSolveQP(sensor, obv);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Builds the linear term of the objective. Joint-space gradients become swivel gradients by the
// chain rule, as a dot product with dq/dpsi. In a minimised objective the minus signs favour
// motion that raises an index, while the preferred-angle term pulls back: weight 2, angle 0.6 and
// preference 0.4 give q = 0.4, which favours a negative velocity.
void CTaskPostureSwivelAngle::setTaskObjectiveVector(const QzvSensorData&, const QzvObvStateData& obv) {
  const SwivelAngleNullspaceGradientScaling& w = m_swivelGradientScaling;
  const Eigen::VectorXd& gTransJ = obv.manipulability.transIndexGradient;
  const Eigen::VectorXd& gRotJ = obv.manipulability.rotIndexGradient;
  const Eigen::Index n = m_swivelIKDeriv.size();
  // A gradient is read only when its weight uses it; then it must have one entry per joint.
  const bool useTrans = w.m_manipTrans != 0.0;
  const bool useRot = w.m_manipOri != 0.0;
  // Cleared first so that the early return leaves the flag false, marking the objective vector as
  // not refreshed.
  m_objectiveValid = false;
  if ((useTrans && gTransJ.size() != n) || (useRot && gRotJ.size() != n)) {
    _QZV_ERROR(QZV_FAULT, "manipulability gradients have {:d} and {:d} entries for {:d} joints", gTransJ.size(),
               gRotJ.size(), n);
    return;
  }
  const double gTrans = useTrans ? gTransJ.dot(m_swivelIKDeriv) : 0.0;
  const double gRot = useRot ? gRotJ.dot(m_swivelIKDeriv) : 0.0;
  double q = w.m_preferJntPos * (m_swivelAngleResults.swivelAngle - m_preferredSwivelAngle);
  if (useTrans) q -= w.m_manipTrans * gTrans;
  if (useRot) q -= w.m_manipOri * gRot;
  if (w.m_stiffness != 0.0) q -= w.m_stiffness * m_stiffnessGradient[0];
  m_qpInstance.objectiveVector.setConstant(q);
  m_objectiveValid = true;
}

// Solves a * x = b for one joint derivative. A tiny divisor is held at 1e-9 with its sign, so a =
// -2e-10 and b = 1e-9 give -1. If a is exactly zero or NaN, the entry keeps its earlier value.
void CTaskPostureSwivelAngle::computeDerivType1(double a, double b, int index) {
  if (std::abs(a) >= k_smallDenominator) {
    m_swivelIKDeriv[index] = b / a;
  } else if (a != 0.0 && !std::isnan(a)) {
    m_swivelIKDeriv[index] = b / (sgn(a) * k_smallDenominator);
  }
}

// Derivative of an angle whose tangent is y / a, with b = y', c = -y, d = a' and e the cosine of
// the angle. For a = 2, y = 2, y' = 1, a' = 0.5 and e^2 = 0.5 the result is 0.5 * (0.5 - 0.25) =
// 0.125. An a of zero or NaN leaves the entry unchanged.
void CTaskPostureSwivelAngle::computeDerivType2(double a, double b, double c, double d, double e, int index) {
  if (std::abs(a) >= k_smallDenominator) {
    m_swivelIKDeriv[index] = e * e * (b / a + d * c / (a * a));
  } else if (a != 0.0 && !std::isnan(a)) {
    m_swivelIKDeriv[index] = e * e * (b / (sgn(a) * k_smallDenominator) + d * c / 1e-18);
  }
}

// Builds a right-handed frame whose first axis is v turned by m_link1Rot and whose second axis is
// perpendicular to z. The caller must pass a unit vector that does not end up parallel to z,
// because there the cross product vanishes and the frame collapses.
Eigen::Matrix3d CTaskPostureSwivelAngle::planeFrame(const Eigen::Vector3d& v) const {
  const Eigen::Vector3d e1 = m_link1Rot * v;
  const Eigen::Vector3d e2 = Eigen::Vector3d::UnitZ().cross(e1).normalized();
  const Eigen::Vector3d e3 = e1.cross(e2);
  Eigen::Matrix3d E;
  E.col(0) = e1;
  E.col(1) = e2;
  E.col(2) = e3;
  return E;
}

// Differentiates the closed-form joint angles with respect to the swivel angle psi. The shoulder
// rotation R carries a reference arm direction onto the shoulder-wrist line and turns it by psi
// about that line; Rd is its derivative. Matching entries of R, and of the remaining wrist
// rotation, against sines, cosines and tangents of the joints gives the derivatives.
QzvSt CTaskPostureSwivelAngle::swivelAngleIKDeriv(const QzvSensorData& sensor) {
  const int n = m_dynamics->m_dofs;
  if (n != 7 || m_swivelIKDeriv.size() != 7)
    return _QZV_ERROR(QZV_FAULT, "swivel angle ctrl only supports 7 joints single arm for qp optimization mode");
  const Eigen::VectorXd& q = sensor.joint_positions;
  if (q.size() != n) return _QZV_ERROR(QZV_FAULT, "joint positions have {:d} entries for {:d} joints", q.size(), n);

  const Eigen::Vector3d S = m_shoulderFrame.m_pos;
  const Eigen::Vector3d W = m_wristFrame.m_pos;
  if (m_dynamics->getTransformationMatrix(m_lastLinkId, m_lastLinkFrame) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get the last link frame transformation");
  const Eigen::Matrix3d R7 = m_lastLinkFrame.m_rot;

  // Swivelling about the shoulder-wrist line leaves the distance between the two points unchanged,
  // and with it the elbow angle.
  m_swivelIKDeriv[3] = 0.0;

  // Reference configuration: the elbow joint and the two joints after it keep
  // their measured positions, every other joint is at zero.
  MultiBodyConfig& mbc = m_rbdModel.mbc;
  for (int i = 0; i < n; ++i) {
    const bool kept = i >= m_elbowJointIndex && i <= m_elbowJointIndex + 2;
    m_ikRefJntPos[i] = kept ? q[i] : 0.0;
    // The lookup result is used directly, so each joint index must be present in the map.
    const auto& jk = m_jointIndexMap.find(static_cast<unsigned>(i))->second;
    mbc.q[static_cast<std::size_t>(jk.first)][static_cast<std::size_t>(jk.second)] = m_ikRefJntPos[i];
  }
  // Must run after the whole reference configuration is written and before the body positions are
  // read. From here on mbc describes the reference pose, not the measured one.
  forwardKinematics(m_rbdModel.mb, mbc);
  const Eigen::Vector3d u0 = (mbc.bodyPosW[static_cast<std::size_t>(m_bodyLink6)].r -
                              mbc.bodyPosW[static_cast<std::size_t>(m_bodyLink2)].r)
                                 .normalized();

  const Eigen::Matrix3d E0 = planeFrame(u0);
  const Eigen::Matrix3d Ea = planeFrame((W - S).normalized());
  const double psi = m_swivelAngleResults.swivelAngle;
  // Ea and E0 do not depend on psi, so only the middle factor is differentiated in Rd.
  const Eigen::Matrix3d R = Ea * rotX(psi) * E0.transpose();
  const Eigen::Matrix3d Rd = Ea * rotXDeriv(psi) * E0.transpose();

  // Shoulder joints.
  computeDerivType2(R(0, 2), Rd(1, 2), -R(1, 2), Rd(0, 2), std::cos(q[0]), 0);
  // Comes from cos(q[1]) = R(2,2): differentiating gives -sin(q[1]) * q' = Rd(2,2).
  computeDerivType1(-std::sin(q[1]), Rd(2, 2), 1);
  computeDerivType2(R(2, 0), -Rd(2, 1), R(2, 1), Rd(2, 0), std::cos(q[2]), 2);

  // Wrist joints.
  const Eigen::Matrix3d elbow = m_link3To4Rot * rotY(q[3]) * m_link4To5Rot;
  // What remains of the last link's rotation after the shoulder and elbow parts are removed is the
  // wrist's share. The elbow product is constant in psi, so the derivative below needs only Rd.
  const Eigen::Matrix3d W0 = (m_link1Rot * R * elbow).transpose() * R7;
  const Eigen::Matrix3d W0d = (m_link1Rot * Rd * elbow).transpose() * R7;
  computeDerivType1(std::cos(q[5]), W0d(2, 2), 5);
  computeDerivType2(W0(0, 2), W0d(1, 2), -W0(1, 2), W0d(0, 2), std::cos(q[4]), 4);
  computeDerivType2(W0(2, 0), -W0d(2, 1), W0(2, 1), W0d(2, 0), std::cos(q[6]), 6);
  return QZV_OK;
}

// Computes how the Cartesian stiffness, the inverse of J C J^T, changes with the swivel angle
// along m_stiffnessDirection. The compliance derivatives per joint are weighted with dq/dpsi and
// summed, so swivelAngleIKDeriv must have run in the same cycle.
QzvSt CTaskPostureSwivelAngle::cartesianStiffnessGradient() {
  const int n = m_dynamics->m_dofs;
  if (m_dynamics->getTcpHessian(m_hessian) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (static_cast<int>(m_hessian.size()) != n || m_dynamics->m_tcpJacobian.rows() != 6 ||
      m_dynamics->m_tcpJacobian.cols() != n)
    return _QZV_ERROR(QZV_FAULT, "tool-point Jacobian or Hessian list does not fit {:d} joints", n);
  // Without a positive spring constant for every joint the compliance is not
  // defined; the gradient keeps its value rather than becoming infinite.
  if (!m_complianceValid) {
    // The fault is reported once; later cycles return it silently instead of filling the log.
    if (m_complianceReported) return QZV_FAULT;
    m_complianceReported = true;
    return _QZV_ERROR(QZV_FAULT, "every joint needs a positive spring constant for the Cartesian stiffness");
  }

  m_tcpJacobian = m_dynamics->m_tcpJacobian;
  // C is diagonal: J C J^T = (J C) J^T.
  for (int j = 0; j < n; ++j) m_hcWork.col(j) = m_tcpJacobian.col(j) * m_jointCompliance(j, j);
  m_cartCompliance.noalias() = m_hcWork * m_tcpJacobian.transpose();
  m_complianceLu.compute(m_cartCompliance);
  m_cartStiffness = m_complianceLu.inverse();

  m_dComplianceDpsi.setZero();
  for (int k = 0; k < n; ++k) {
    const Eigen::MatrixXd& H = m_hessian[static_cast<std::size_t>(k)];
    for (int j = 0; j < n; ++j) m_hcWork.col(j) = 2.0 * H.col(j) * m_jointCompliance(j, j);
    Eigen::Matrix<double, 6, 6>& D = m_complianceDerivs[static_cast<std::size_t>(k)];
    D.noalias() = m_hcWork * m_tcpJacobian.transpose();
    m_dComplianceDpsi += D * m_swivelIKDeriv[k];
  }

  const Eigen::Vector3d v = m_stiffnessDirection;
  // With a zero direction there is nothing to evaluate, and the stored gradient stays as it was.
  if (v.norm() > 1e-9) {
    const Eigen::Matrix3d K33 = m_cartStiffness.topLeftCorner<3, 3>();
    const Eigen::Vector3d w = K33 * v;
    // Uses the identity d(A^-1) = -A^-1 dA A^-1, which avoids differentiating the inverse itself.
    const Eigen::Matrix<double, 6, 6> dK = (-m_cartStiffness) * m_dComplianceDpsi * m_cartStiffness;
    const Eigen::Vector3d g = dK.topLeftCorner<3, 3>() * v;
    const double grad = (g.x() + g.y() + g.z()) / w.norm();
    // A singular compliance yields infinite or NaN entries; returning before the assignment keeps
    // them out of the objective vector.
    if (!std::isfinite(grad))
      return _QZV_ERROR(QZV_FAULT, "the Cartesian stiffness gradient is not finite (singular compliance)");
    m_stiffnessGradient[0] = grad;
  }
  return QZV_OK;
}

// Gives the symmetric rate range the joint speed limits allow. Jacobian entries 0.5 and -1 with
// limits 2 and 1 give 1 + 1 = 2, so the range is -2 to 2. Either pointer may be null.
void CTaskPostureSwivelAngle::calculateMaxSwivelAngleVel(double* maxVel, double* minVel) const {
  double b = 0.0;
  const Eigen::Index n = std::min(m_jacobian.cols(), m_maxJntVel.size());
  for (Eigen::Index i = 0; i < n; ++i) b += std::abs(m_jacobian(0, i) * m_maxJntVel[i]);
  if (maxVel != nullptr) *maxVel = b;
  if (minVel != nullptr) *minVel = -b;
}

// Narrows the existing solver bounds so that no single joint exceeds its speed: joint i moves at d
// times the swivel rate, so d = 2 with a limit of 1 allows 0.5. The bounds and m_swivelIKDeriv
// must already be set for this cycle.
void CTaskPostureSwivelAngle::updateMaxSwivelAngleVelBasedOnIK() {
  const Eigen::Index n = std::min(m_swivelIKDeriv.size(), m_maxJntVel.size());
  double& l = m_qpInstance.lowerBounds[0];
  double& u = m_qpInstance.upperBounds[0];
  for (Eigen::Index i = 0; i < n; ++i) {
    const double d = m_swivelIKDeriv[i];
    // A joint that hardly moves with the swivel angle sets no useful limit, and dividing by its
    // derivative could overflow.
    if (std::abs(d) <= 1e-9) continue;
    const double lim = std::abs(m_maxJntVel[i] / d);
    if (-lim > l) l = -lim;
    if (lim < u) u = lim;
  }
  // Bounds of 0.7 to 0.9 with a limit of 0.5 would leave l above u; both then become 0.5.
  if (l > u) l = u;
}

}  // namespace qzv

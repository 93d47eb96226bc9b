/*
 * Estimates the external wrench on a robot arm from joint torques and, where a force/torque sensor
 * is enabled, a second wrench from its readings. The base run applies the observer command,
 * refreshes the pseudo-inverse of the transposed TCP Jacobian on request and turns torques into a
 * raw and a filtered wrench. Both derived classes call that run first, then fill the sensor and
 * TCP wrenches, one by subtracting offset and tool weight, the other by a momentum observer on an
 * extended model. init has to succeed before run, and the dynamics object it stores must hold
 * current kinematics.
 */
#include "WrenchExtObserver.h"

#include "QzvSmallDense.h"

#include <cmath>
#include <string>

#include <boost/any.hpp>

namespace qzv {

namespace {
constexpr unsigned k_svdOptions = Eigen::ComputeFullU | Eigen::ComputeFullV;
/// Singular values of the transposed TCP Jacobian at or below this are dropped.
constexpr double k_cutOff = 0.01;
}  // namespace

// ---------------------------------------------------------------------------
// Base: joint-torque based estimate and force/torque sensor state
// ---------------------------------------------------------------------------

QzvSt WrenchExtObserverBase::init(const QzvDynamicsBase* dynamics) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "input parameter is nullptr");
  // Only the pointer is kept. Later cycles read the Jacobian, poses, tool and configuration
  // through it, so the object has to outlive this observer.
  m_dynamics = dynamics;
  const QzvRobotData& rd = dynamics->m_robotData;
  m_ftSensorEnabled = rd.force_sensor.enable;
  m_dofs = dynamics->m_dofs;
  const int n = m_dofs;
  if (n < 0 || n > k_maxDofs) return _QZV_ERROR(QZV_FAULT, "wrench observer supports up to {} joints, not {}", k_maxDofs, n);
  // applyDeadband limits its loop to the shortest vector, so a short band list would leave the
  // last joints without a dead band and raise no error there.
  if (rd.observer_data.jntDeadband.size() != n)
    return _QZV_ERROR(QZV_FAULT, "joint dead band has {} entries for {} joints", rd.observer_data.jntDeadband.size(), n);
  if (initFilters() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  setState(QzvForceSensorState::Uncalibrated);
  m_jacobian.setZero(6, n);
  // A zero pseudo-inverse makes the joint-torque wrench zero until the first run with
  // updateJacobian set.
  m_jacobianTransPinv.setZero(6, n);
  m_deadbandOut.setZero(n);
  return QZV_OK;
}

QzvSt WrenchExtObserverBase::initFilters() {
  const QzvObserverData& cfg = m_dynamics->m_robotData.observer_data;
  if (cfg.cartWrenchFilterCutoffs.size() != 6)
    return _QZV_ERROR(QZV_FAULT, "Cartesian wrench filter has {} cut-off frequencies instead of 6",
                      cfg.cartWrenchFilterCutoffs.size());
  m_wrenchFilters.resize(6);
  const auto order = static_cast<FilterOrderType>(cfg.cartWrenchFilterType);
  for (std::size_t i = 0; i < 6; ++i) {
    const QzvSt st = m_wrenchFilters[i].init(cfg.cartWrenchFilterCutoffs[i], order);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  const QzvSt st =
      m_ftSensorFilter.init(cfg.ftSensorFilterCutoff, static_cast<FilterOrderType>(cfg.ftSensorFilterType));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Returning early on an unchanged state lets run call this in each cycle a command stays set
// without filling the log.
void WrenchExtObserverBase::setState(QzvForceSensorState state) {
  if (state == m_ftSensorState) return;
  _QZV_INFO("[F/T Sensor] changed state from [{:s}] to [{:s}]", _EnumName(QzvForceSensorStateName, m_ftSensorState),
            _EnumName(QzvForceSensorStateName, state));
  m_ftSensorState = state;
}

void WrenchExtObserverBase::printFTSensorOffset() const {
  if (!m_ftSensorEnabled) return;
  _QZV_INFO("6Dofs force sensor offset = ");
  for (int i = 0; i < 6; ++i) _QZV_INFO("[index {:d} = {:f}]", i, m_ftSensorOffset[i]);
}

// Writes the 6 x n pseudo-inverse of the n x 6 matrix A. The Cholesky inverse serves when a bound
// shows that nothing is to be dropped, the eigen-decomposition of the Gram matrix otherwise, and a
// direct SVD if that one fails. The m_gram members are work space overwritten in each call.
void WrenchExtObserverBase::svdDecomposition(const MatrixN6& A, Matrix6N& Apinv) {
  // A = U S V^T gives A^T A = V S^2 V^T and A^+ = V S^-1 U^T = (V S^-2 V^T) A^T.
  m_gram.noalias() = A.transpose() * A;
  // Away from a singular posture every singular value is above the cut-off and
  // (V S^-2 V^T) is the inverse of the Gram matrix. The smallest eigenvalue of
  // a positive definite matrix G is 1 / ||G^-1||_2 >= 1 / ||G^-1||_F, so the
  // Frobenius norm of the inverse decides that cheaply; the small margin keeps
  // rounding from deciding a value that sits on the cut-off itself.
  if (rigidbody::choleskyInverse(m_gram, m_gramPinv, m_gramFactor)) {
    // Eigenvalues of the Gram matrix are squared singular values, hence the squared cut-off, 1e-4.
    // A lone small value of 0.0101 gives a bound of about 1.02e-4 and passes. A pair of 0.0101 and
    // 0.0102 gives about 7.3e-5 and goes on to the eigen-decomposition, which keeps both.
    const double lowerBound = 1.0 / m_gramPinv.norm();
    if (lowerBound > k_cutOff * k_cutOff * (1.0 + 1e-6)) {
      Apinv.resize(A.cols(), A.rows());
      Apinv.noalias() = m_gramPinv * A.transpose();
      return;
    }
  }
  m_gramEig.compute(m_gram, Eigen::ComputeEigenvectors);
  if (m_gramEig.info() != Eigen::Success) {
    // Not expected of a 6 x 6 symmetric matrix; the direct decomposition then.
    m_svd.compute(A, k_svdOptions);
    const auto& s = m_svd.singularValues();
    Apinv.setZero(A.cols(), A.rows());
    for (Eigen::Index i = 0; i < s.size(); ++i) {
      if (s[i] > k_cutOff) Apinv.noalias() += (m_svd.matrixV().col(i) / s[i]) * m_svd.matrixU().col(i).transpose();
    }
    return;
  }
  const auto& lambda = m_gramEig.eigenvalues();
  const auto& V = m_gramEig.eigenvectors();
  // The Cholesky attempt may have left its own inverse here, and the loop below adds to the
  // matrix.
  m_gramPinv.setZero();
  // Rounding can make a zero eigenvalue slightly negative, and the clamp keeps the square root
  // from giving NaN. An eigenvalue of 4e-4 means s = 0.02 and adds its term with weight 2500,
  // while 2.5e-5 means s = 0.005 and is dropped.
  for (int i = 0; i < 6; ++i) {
    // S+ holds 1/s for every singular value s above 0.01.
    const double s = std::sqrt(std::max(lambda[i], 0.0));
    if (s > k_cutOff) m_gramPinv.noalias() += (V.col(i) / (s * s)) * V.col(i).transpose();
  }
  Apinv.resize(A.cols(), A.rows());
  Apinv.noalias() = m_gramPinv * A.transpose();
}

// The output has the opposite sign of the input, its magnitude reduced by the joint's band. With a
// band of 0.5 an input of 2.0 becomes -1.5 and 0.3 becomes 0.
QzvSt WrenchExtObserverBase::applyDeadband(const Eigen::VectorXd& in, Eigen::VectorXd& out) const {
  out = -in;
  const Eigen::VectorXd& band = m_dynamics->m_robotData.observer_data.jntDeadband;
  const Eigen::Index n = std::min<Eigen::Index>({static_cast<Eigen::Index>(m_dofs), out.size(), band.size()});
  for (Eigen::Index i = 0; i < n; ++i) {
    const double b = band[i], x = out[i];
    if (b > std::abs(x)) out[i] = 0.0;
    else if (x > b) out[i] = x - b;
    else if (x < -b) out[i] = x + b;
  }
  return QZV_OK;
}

// A wrench w loads the joints with J^T w, so the pseudo-inverse of J^T recovers w. The raw wrench
// takes the torques as they are; the other passes through the dead band and then one filter per
// component.
QzvSt WrenchExtObserverBase::computeWrenchFromJntTorque(const Eigen::VectorXd& tauExt, const Eigen::VectorXd&,
                                                        Vector6d* wrenchRaw, Vector6d* wrench) {
  if (wrench == nullptr || wrenchRaw == nullptr || m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (tauExt.size() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "external joint torque vector has {} entries for {} joints", tauExt.size(), m_dofs);
  wrenchRaw->noalias() = m_jacobianTransPinv * tauExt;
  QzvSt st = applyDeadband(tauExt, m_deadbandOut);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Vector6d w;
  // The minus sign cancels the negation in applyDeadband: a torque of 2.0 that arrives as -1.5
  // counts as +1.5.
  w.noalias() = -(m_jacobianTransPinv * m_deadbandOut);
  for (int i = 0; i < 6; ++i) {
    st = m_wrenchFilters[static_cast<std::size_t>(i)].run(w[i], (*wrench)[i]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Commands come first, so that a new offset and newly set up filters already apply to this cycle.
// The Jacobian follows, because the wrench uses its pseudo-inverse; without a refresh the last one
// is reused. The sensor and TCP wrenches are left to the derived classes.
QzvSt WrenchExtObserverBase::run(bool updateJacobian, const QzvObvCmdData& cmd, const QzvSensorData&,
                                 const Eigen::VectorXd& tauExt, const Eigen::VectorXd& tauExt2, Vector6d* wrenchRaw,
                                 Vector6d* wrench, Vector6d*, Vector6d*, QzvForceSensorState* state) {
  if (m_dynamics == nullptr || state == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (cmd.obv_cmd == QzvObvCmd::ResetForceSensor) {
    setState(QzvForceSensorState::Uncalibrated);
  } else if (cmd.obv_cmd == QzvObvCmd::SetForceSensorOffset) {
    // Decided before the offset and the state are overwritten, as the comparison would find no
    // difference afterwards.
    const bool changed =
        m_ftSensorState != QzvForceSensorState::Calibrated || (m_ftSensorEnabled && m_ftSensorOffset != cmd.ft_sensor_offset);
    if (m_ftSensorEnabled) m_ftSensorOffset = cmd.ft_sensor_offset;
    if (initFilters() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    setState(QzvForceSensorState::Calibrated);
    // Printed when the offset takes effect, not again in every cycle the command stays set.
    if (changed) printFTSensorOffset();
  }
  if (updateJacobian) {
    const Eigen::MatrixXd& J = m_dynamics->m_tcpJacobian;
    if (J.rows() != 6 || J.cols() != m_dofs)
      return _QZV_ERROR(QZV_FAULT, "TCP Jacobian is {} x {}, expected 6 x {}", J.rows(), J.cols(), m_dofs);
    m_jacobian = J;
    svdDecomposition(m_jacobian.transpose(), m_jacobianTransPinv);
  }
  if (computeWrenchFromJntTorque(tauExt, tauExt2, wrenchRaw, wrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  *state = m_ftSensorState;
  return QZV_OK;
}

// Changes only the axes, not the reference point. For a TCP turned 90 degrees about z, a force of
// (1, 0, 0) becomes (0, -1, 0). out must not be the vector passed as w, since noalias writes
// without a temporary.
void WrenchExtObserverBase::toTcpAxes(const Vector6d& w, Vector6d* out) const {
  const Eigen::Matrix3d& Rc = m_dynamics->m_tcpPose.m_rot;
  out->head<3>().noalias() = Rc.transpose() * w.head<3>();
  out->tail<3>().noalias() = Rc.transpose() * w.tail<3>();
}

// ---------------------------------------------------------------------------
// Static compensation
// ---------------------------------------------------------------------------

QzvSt WrenchExtObserverStaticComp::init(const QzvDynamicsBase* dynamics) {
  // The cached transform may belong to an earlier model, so the next run with a sensor has to
  // build it again.
  m_flangeToTcpBuilt = false;
  if (WrenchExtObserverBase::init(dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// Takes the filtered reading less the stored offset and the load of the tool's weight. Filtering
// comes before both subtractions, so the weight term follows the current flange pose directly.
QzvSt WrenchExtObserverStaticComp::computeWrenchFromFTSensor(const Vector6d& raw, Vector6d* out) {
  if (m_dynamics == nullptr || out == nullptr) return _QZV_ERROR(QZV_FAULT);
  Vector6d filtered = Vector6d::Zero();
  const QzvSt st = m_ftSensorFilter.run(raw, filtered);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Vector6d comp = Vector6d::Zero();
  if (const QzvDeviceParams* tool = m_dynamics->m_tool) {
    const Eigen::Vector3d F = tool->m_mass * m_dynamics->m_robotData.gravity;
    const QzvFrame& flange = m_dynamics->m_flangePose;
    const Eigen::Matrix3d& Rt = m_dynamics->m_tcpInFlange.m_rot;
    const Eigen::Vector3d d = flange * Eigen::Vector3d(Rt * tool->m_centerOfMass) - flange.m_pos;
    // The weight is worked out in base axes and then turned into flange axes. For example, 1.2 kg
    // under gravity (0, 0, -9.81) give -11.772 N along z, and with the flange turned 180 degrees
    // about x this becomes +11.772 N.
    comp.head<3>().noalias() = flange.m_rot.transpose() * F;
    comp.tail<3>().noalias() = flange.m_rot.transpose() * d.cross(F);
  }
  *out = filtered - m_ftSensorOffset - comp;
  return QZV_OK;
}

QzvSt WrenchExtObserverStaticComp::computePctFlangeToTcp(QzvSpatialTransform* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT, "input parameter is nullptr");
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvFrame inv = m_dynamics->m_tcpInFlange.inverse();
  out->init(inv.m_rot, inv.m_pos);
  return QZV_OK;
}

QzvSt WrenchExtObserverStaticComp::run(bool updateJacobian, const QzvObvCmdData& cmd, const QzvSensorData& sensor,
                                       const Eigen::VectorXd& tauExt, const Eigen::VectorXd& tauExt2,
                                       Vector6d* wrenchRaw, Vector6d* wrench, Vector6d* ftSensorWrench,
                                       Vector6d* tcpWrench, QzvForceSensorState* state) {
  if (WrenchExtObserverBase::run(updateJacobian, cmd, sensor, tauExt, tauExt2, wrenchRaw, wrench, ftSensorWrench,
                                 tcpWrench, state) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (ftSensorWrench == nullptr || tcpWrench == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (m_ftSensorEnabled) {
    if (computeWrenchFromFTSensor(sensor.ft_wrench, ftSensorWrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const QzvFrame& tcpInFlange = m_dynamics->m_tcpInFlange;
    // The exact comparison with the pose the cached transform was built from makes a TCP switch
    // take effect in the same cycle, while unchanged cycles skip the inversion.
    if (!m_flangeToTcpBuilt || tcpInFlange.m_rot != m_flangeToTcpFor.m_rot ||
        tcpInFlange.m_pos != m_flangeToTcpFor.m_pos) {
      if (computePctFlangeToTcp(&m_flangeToTcp) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      m_flangeToTcpFor = tcpInFlange;
      m_flangeToTcpBuilt = true;
    }
    // Moves the wrench to the TCP and into its axes. For a TCP 0.15 m along the flange z axis
    // without rotation, a force of (10, 0, 0) without moment keeps its value and gains a moment of
    // (0, -1.5, 0).
    tcpWrench->noalias() = m_flangeToTcp.X(3).transpose() * (*ftSensorWrench);
  } else {
    // With no sensor the TCP wrench comes from the filtered joint-torque estimate of the base run.
    ftSensorWrench->setZero();
    toTcpAxes(*wrench, tcpWrench);
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Extended momentum
// ---------------------------------------------------------------------------

WrenchExtObserverExtendedMomentum::WrenchExtObserverExtendedMomentum() = default;
WrenchExtObserverExtendedMomentum::~WrenchExtObserverExtendedMomentum() = default;

QzvSt WrenchExtObserverExtendedMomentum::init(const QzvDynamicsBase* dynamics) {
  if (WrenchExtObserverBase::init(dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  try {
    // The cast by value makes a copy, and createExtendedModel extends that copy. It throws if the
    // stored model has another type.
    m_ext = boost::any_cast<RBDynModel>(dynamics->getRobotModel());
  } catch (const std::exception& e) {
    return _QZV_ERROR(QZV_FAULT,
                      "Extended momentum observer for external wrench estimation only supports using RBDyn as the "
                      "dynamics engine. Exception: {}",
                      std::string(e.what()));
  }
  if (m_ftSensorEnabled && createExtendedModel() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const Eigen::VectorXd& Ko = dynamics->m_robotData.observer_data.extendedMomentumKo;
  // One gain per joint and six for the sensor joint, so a seven-joint arm needs 13.
  if (m_ftSensorEnabled && Ko.size() != m_dofs + 6)
    return _QZV_ERROR(QZV_FAULT, "extended momentum observer has {} gains for {} coordinates", Ko.size(), m_dofs + 6);
  m_gain = Ko.asDiagonal();
  return QZV_OK;
}

// Appends two bodies to the copied model: the end link carries the flange over a free joint, and
// the flange carries the tool over a fixed one. The observer later reads the sensor wrench from
// the free joint's six coordinates.
QzvSt WrenchExtObserverExtendedMomentum::createExtendedModel() {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  auto& mb = m_ext.mb;
  // Tool body, its centre of mass placed in the TCP frame.
  double m = 1e-6;
  Eigen::Vector3d com = Eigen::Vector3d::Zero();
  Eigen::Matrix3d I = Eigen::Matrix3d::Constant(1e-6);
  if (const QzvDeviceParams* tool = m_dynamics->m_tool) {
    m = tool->m_mass;
    I = tool->m_inertia;
    com = m_dynamics->m_tcpInFlange.inverse() * tool->m_centerOfMass;
  } else {
    _QZV_WARNING("Tool parameters data is not available, using dummy tool body");
  }
  // The engine's model carries the fixed world as body 0 besides the robot's own bodies.
  const int bodies = mb.numBodies() - 1;
  if (bodies > k_maxBodies)
    return _QZV_ERROR(QZV_FAULT, "Number of links in robot model is {}, exceeding maximum supported number of links: {}",
                      bodies, k_maxBodies);
  // The gravity vectors, the end link's name and the base placement are copied now, because
  // makeModel rewrites mb.
  const Eigen::Vector3d gravity = mb.gravity();
  const Eigen::Vector3d mbcGravity = m_ext.mbc.gravity;
  const std::string endLink = mb.body(mb.numBodies() - 1).name;
  const std::string base(SpecialLinkName[static_cast<int>(SpecialLink::base)]);
  const int baseBody = mb.bodyIndex(base);
  if (baseBody < 0) return _QZV_ERROR(QZV_FAULT, "cannot find the body [{:s}]", base);
  const rigidbody::SpatialTransform rootPlacement = mb.placement(baseBody);

  const std::string flange(SpecialLinkName[static_cast<int>(SpecialLink::flange)]);
  const std::string tcp(SpecialLinkName[static_cast<int>(SpecialLink::tcp)]);
  auto& g = m_ext.mbg;
  const QzvFrame& fe = m_dynamics->m_flangeInEndLink;
  const QzvFrame& tf = m_dynamics->m_tcpInFlange;
  // Bodies and joints are added before linkBodies refers to them by name, and makeModel builds mb
  // from the finished graph. The chain stops at the first step that fails.
  if (!g.addBody({flange, 1e-6, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Constant(1e-6)}) ||
      !g.addBody({tcp, m, com, I}) || !g.addJoint("ftSensorJoint", rigidbody::Joint::free()) ||
      !g.addJoint("toolJoint", rigidbody::Joint::fixed()) ||
      !g.linkBodies(endLink, rigidbody::SpatialTransform::fromPose(fe.m_rot, fe.m_pos), flange, "ftSensorJoint") ||
      !g.linkBodies(flange, rigidbody::SpatialTransform::fromPose(tf.m_rot, tf.m_pos), tcp, "toolJoint") ||
      !g.makeModel(base, rootPlacement, mb))
    return _QZV_ERROR(QZV_FAULT, "cannot extend the robot model by the force/torque sensor and the tool");
  mb.setGravity(gravity);
  m_ext.mbc.zero(mb);
  m_ext.mbc.gravity = mbcGravity;

  // Maps each position coordinate to a joint and a place within it, in body order. updateModel
  // looks up the first entries for the arm, so its joints must come ahead of the sensor joint.
  m_extCoordToJoint.clear();
  int coord = 0;
  for (int j = 0; j < mb.numBodies(); ++j)
    for (int k = 0; k < mb.joint(j).nq(); ++k) m_extCoordToJoint[coord++] = {j, k};
  // The free joint has seven position values, a quaternion among them, but six velocities, hence
  // one coordinate more than nv. Seven arm joints give 14 coordinates and nv = 13.
  if (coord != mb.nv() + 1 || mb.nv() != m_dofs + 6)
    return _QZV_ERROR(QZV_FAULT, "Failed to find mapping from generalized coordinates to dynamics model's joint indices");
  m_ftJoint = mb.bodyIndex(flange);

  const int N = mb.nv();
  m_momentumIntegral.setZero(N);
  m_extGravity.setZero(N);
  m_extInertia.setZero(N, N);
  m_extCoriolis.setZero(N, N);
  m_extVel.setZero(N);
  m_extTorque.setZero(N);
  m_momentum.setZero(N);
  m_momentumError.setZero(N);
  m_bias.setZero(N);
  m_residual.setZero(N);
  m_measJntVel.setZero(m_dofs);
  m_measJntTorque.setZero(m_dofs);
  return QZV_OK;
}

QzvSt WrenchExtObserverExtendedMomentum::updateModel(const Eigen::VectorXd& q, const Eigen::VectorXd& dq) {
  const Eigen::Index N = m_ext.mb.nv();
  if (m_ftJoint < 0 || N != q.size() + 6 || N != dq.size() + 6)
    return _QZV_ERROR(QZV_FAULT, "Invalid vector size of position/velocity input");
  auto& mbc = m_ext.mbc;
  for (int i = 0; i < q.size(); ++i) {
    const auto& jk = m_extCoordToJoint.find(i)->second;
    mbc.q[static_cast<std::size_t>(jk.first)][static_cast<std::size_t>(jk.second)] = q[i];
    mbc.alpha[static_cast<std::size_t>(jk.first)][static_cast<std::size_t>(jk.second)] = dq[i];
  }
  // The sensor joint stays at the identity pose and at rest.
  auto& fq = mbc.q[static_cast<std::size_t>(m_ftJoint)];
  // Clearing alone would leave a quaternion of zeros, which is no rotation, so w is set to 1 right
  // after.
  std::fill(fq.begin(), fq.end(), 0.0);
  fq[3] = 1.0;  // quaternion w (the engine stores the position first)
  auto& fv = mbc.alpha[static_cast<std::size_t>(m_ftJoint)];
  std::fill(fv.begin(), fv.end(), 0.0);
  // Positions and velocities in one pass.
  forwardVelocity(m_ext.mb, mbc);
  return QZV_OK;
}

// This and the next two methods read the state that updateModel writes, so it has to run before
// them in each cycle.
QzvSt WrenchExtObserverExtendedMomentum::computeExtendedMassMatrix() {
  rigidbody::massMatrix(m_ext.mb, m_ext.mbc.state, m_extInertia);
  return QZV_OK;
}

QzvSt WrenchExtObserverExtendedMomentum::computeExtendedCoriolisMatrix() {
  rigidbody::coriolisMatrix(m_ext.mb, m_ext.mbc.state, m_extCoriolis);
  return QZV_OK;
}

QzvSt WrenchExtObserverExtendedMomentum::computeExtendedGravity() {
  // The bias at zero velocity of every coordinate is the gravity torque of the
  // current positions: computed on the model's own state, no copy of the model.
  rigidbody::gravityTorques(m_ext.mb, m_ext.mbc.state, m_extGravity);
  return QZV_OK;
}

// Runs one step of a momentum observer, covering the time k_observerDt. The residual r is the gain
// K times the gap between the momentum and its integrated prediction, and it follows the torque
// the model does not explain, tau_ext, as r' = K (tau_ext - r). With a gain of 50 per second the
// time constant is 0.02 s.
QzvSt WrenchExtObserverExtendedMomentum::computeWrenchFromFTSensor(const Vector6d& raw, Vector6d* ftSensorWrench,
                                                                  Vector6d* tcpWrench) {
  if (ftSensorWrench == nullptr || tcpWrench == nullptr || m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (m_ftJoint < 0) return _QZV_ERROR(QZV_FAULT, "extended model has not been created");
  if (computeExtendedMassMatrix() != QZV_OK || computeExtendedGravity() != QZV_OK ||
      computeExtendedCoriolisMatrix() != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  const int n = m_dofs;
  m_extVel.head(n) = m_measJntVel;
  m_extVel.tail<6>().setZero();
  Vector6d filtered = Vector6d::Zero();
  const QzvSt st = m_ftSensorFilter.run(raw, filtered);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Vector6d s = -(filtered - m_ftSensorOffset);
  m_extTorque.head(n) = m_measJntTorque;
  // Wrenches hold force before moment, the sensor joint's coordinates moment before force, so the
  // halves are swapped here and swapped back below. For seven joints, residual entries 10 to 12
  // are the force and 7 to 9 the moment.
  m_extTorque.tail<6>() << s[3], s[4], s[5], s[0], s[1], s[2];
  m_momentum.noalias() = m_extInertia * m_extVel;
  m_bias = m_extGravity;
  // The momentum M dq changes at the rate tau - g + C^T dq, because the derivative of M is C + C^T
  // and the C dq terms cancel. The bias is therefore g - C^T dq, with C transposed.
  m_bias.noalias() -= m_extCoriolis.transpose() * m_extVel;
  m_momentumError = m_momentum - m_momentumIntegral;
  m_residual.noalias() = m_gain * m_momentumError;
  // Comes after the residual, which compares the momentum with the integral of earlier cycles. The
  // residual term is the feedback that pulls the integral towards the measured momentum.
  m_momentumIntegral += k_observerDt * (m_extTorque - m_bias + m_residual);
  Vector6d w;
  w << m_residual[n + 3], m_residual[n + 4], m_residual[n + 5], m_residual[n], m_residual[n + 1], m_residual[n + 2];
  *ftSensorWrench = w;
  const Eigen::Matrix3d& Rt = m_dynamics->m_tcpInFlange.m_rot;
  tcpWrench->head<3>().noalias() = Rt.transpose() * w.head<3>();
  tcpWrench->tail<3>().noalias() = Rt.transpose() * w.tail<3>();
  return QZV_OK;
}

QzvSt WrenchExtObserverExtendedMomentum::run(bool updateJacobian, const QzvObvCmdData& cmd,
                                             const QzvSensorData& sensor, const Eigen::VectorXd& tauExt,
                                             const Eigen::VectorXd& tauExt2, Vector6d* wrenchRaw, Vector6d* wrench,
                                             Vector6d* ftSensorWrench, Vector6d* tcpWrench,
                                             QzvForceSensorState* state) {
  if (WrenchExtObserverBase::run(updateJacobian, cmd, sensor, tauExt, tauExt2, wrenchRaw, wrench, ftSensorWrench,
                                 tcpWrench, state) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (ftSensorWrench == nullptr || tcpWrench == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (m_ftSensorEnabled) {
    // Checked before the copies, which computeWrenchFromFTSensor writes into the first m_dofs
    // entries. updateModel checks the positions.
    if (sensor.joint_torques.size() != m_dofs || sensor.joint_velocities.size() != m_dofs)
      return _QZV_ERROR(QZV_FAULT, "Invalid vector size of position/velocity input");
    m_measJntTorque = sensor.joint_torques;
    m_measJntVel = sensor.joint_velocities;
    if (updateModel(sensor.joint_positions, sensor.joint_velocities) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (computeWrenchFromFTSensor(sensor.ft_wrench, ftSensorWrench, tcpWrench) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  } else {
    ftSensorWrench->setZero();
    toTcpAxes(*wrench, tcpWrench);
  }
  return QZV_OK;
}

}  // namespace qzv

/*
 * Estimates the external joint torque from the generalized momentum, that is inertia times joint
 * velocity, so no joint acceleration is needed. Three observers share a base class that checks
 * sizes, takes offset commands, computes the momentum and filters the result. Each run() follows
 * one path: check the inputs, apply the offset command, compute the momentum, advance the observer
 * by one step of k_observerDt, then filter the raw estimate and add the offset. The raw estimate
 * stays in m_tauExtRaw, where computeTauExtFF() filters it a second time for feedforward.
 */
#include "TauExtObserver.h"

#include <cmath>
#include <string_view>

namespace qzv {

namespace {
// Zero gives 0.0, so a vanished momentum error adds no switching term in the observers.
double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

CutoffFreqType cutoffByName(std::string_view name) {
  // A name that is not found gives a negative slot and falls back to the first cutoff type instead
  // of failing.
  const std::int32_t slot = _FindNameSlot(CutoffFreqTypeName, name);
  return static_cast<CutoffFreqType>(slot < 0 ? 0 : slot);
}
}  // namespace

QzvSt TauExtObserverBase::initCommon(const QzvDynamicsBase* dynamics, const Eigen::VectorXd& gain,
                                     const char* sizeMessage) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "input parameter is nullptr");
  m_dynamics = dynamics;
  // The joint count comes from the gain vector and must match the model, so later loops can index
  // gains, filters and state alike.
  const int n = static_cast<int>(gain.size());
  if (n != dynamics->m_dofs) return _QZV_ERROR(QZV_FAULT, sizeMessage);
  m_dofs = n;
  const QzvObserverData& cfg = dynamics->m_robotData.observer_data;
  if (static_cast<int>(cfg.jntFilterCutoffs.size()) != n)
    return _QZV_ERROR(QZV_FAULT, "joint filter has {} cut-off frequencies for {} joints", cfg.jntFilterCutoffs.size(), n);
  // The estimator states restart from zero, which matches a robot at rest, where the momentum is
  // zero too.
  m_tauExtRaw.setZero(n);
  m_momentumEst.setZero(n);
  m_offset.setZero(n);
  m_momentum.setZero(n);
  m_filters.assign(static_cast<std::size_t>(n), LpfButterworth<double>());
  // Left empty here; an observer that wants a feedforward output has to fill the list after this
  // call. Otherwise computeTauExtFF() returns zeros.
  m_ffFilters.clear();
  m_cutoffs = cfg.jntFilterCutoffs;
  m_filterOrder = static_cast<FilterOrderType>(cfg.jntFilterType);
  m_offsetRefused = false;
  return initOutputFilters() == QZV_OK ? QZV_OK : _QZV_ERROR(QZV_FAULT);
}

// Serves both init() and applyOffsetCommand(), which sets the filters up again whenever it accepts
// an offset.
QzvSt TauExtObserverBase::initOutputFilters() {
  for (std::size_t i = 0; i < m_filters.size(); ++i) {
    const QzvSt st = m_filters[i].init(m_cutoffs[i], m_filterOrder);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt TauExtObserverBase::checkInputs(const Eigen::VectorXd& tau, const Eigen::VectorXd& dq) const {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "observer is not initialized");
  if (tau.size() != m_dofs || dq.size() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "joint torque and velocity vectors have {} and {} entries for {} joints", tau.size(),
                      dq.size(), m_dofs);
  // The model terms are checked on each call because the observer loops index them by joint
  // without further tests.
  if (m_dynamics->m_jntInertia.rows() != m_dofs || m_dynamics->m_jntInertia.cols() != m_dofs ||
      m_dynamics->m_gravityTorque.size() != m_dofs || m_dynamics->m_coriolisTransTorque.size() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "robot model dynamics terms are not sized for {} joints", m_dofs);
  return QZV_OK;
}

// A wrong-sized offset is no failure for the cycle: the old offset stays and QZV_OK is returned.
// reportWrongSize decides whether it is logged.
QzvSt TauExtObserverBase::applyOffsetCommand(const QzvObvCmdData& cmd, bool reportWrongSize) {
  if (cmd.obv_cmd != QzvObvCmd::SetForceSensorOffset) {
    m_offsetRefused = false;
    return QZV_OK;
  }
  if (cmd.tau_ext_offset.size() == m_dofs) {
    m_offset = cmd.tau_ext_offset;
    m_offsetRefused = false;
    const QzvSt st = initOutputFilters();
    return st == QZV_OK ? QZV_OK : _QZV_ERROR(st);
  }
  // Reported once while the same command stays set, not every cycle.
  if (reportWrongSize && !m_offsetRefused) _QZV_ERROR(QZV_FAULT, "joint torque sensor offset size is not the same as robot dof");
  m_offsetRefused = true;
  return QZV_OK;
}

void TauExtObserverBase::computeMomentum(const Eigen::VectorXd& dq) {
  m_momentum.noalias() = m_dynamics->m_jntInertia * dq;
}

// Turns the raw estimate into the output, joint by joint, leaving m_tauExtRaw untouched because
// two of the observers integrate it further.
QzvSt TauExtObserverBase::filterOutput(Eigen::VectorXd& tauExt) {
  if (tauExt.size() != m_dofs) tauExt.setZero(m_dofs);
  for (int i = 0; i < m_dofs; ++i) {
    const QzvSt st = m_filters[static_cast<std::size_t>(i)].run(m_tauExtRaw[i], tauExt[i]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // The offset is added behind the filter, so it appears in full at once: filtered 1.2 with offset
  // -0.2 gives 1.0.
  tauExt += m_offset;
  return QZV_OK;
}

// Uses its own filter bank on the raw estimate and adds no offset. Call it once per cycle after
// run(), as each call advances the filter states.
QzvSt TauExtObserverBase::computeTauExtFF(Eigen::VectorXd& tauExtFF) {
  if (tauExtFF.size() != m_dofs) tauExtFF.resize(m_dofs);
  tauExtFF.setZero();
  // No feedforward filters is a normal case and yields zeros with QZV_OK.
  if (m_dofs <= 0 || static_cast<int>(m_ffFilters.size()) != m_dofs) return QZV_OK;
  for (int i = 0; i < m_dofs; ++i) {
    const QzvSt st = m_ffFilters[static_cast<std::size_t>(i)].run(m_tauExtRaw[i], tauExtFF[i]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// ---- momentum based ----

QzvSt TauExtObserverMomentumBased::init(const QzvDynamicsBase* dynamics) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "input parameter is nullptr");
  const QzvObserverData& cfg = dynamics->m_robotData.observer_data;
  if (initCommon(dynamics, cfg.momentumKo, "size of observer gain vector is not consistent with actual robot DOF") !=
      QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  m_residual.setZero(m_dofs);
  m_integral.setZero(m_dofs);
  m_Ko = cfg.momentumKo;
  return QZV_OK;
}

QzvSt TauExtObserverMomentumBased::run(const QzvObvCmdData& cmd, const Eigen::VectorXd& tau,
                                       const Eigen::VectorXd& dq, Eigen::VectorXd& tauExt) {
  if (checkInputs(tau, dq) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (applyOffsetCommand(cmd, true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  computeMomentum(dq);
  const auto& c = m_dynamics->m_coriolisTransTorque;
  const auto& g = m_dynamics->m_gravityTorque;
  for (int i = 0; i < m_dofs; ++i) {
    // The residual of the previous cycle feeds the integral, so this line must precede the update
    // below. At rest the residual settles where the bracket becomes zero, at g - tau - c: with g =
    // 5, tau = 3 and c = 0 that is an external torque of 2.
    m_integral[i] += k_observerDt * (m_residual[i] + tau[i] + c[i] - g[i]);
    m_residual[i] = m_Ko[i] * (m_momentum[i] - m_integral[i]);
  }
  m_tauExtRaw = m_residual;
  return filterOutput(tauExt) == QZV_OK ? QZV_OK : _QZV_ERROR(QZV_FAULT);
}

// ---- finite time ----

QzvSt TauExtObserverFiniteTime::init(const QzvDynamicsBase* dynamics) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "input parameter is nullptr");
  const QzvRobotData& rd = dynamics->m_robotData;
  const QzvObserverData& cfg = rd.observer_data;
  if (initCommon(dynamics, cfg.finiteTimeGain1, "size of observer gain vector is not consistent with actual robot DOF") !=
      QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  const int n = m_dofs;
  if (cfg.finiteTimeGain2.size() != n)
    return _QZV_ERROR(QZV_FAULT, "size of observer gain vector is not consistent with actual robot DOF");
  m_K1 = cfg.finiteTimeGain1.asDiagonal();
  m_K2 = cfg.finiteTimeGain2.asDiagonal();
  m_a1 = cfg.finiteTimeOrder1;
  m_a2 = cfg.finiteTimeOrder2;
  // A longer list is accepted and its extra entries are ignored; a shorter one would leave joints
  // without a cutoff.
  if (static_cast<int>(rd.disturbance_cutoff.size()) < n)
    return _QZV_ERROR(QZV_FAULT, "disturbance cut-off list has {} entries for {} joints", rd.disturbance_cutoff.size(), n);
  // Must follow initCommon(), which empties this list.
  m_ffFilters.assign(static_cast<std::size_t>(n), LpfButterworth<double>());
  for (int i = 0; i < n; ++i) {
    const QzvSt st = m_ffFilters[static_cast<std::size_t>(i)].init(
        cutoffByName(rd.disturbance_cutoff[static_cast<std::size_t>(i)]), FIRST_ORDER);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt TauExtObserverFiniteTime::run(const QzvObvCmdData& cmd, const Eigen::VectorXd& tau, const Eigen::VectorXd& dq,
                                    Eigen::VectorXd& tauExt) {
  if (checkInputs(tau, dq) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (tauExt.size() != m_dofs) tauExt.resize(m_dofs);
  // Zeroed before the offset command is handled, so a failure there does not leave the previous
  // cycle's torque in the output.
  tauExt.setZero();
  if (applyOffsetCommand(cmd, false) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  computeMomentum(dq);
  const auto& c = m_dynamics->m_coriolisTransTorque;
  const auto& g = m_dynamics->m_gravityTorque;
  for (int i = 0; i < m_dofs; ++i) {
    const double e = m_momentum[i] - m_momentumEst[i];
    // The raw estimate doubles as an observer state. It is read before being changed, so both
    // rates below use values from the start of the step.
    const double z = m_tauExtRaw[i];
    // Sign and magnitude are split because std::pow of a negative base with a fractional exponent
    // is NaN. For e = -0.25 and an exponent of 0.5 the term is -1 * 0.5 = -0.5.
    const double s = signOf(e), ae = std::abs(e);
    const double pRate = tau[i] + c[i] - g[i] + z + m_K1(i, i) * s * std::pow(ae, m_a1);
    const double zRate = m_K2(i, i) * s * std::pow(ae, m_a2);
    m_momentumEst[i] += k_observerDt * pRate;
    m_tauExtRaw[i] += k_observerDt * zRate;
  }
  return filterOutput(tauExt) == QZV_OK ? QZV_OK : _QZV_ERROR(QZV_FAULT);
}

// ---- sliding mode ----

QzvSt TauExtObserverSlidingMode::init(const QzvDynamicsBase* dynamics) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "input parameter is nullptr");
  const QzvObserverData& cfg = dynamics->m_robotData.observer_data;
  if (initCommon(dynamics, cfg.slidingModeS1, "observer gains sizes are not consistent with robot dofs") != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  const int n = m_dofs;
  if (cfg.slidingModeT1.size() != n || cfg.slidingModeT2.size() != n || cfg.slidingModeS2.size() != n)
    return _QZV_ERROR(QZV_FAULT, "observer gains sizes are not consistent with robot dofs");
  m_T1 = cfg.slidingModeT1;
  m_T2 = cfg.slidingModeT2;
  m_S1 = cfg.slidingModeS1;
  m_S2 = cfg.slidingModeS2;
  // Work vectors get their size here, so the assignments in run() keep the same length from cycle
  // to cycle.
  m_p.setZero(n);
  m_e.setZero(n);
  m_eAbs.setZero(n);
  m_pHatRate.setZero(n);
  m_zRate.setZero(n);
  m_h.setZero(n);
  return QZV_OK;
}

QzvSt TauExtObserverSlidingMode::run(const QzvObvCmdData& cmd, const Eigen::VectorXd& tau, const Eigen::VectorXd& dq,
                                     Eigen::VectorXd& tauExt) {
  if (checkInputs(tau, dq) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (tauExt.size() != m_dofs) tauExt.resize(m_dofs);
  tauExt.setZero();
  if (applyOffsetCommand(cmd, true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  computeMomentum(dq);
  m_p = m_momentum;
  // Gravity minus the Coriolis term, so subtracting m_h below matches the + c - g of the other
  // observers.
  m_h = m_dynamics->m_gravityTorque - m_dynamics->m_coriolisTransTorque;
  // Estimate minus measurement, the reverse of the finite time observer, which is why the
  // correction terms below carry minus signs.
  m_e = m_momentumEst - m_p;
  m_eAbs = m_e.cwiseAbs();
  for (int i = 0; i < m_dofs; ++i) {
    const double s = signOf(m_e[i]);
    // The root acts strongly on small errors and the linear term on large ones. With error 0.04,
    // m_T1 = 2 and m_T2 = 5 the correction is -2 * 0.2 - 5 * 0.04 = -0.6.
    m_pHatRate[i] = tau[i] - m_h[i] - m_T1[i] * s * std::sqrt(m_eAbs[i]) - m_T2[i] * m_e[i] + m_tauExtRaw[i];
    m_zRate[i] = -m_S1[i] * s - m_S2[i] * m_e[i];
  }
  // Both states advance after the loop, so the rates of all joints come from the same old state.
  m_momentumEst += k_observerDt * m_pHatRate;
  m_tauExtRaw += k_observerDt * m_zRate;
  return filterOutput(tauExt) == QZV_OK ? QZV_OK : _QZV_ERROR(QZV_FAULT);
}

}  // namespace qzv

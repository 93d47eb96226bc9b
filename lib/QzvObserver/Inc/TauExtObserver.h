#pragma once
// External joint-torque observers: a generalized-momentum residual observer, a
// finite-time observer and a super-twisting sliding-mode observer, one step per
// 1 ms control cycle on the robot model's inertia, Coriolis and gravity terms.
#include <vector>

#include <Eigen/Core>

#include "LpfButterworth.h"
#include "QzvDynamicsBase.h"
#include "QzvObvData.h"
#include "QzvStatus.h"

namespace qzv {

/// Fixed integration step of every observer (s): one call per control cycle.
inline constexpr double k_observerDt = 0.001;

class TauExtObserverBase {
public:
  TauExtObserverBase() = default;
  virtual ~TauExtObserverBase() = default;
  TauExtObserverBase(const TauExtObserverBase&) = delete;
  TauExtObserverBase& operator=(const TauExtObserverBase&) = delete;

  /// Sets the observer up from the model's observer configuration.
  virtual QzvSt init(const QzvDynamicsBase* dynamics) = 0;
  /// One step: writes the filtered estimate plus offset (n entries) into tauExt.
  virtual QzvSt run(const QzvObvCmdData& cmd, const Eigen::VectorXd& tau, const Eigen::VectorXd& dq,
                    Eigen::VectorXd& tauExt) = 0;

  /// Feed-forward estimate: the raw estimate through the feed-forward filters
  /// (zero when the observer has none).
  QzvSt computeTauExtFF(Eigen::VectorXd& tauExtFF);

  const Eigen::VectorXd& getTauExtRaw() const { return m_tauExtRaw; }
  const Eigen::VectorXd& getOffset() const { return m_offset; }

protected:
  /// Binds the model, checks the configured vectors against the joint count,
  /// zeroes the estimates and initialises the output filters.
  QzvSt initCommon(const QzvDynamicsBase* dynamics, const Eigen::VectorXd& gain, const char* sizeMessage);
  /// Refuses torque or velocity vectors that do not have one entry per joint.
  QzvSt checkInputs(const Eigen::VectorXd& tau, const Eigen::VectorXd& dq) const;
  /// Offset command ("Set offset to 6D force sensor" carries the joint torque offset).
  QzvSt applyOffsetCommand(const QzvObvCmdData& cmd, bool reportWrongSize);
  /// Filters the raw estimate into tauExt and adds the offset.
  QzvSt filterOutput(Eigen::VectorXd& tauExt);
  /// p = M dq into m_momentum.
  void computeMomentum(const Eigen::VectorXd& dq);
  QzvSt initOutputFilters();

  const QzvDynamicsBase* m_dynamics = nullptr;
  int m_dofs = 0;
  Eigen::VectorXd m_tauExtRaw;
  Eigen::VectorXd m_momentumEst;
  Eigen::VectorXd m_offset;
  Eigen::VectorXd m_momentum;  ///< p = M dq of the current step
  std::vector<LpfButterworth<double>> m_filters;
  std::vector<LpfButterworth<double>> m_ffFilters;
  std::vector<CutoffFreqType> m_cutoffs;
  FilterOrderType m_filterOrder = FIRST_ORDER;
  bool m_offsetRefused = false;  ///< a wrong-length offset was reported while the command stays set
};

/// Generalized-momentum residual: r = Ko (p - I), I' = r + tau + c - g.
class TauExtObserverMomentumBased : public TauExtObserverBase {
public:
  QzvSt init(const QzvDynamicsBase* dynamics) override;
  QzvSt run(const QzvObvCmdData& cmd, const Eigen::VectorXd& tau, const Eigen::VectorXd& dq,
            Eigen::VectorXd& tauExt) override;

private:
  Eigen::VectorXd m_Ko;
  Eigen::VectorXd m_residual;
  Eigen::VectorXd m_integral;
};

/// Finite-time observer with fractional-power error terms.
class TauExtObserverFiniteTime : public TauExtObserverBase {
public:
  QzvSt init(const QzvDynamicsBase* dynamics) override;
  QzvSt run(const QzvObvCmdData& cmd, const Eigen::VectorXd& tau, const Eigen::VectorXd& dq,
            Eigen::VectorXd& tauExt) override;

private:
  Eigen::MatrixXd m_K1;
  Eigen::MatrixXd m_K2;
  double m_a1 = 1.0;
  double m_a2 = 1.0;
};

/// Super-twisting sliding-mode observer.
class TauExtObserverSlidingMode : public TauExtObserverBase {
public:
  QzvSt init(const QzvDynamicsBase* dynamics) override;
  QzvSt run(const QzvObvCmdData& cmd, const Eigen::VectorXd& tau, const Eigen::VectorXd& dq,
            Eigen::VectorXd& tauExt) override;

private:
  Eigen::VectorXd m_T1, m_T2, m_S1, m_S2;
  Eigen::VectorXd m_p, m_e, m_eAbs, m_pHatRate, m_zRate, m_h;
};

}  // namespace qzv

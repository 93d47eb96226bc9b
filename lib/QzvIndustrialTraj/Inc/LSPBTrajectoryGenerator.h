#pragma once
// Linear segments with quintic blends through joint or Cartesian waypoints,
// created in a background job and sampled once per control cycle.
//
// Each initialization builds into a path store that no creation job holds:
// this object itself while no earlier job still runs, otherwise one of the
// spare stores made at construction. Set-up on the control cycle therefore
// never waits for an earlier job: that job is abandoned, keeps its own store
// until the pool drops it, and its path is never sampled. Sampling and
// `path()` read the store of the last initialization.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "DoubleSTrajectory.h"
#include "QzvBackgroundJob.h"
#include "QzvFrame.h"
#include "QzvSplineDefs.h"
#include "QzvTrajectoryDefs.h"
#include "SecondOrderTrajectoryFilter.h"

namespace qzv {

class LSPBTrajectoryGenerator {
public:
  static constexpr unsigned int k_maxLevel = 9;
  static constexpr double k_largeNum = 1e9;

  /// Waypoints of a Cartesian path whose hand-over to the creation job needs no new storage.
  static constexpr std::size_t k_reservedWaypoints = 16;
  /// Path stores of one generator: initializations that may follow each other while earlier jobs still
  /// run (queued or running). As many as the job guard has tokens, so an initialization is refused only
  /// where queuing its job would be.
  static constexpr std::size_t k_pathStores = BackgroundJobGuard::k_tokens;

  LSPBTrajectoryGenerator();
  virtual ~LSPBTrajectoryGenerator();

  /// Until the next initialization nothing is ready to be sampled; never waits for a
  /// creation job still running and frees nothing (see initialize).
  void reset();
  void deleteTraj();

  // ---- set-up (owner's thread) ----
  QzvSt initialize(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& maxVel,
                   const Eigen::VectorXd& maxAcc, const Eigen::VectorXd& maxJerk, double level);
  QzvSt initialize(const std::vector<QzvFrame>& frames, const std::vector<double>& maxLinVel,
                   const std::vector<double>& maxLinAcc, const std::vector<double>& maxLinJerk,
                   const std::vector<double>& maxAngVel, const std::vector<double>& maxAngAcc,
                   const std::vector<double>& maxAngJerk, const std::vector<unsigned int>& zoneLevels,
                   const std::vector<double>& pauseTimes);
  QzvSt checkPositiveValue(const std::vector<double>& values, const char* name) const;

  // ---- creation (background job bodies) ----
  QzvSt createMultiDofTrajectory(std::vector<Eigen::VectorXd> waypoints, Eigen::VectorXd maxVel,
                                 Eigen::VectorXd maxAcc, Eigen::VectorXd maxJerk, double level);
  QzvSt createTrajectory(std::vector<QzvFrame> frames, std::vector<double> maxLinVel, std::vector<double> maxLinAcc,
                         std::vector<double> maxLinJerk, std::vector<double> maxAngVel, std::vector<double> maxAngAcc,
                         std::vector<double> maxAngJerk, std::vector<unsigned int> zoneLevels,
                         std::vector<double> pauseTimes);

  // ---- geometry ----
  QzvSt computeBlendZoneRadius(const std::vector<unsigned int>& levels);
  QzvSt computeTangentCurvatureVector();
  QzvSt computeCtrlPoints(const std::vector<unsigned int>& levels);

  // ---- timing and pieces ----
  QzvSt computeTimeDuration(const Eigen::VectorXd& maxVel, const Eigen::VectorXd& maxAcc,
                            const Eigen::VectorXd& maxJerk);
  QzvSt computeTimeDuration(const std::vector<double>& maxLinVel, const std::vector<double>& maxLinAcc,
                            const std::vector<double>& maxLinJerk, const std::vector<double>& maxAngVel,
                            const std::vector<double>& maxAngAcc, const std::vector<double>& maxAngJerk);
  /// Brings the boundary speeds of straight part k (normalised, the part from 0 to 1)
  /// within what the part can run with its speed, acceleration and jerk limits: not above
  /// vN, and a change from vs to ve that fits in the part. The faster end slows down, by
  /// slowing the blend on that side (the part before is made again with its new end speed).
  QzvSt checkBoundaryCondition(unsigned int k, double vN, double aN, double jN, double& vs, double& ve);
  QzvSt createBlendTrajectory();
  QzvSt createBlendTrajectory(const std::vector<QzvFrame>& frames, const std::vector<unsigned int>& levels,
                              const std::vector<double>& pauses);
  QzvSt computeEndPose();

  // ---- sampling (control cycle) ----
  QzvSt evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc);
  QzvSt evaluate(double t, Eigen::Vector3d* pos, Eigen::Vector3d* vel, Eigen::Vector3d* acc, Eigen::Matrix3d* rot,
                 Eigen::Vector3d* angVel, Eigen::Vector3d* angAcc);
  QzvSt step(Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc, double scaling);
  QzvSt step(Eigen::Vector3d* pos, Eigen::Vector3d* vel, Eigen::Vector3d* acc, Eigen::Matrix3d* rot,
             Eigen::Vector3d* angVel, Eigen::Vector3d* angAcc, double scaling);
  bool pathFinished() const;
  BaseTrajectory* locateTrajectory(double t, const std::vector<std::unique_ptr<BaseTrajectory>>& pieces) const;

  // True when the last creation job ended with an error (cleared by initialize and reset).
  bool creationFailed() const { return active()->m_trajFailed.load(std::memory_order_acquire); }
  // True once the trajectory is made and may be sampled (any thread).
  bool isTrajReady() const { return active()->m_trajReady.load(std::memory_order_acquire); }
  double totalDuration() const {
    const std::vector<double>& t = active()->m_timeStamps;
    return t.empty() ? 0.0 : t.back();
  }
  /// The store of the last initialization: its members describe the path that is sampled
  /// (read them once isTrajReady()).
  const LSPBTrajectoryGenerator& path() const { return *active(); }

  std::vector<Eigen::VectorXd> m_waypoints;
  std::vector<QzvFrame> m_frames;
  std::vector<double> m_segMaxLinVel, m_segMaxLinAcc, m_segMaxLinJerk, m_segMaxAngVel, m_segMaxAngAcc,
      m_segMaxAngJerk, m_pauseTimes;
  std::vector<LinearSegEndPoints> m_lp;
  std::vector<double> m_maxLinVel, m_maxLinAcc, m_maxLinJerk, m_maxAngVel, m_maxAngAcc, m_maxAngJerk;
  std::vector<QuinticBezierSegCtrlPoints> m_bCtrlPoints;
  std::vector<QuinticPolyCoefficients> m_bc;
  std::vector<bool> m_noBlend;
  std::vector<double> m_blendMaxVel, m_blendMaxAcc, m_blendMaxJerk;
  std::vector<Eigen::VectorXd> m_tangents;
  unsigned int m_dof = 0;
  std::vector<unsigned int> m_zoneLevels;
  std::vector<double> m_radii;
  std::vector<Eigen::Matrix3d> m_rotations;
  std::vector<Eigen::AngleAxisd> m_relRotations;
  // The pieces of the path, owned (made by the creation job, sampled by the cycle once ready).
  std::vector<std::unique_ptr<BaseTrajectory>> m_trajPos;
  std::vector<std::unique_ptr<DoubleSTrajectory>> m_trajPosLinear;
  std::vector<std::unique_ptr<DoubleSTrajectory>> m_trajOriLinear;
  std::vector<double> m_oriTimeScaling;
  std::vector<std::unique_ptr<BaseTrajectory>> m_trajOri;
  std::vector<double> m_durations;
  std::vector<double> m_timeStamps;
  std::vector<double> m_bLambda;
  QzvFrame m_endPose;
  double m_curTime = 0.0;
  SecondOrderTrajectoryFilter m_scalingFilter;
  Eigen::VectorXd m_posBuf, m_velBuf, m_accBuf;
  bool m_noMotion = false;

private:
  struct SpareStore {};
  /// A spare path store (it has no spares of its own).
  explicit LSPBTrajectoryGenerator(SpareStore);
  /// Reserves the storage the Cartesian inputs are handed over in.
  void reserveCartesianInputs();
  /// Makes a store that no creation job holds the active one (the active store first), its sampling
  /// state reset; false when every store is still held. Never blocks, allocates nothing.
  bool takeFreeStore();
  QzvSt checkJointInputs(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& maxVel,
                         const Eigen::VectorXd& maxAcc, const Eigen::VectorXd& maxJerk, double level);

  /// Inputs of the Cartesian creation job, kept here rather than copied into the job.
  struct CartesianJobInputs {
    std::vector<QzvFrame> frames;
    std::vector<double> maxLinVel, maxLinAcc, maxLinJerk, maxAngVel, maxAngAcc, maxAngJerk;
    std::vector<unsigned int> zoneLevels;
    std::vector<double> pauseTimes;
  };
  CartesianJobInputs m_cartJobInputs;
  /// What a creation job builds, emptied (the pieces freed); m_noMotion cleared.
  void clearPlannedPath();
  /// Refused on the cycle: the last path is no longer sampled (no duration, evaluate
  /// refuses) but stays where it is, freed by the creation job that next builds into the
  /// store (clearPlannedPath), not by the cycle.
  void dropPlannedPath();
  bool m_pathDropped = false;
  /// What the cycle's sampling keeps: not ready, not failed, clock and scaling filter at the start.
  void resetSampling();
  QzvSt checkCartesianInputs(const std::vector<QzvFrame>& frames, const std::vector<double>& maxLinVel,
                             const std::vector<double>& maxLinAcc, const std::vector<double>& maxLinJerk,
                             const std::vector<double>& maxAngVel, const std::vector<double>& maxAngAcc,
                             const std::vector<double>& maxAngJerk, const std::vector<unsigned int>& zoneLevels,
                             const std::vector<double>& pauseTimes) const;
  void primeStepBuffers();
  QzvSt blendDerivativeBounds(std::size_t j, bool perJoint, Eigen::VectorXd& d1, Eigen::VectorXd& d2,
                              Eigen::VectorXd& d3) const;
  void boundaryVelocities(std::size_t k, bool useNoBlend, double& vs, double& ve) const;
  /// Slows the blend before straight part k (k > 0) and makes part k - 1 again with its
  /// end speed lowered the same way; where part k - 1 can then no longer come down from
  /// its start speed, the blend before it slows down too (and so on towards the start).
  QzvSt slowDownBlendBefore(unsigned int k);
  QzvSt scaledClock(double scaling, double& s, double& sd);

  std::atomic<bool> m_trajReady{false};
  std::atomic<bool> m_trajFailed{false};
  BackgroundJobGuard m_job;
  /// Copied into the creation job that builds into this store, and released when the pool drops that
  /// job: a count of one means no job holds the store.
  // The creation jobs holding this store, queued or running (CountedHold); kept apart from
  // the store so that a job the pool drops late releases it safely.
  struct StoreHolds {
    std::atomic<int> holders{0};
  };
  std::shared_ptr<StoreHolds> m_holds;
  std::array<std::unique_ptr<LSPBTrajectoryGenerator>, k_pathStores - 1> m_spares;
  /// The store of the last initialization (written by the thread that initializes, read by any).
  std::atomic<LSPBTrajectoryGenerator*> m_active{this};
  LSPBTrajectoryGenerator* active() const { return m_active.load(std::memory_order_acquire); }
};

}  // namespace qzv

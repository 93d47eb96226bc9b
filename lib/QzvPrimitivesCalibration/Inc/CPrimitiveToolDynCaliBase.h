#pragma once
// The base of the tool identification macros. A run has two phases: the
// centre-of-mass phase moves the arm ("move_jntspace") through eight static
// postures at which the derived class samples its sensor, and a job fits mass
// and centre of mass; the inertia phase plays a multi-harmonic excitation of
// the wrist joints ("jointstep") built by a job, the derived class records one
// sample per cycle and a job fits the inertia tensor. The base drives the
// stages and child switches, offers the postures, the excitation, zero-phase
// filtering, the regression solvers, the conversion into the tool frame and
// the hand-over of the result (command set slot and result file).
//
// Jobs run on the task pool and hand over by flags only: a job fills its
// members, then raises its flag (release); the cycle reads the members after
// it has seen the flag (acquire) and leaves them alone while a job runs. A job
// that fails, that the pool drops, or that does not finish within
// k_jobTimeLimit of primitive time, fails the macro instead of leaving it
// waiting. Queuing a job from the cycle allocates nothing: its closure (the
// macro, the operation, its name and the drop report) is built in place.
//
// An entry never waits for a job of an earlier run: it abandons it (a queued
// one never runs, a running one ends at its next poll: the fits poll their
// cancellation between and within their steps). The run's recordings, results
// and flags are what those jobs worked on, so the run begins (beginRun: they
// are reset, the postures made) at entry when no job of an earlier run is left,
// else in the first later cycle that finds none, holding until then (within
// k_jobTimeLimit).
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveMacro.h"
#include "LpfButterworth.h"
#include "QzvBackgroundJob.h"
#include "QzvToolDynCaliTypes.h"

namespace qzv {

class CPrimitiveJointStep;
class CPrimitiveMoveJointSpace;
class QzvDynamicsBase;

/// The centre-of-mass postures of a run, taken from the front one after another. Its
/// storage is sized once (fill); a new run refills it in place, so the cycle allocates nothing.
class PostureQueue {
public:
  using const_iterator = std::vector<Eigen::VectorXd>::const_iterator;
  /// Sizes the storage for `count` postures of `dofs` joints (allocates when the shape changes).
  void size(std::size_t count, Eigen::Index dofs) {
    if (m_postures.size() != count) m_postures.resize(count);
    for (auto& p : m_postures)
      if (p.size() != dofs) p.setZero(dofs);
    m_head = m_postures.size();
  }
  /// The storage of posture i (its shape set by size()); restart() makes all of them pending.
  Eigen::VectorXd& slot(std::size_t i) { return m_postures[i]; }
  void restart() { m_head = 0; }
  void clear() { m_head = m_postures.size(); }
  bool empty() const { return m_head >= m_postures.size(); }
  std::size_t size() const { return m_postures.size() - m_head; }
  const Eigen::VectorXd& front() const { return m_postures[m_head]; }
  const Eigen::VectorXd& back() const { return m_postures.back(); }
  void pop_front() {
    if (!empty()) ++m_head;
  }
  const_iterator begin() const { return m_postures.begin() + static_cast<std::ptrdiff_t>(m_head); }
  const_iterator end() const { return m_postures.end(); }

private:
  std::vector<Eigen::VectorXd> m_postures;
  std::size_t m_head = 0;
};

class CPrimitiveToolDynCaliBase : public CPrimitiveMacro {
public:
  static constexpr double k_maxJntMoveVel = 30.0;  // deg/s
  static constexpr double k_maxJntMoveAcc = 30.0;  // deg/s^2
  /// Norm of the joint velocities below which the arm stands still: 0.1 deg/s in rad/s.
  static constexpr double k_staticJointVel = 0.0017453292519943296;
  static constexpr int k_staticSamples = 500;
  static constexpr int k_trajSamples = 3000;
  /// Centre-of-mass postures of a run.
  static constexpr std::size_t k_comPostures = 8;
  /// Longest wait for one job, s of primitive time.
  static constexpr double k_jobTimeLimit = 120.0;
  /// Longest stay at one centre-of-mass posture (move and still samples), s of primitive time.
  static constexpr double k_postureTimeLimit = 60.0;
  static constexpr int k_jobPriority = 20;

  CPrimitiveToolDynCaliBase();
  ~CPrimitiveToolDynCaliBase() override;
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The macro's children made, the posture move's inputs get their storage (its limits and
  /// target are then set in place at every entry and posture).
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// The run has begun (its storage is reset and no job of an earlier run holds it).
  bool runBegun() const { return m_runBegun; }

  virtual QzvSt caliToolCOM(const QzvStateSet& states) = 0;
  /// The inertia phase: one sample per cycle while the excitation plays, then at the pause the fit
  /// job (queueInertialFit), or a new pass when excitation points remain.
  virtual QzvSt caliToolInertial(const QzvStateSet& states, QzvCmdSet* cmds);
  /// Records the inertia sample of this cycle.
  [[nodiscard]] virtual QzvSt inertialCaliDataRecord(const QzvStateSet& states) = 0;

  [[nodiscard]] QzvSt toolCOMCaliPostureGenerate();
  [[nodiscard]] QzvSt toolInertialCaliTrajGenerate(const Eigen::VectorXd& q0);
  void moveToTargetPosture(const Eigen::VectorXd& postureDeg);
  [[nodiscard]] static QzvSt filtfilt(CutoffFreqType cutoff, std::vector<Eigen::VectorXd>& data);
  [[nodiscard]] QzvSt toolDynmParamsConvert();
  [[nodiscard]] QzvSt caliResultOutput(QzvCmdSet* cmds);
  [[nodiscard]] QzvSt writeResultToFile();

  // ---- regression solvers (stateless; run inside the jobs) ----------------
  /// Pseudo-inverse by Jacobi SVD; singular values at or below 0.01 are dropped.
  static void svdDecomposition(const Eigen::MatrixXd& A, Eigen::MatrixXd* pinv);
  /// Ordinary least squares, samples stacked one after the other.
  [[nodiscard]] static QzvSt OLSSolver(const std::vector<Eigen::VectorXd>& b, const std::vector<Eigen::MatrixXd>& A,
                                       Eigen::VectorXd& x);
  /// Least squares with one weight per component (1 / its OLS residual variance, at most 1000).
  [[nodiscard]] static QzvSt WLSSolver(const std::vector<Eigen::VectorXd>& b, const std::vector<Eigen::MatrixXd>& A,
                                       Eigen::VectorXd& x);
  /// Least squares in the box [lb, ub]: pseudo-inverse, then projected gradient steps; ends
  /// (failing) once `cancelled` says so, which it asks every few steps.
  [[nodiscard]] static QzvSt BVLSSolver(const std::vector<Eigen::VectorXd>& b, const std::vector<Eigen::MatrixXd>& A,
                                        const Eigen::VectorXd& lb, const Eigen::VectorXd& ub, double step,
                                        Eigen::VectorXd& x, const std::function<bool()>& cancelled = {});
  /// The inertia fit: COBYLA on |A y - b| in the box, the tensor minus `ref` kept positive.
  [[nodiscard]] static QzvSt inertiaCaliSolver(const std::vector<Eigen::VectorXd>& b,
                                               const std::vector<Eigen::MatrixXd>& A, const Eigen::VectorXd& lb,
                                               const Eigen::VectorXd& ub, const Eigen::Matrix3d& ref,
                                               Eigen::VectorXd& x);
  /// Residual sum of squares of the least-squares solution, divided by 7.
  static double computeOLSDeviation(const Eigen::VectorXd& b, const Eigen::MatrixXd& A);
  /// Checks and stacks samples: non-empty, as many observations as regressors, one shape.
  [[nodiscard]] static QzvSt stackSamples(const std::vector<Eigen::VectorXd>& b, const std::vector<Eigen::MatrixXd>& A,
                                          bool byComponent, Eigen::MatrixXd* As, Eigen::VectorXd* bs);

  /// Mass, centre of mass and tensor (flange frame; see the class comment of the result block).
  void setInertiaTensor(const Eigen::VectorXd& x6);
  bool terminatedByRun() const { return m_runFinished.load(std::memory_order_acquire); }
  /// Centre-of-mass postures of the run recorded so far.
  std::size_t posturesRecorded() const { return m_comCount; }

  int m_dofs = 7;
  QzvToolInertialCaliState m_curStage = QzvToolInertialCaliState::caliPause;
  QzvToolInertialCaliState m_nextStage = QzvToolInertialCaliState::caliPause;
  std::string m_curPtName, m_nextPtName;
  int m_staticSampleCount = 0;
  std::array<double, 13> m_toolDynParams{};
  std::atomic<bool> m_comCaliDone{false};
  bool m_trajGenQueued = false;
  std::atomic<bool> m_trajGenDone{false};
  bool m_inertialCalcQueued = false;
  bool m_comCalcQueued = false;
  std::deque<jointTrajPoint> m_inertialCaliTraj;
  // The next sample of m_inertialCaliTraj the cycle commands: the cycle walks the samples
  // and frees none (the job that builds the next trajectory replaces them, off the cycle).
  std::size_t m_inertialTrajNext = 0;
  /// Samples of the excitation still to command.
  std::size_t inertialTrajLeft() const {
    return m_inertialTrajNext < m_inertialCaliTraj.size() ? m_inertialCaliTraj.size() - m_inertialTrajNext : 0;
  }
  PostureQueue m_comCaliPostures;
  QzvDynamicsBase* m_robotModel = nullptr;
  CPrimitiveMoveJointSpace* m_moveJntSpacePt = nullptr;
  CPrimitiveJointStep* m_jointStepPt = nullptr;
  /// Wrist sensor installed (robot data), read at enter.
  bool m_hasWristSensor = false;

protected:
  /// What a run begins with: its results, flags and counters reset, the postures made
  /// (a derived class resets its recordings after calling this). Only while no job of an
  /// earlier run is queued or running.
  [[nodiscard]] virtual QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds);
  /// In a job: whether its run was left (abandoned by a later entry, or the macro destroyed).
  bool jobCancelled() const { return m_jobs.cancelled(); }
  /// Queues a job that calls an operation of this macro (of a derived class too); its failure is
  /// kept for the cycle. `name` lives as long as the program (a literal).
  template <class D>
  [[nodiscard]] QzvSt queueJobOf(const char* name, QzvSt (D::*fn)()) {
    D* self = static_cast<D*>(this);
    return queueWork(name, [self, fn]() { return (self->*fn)(); });
  }
  /// Queues `fn` (a closure of at most a few pointers) as a job of this run.
  template <class F>
  [[nodiscard]] QzvSt queueWork(const char* name, F fn) {
    m_jobsRunning.fetch_add(1, std::memory_order_acq_rel);
    const QzvSt st = m_jobs.enqueue(Job<F>(this, name, std::move(fn)), name, k_jobPriority);
    if (st != QZV_OK) {
      m_jobsRunning.fetch_sub(1, std::memory_order_acq_rel);
      return queueRefused(st, name);
    }
    m_pendingJob = name;
    m_jobQueuedAt = m_ptTime;
    return QZV_OK;
  }
  /// Queues the derived class's inertia fit over the recorded samples.
  [[nodiscard]] virtual QzvSt queueInertialFit() = 0;
  /// Raised by the last job of a run, with release ordering; the cycle then terminates the macro.
  void finishRun() { m_runFinished.store(true, std::memory_order_release); }
  /// Measured joint speed norm below k_staticJointVel.
  static bool standingStill(const QzvStateSet& states);
  /// The current child is "move_jntspace" and reports its target reached.
  bool moveReachedTarget() const;
  /// Whether the result block of this run is a result (the reference run records only).
  virtual bool producesResult() const { return true; }

  /// Centre-of-mass postures and inertia samples recorded so far.
  std::size_t m_comCount = 0, m_inerCount = 0;
  std::atomic<bool> m_runFinished{false};
  std::atomic<bool> m_jobFailed{false};
  std::atomic<int> m_jobsRunning{0};
  const char* m_pendingJob = "";  // the last job's name, for reports
  double m_jobQueuedAt = 0.0;
  double m_stageEnteredAt = 0.0;
  Eigen::VectorXd m_q0;      // start of the excitation, handed to its job
  bool m_runBegun = false;
  double m_enteredAt = 0.0;  // primitive time of the entry
  std::vector<double> m_moveVel, m_moveAcc;  // the posture move's limits (deg/s, deg/s^2), made at load
  std::vector<double> m_moveTarget;          // the posture handed to the move (deg), sized at load
  /// What a job tells its run when the pool drops it: shared with the jobs, so that a job the
  /// pool drops after the macro is gone touches only this.
  struct DropReport {
    std::atomic<std::uint64_t> run{0};      // the run of the job dropped last (0: none)
    std::atomic<const char*> name{nullptr};  // its name
  };
  /// A job of run `run`: it runs `fn` for its macro, and reports itself dropped when the pool
  /// destroys it unrun (a job its macro abandoned for a later run is reported for its own
  /// run, which no cycle reads any more).
  template <class F>
  class Job {
  public:
    Job(CPrimitiveToolDynCaliBase* owner, const char* name, F fn)
        : m_owner(owner), m_name(name), m_run(owner->m_runNumber), m_drops(owner->m_drops), m_fn(std::move(fn)) {}
    Job(Job&& o) noexcept
        : m_owner(std::exchange(o.m_owner, nullptr)), m_name(o.m_name), m_run(o.m_run), m_drops(std::move(o.m_drops)),
          m_fn(std::move(o.m_fn)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    Job& operator=(Job&&) = delete;
    ~Job() {
      if (m_owner == nullptr || m_drops == nullptr) return;  // ran, or moved from
      m_drops->name.store(m_name, std::memory_order_relaxed);
      m_drops->run.store(m_run, std::memory_order_release);
    }
    QzvSt operator()() {
      CPrimitiveToolDynCaliBase* owner = std::exchange(m_owner, nullptr);
      const QzvSt st = m_fn();
      if (st != QZV_OK) owner->m_jobFailed.store(true, std::memory_order_release);
      owner->m_jobsRunning.fetch_sub(1, std::memory_order_acq_rel);
      if (st != QZV_OK) return owner->jobFailed(st, m_name);
      return QZV_OK;
    }

  private:
    CPrimitiveToolDynCaliBase* m_owner;
    const char* m_name;
    std::uint64_t m_run;
    std::shared_ptr<DropReport> m_drops;
    F m_fn;
  };
  /// The refusal of the pool to queue job `name`, reported.
  [[nodiscard]] QzvSt queueRefused(QzvSt st, const char* name) const;
  /// A job's failure, reported (in the job).
  [[nodiscard]] QzvSt jobFailed(QzvSt st, const char* name) const;

  std::uint64_t m_runNumber = 0;                                          // the present entry's number
  std::shared_ptr<DropReport> m_drops = std::make_shared<DropReport>();  // made with the macro
  BackgroundJobGuard m_fileJob;  // result file; not dropped by a new run
  BackgroundJobGuard m_jobs;  // declared last: no job outlives the members above
};

}  // namespace qzv

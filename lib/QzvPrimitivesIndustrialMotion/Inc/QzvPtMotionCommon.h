#pragma once
// What the move primitives share: unit factors, the manual-state and reduced
// safety-mode tests, typed input reading, the background job of a primitive
// (never outliving or overlapping it) and the resolution of coordinates into
// world poses (scene objects, plan and global variables, user and workpiece
// frames, and the start, goal and previous waypoint of the move).
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "ParamPool.h"
#include "ParamSet.h"
#include "QzvBackgroundJob.h"
#include "QzvCoordinate.h"
#include "QzvFrame.h"
#include "QzvNameTables.h"
#include "QzvObjPool.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"

namespace qzv {

/// Durations at or below this count as no motion, s.
inline constexpr double k_ptDurationEps = 2.220446049250313e-16;
/// Posture reach tolerance per tolerance level, rad (0.1 deg).
inline constexpr double k_jntTolPerLevel = 0.0017453292519943296;
/// Settling threshold of the reach tests: norm of the joint velocities, rad/s (1 deg/s).
inline constexpr double k_settledJntVelNorm = 0.017453292519943295;


/// STOPPED_MANUAL, WORKING_MANUAL_EXECUTE, FREEDRIVE_MANUAL and RECOVERY are manual operation.
bool isManualState(SystemState s);
/// Manual operation for a state pointer; no state counts as automatic.
bool isManualState(const SystemState* s);
/// The safety board's REDUCED and TRANSITION states select the reduced-mode limits.
bool isReducedSafetyState(std::int32_t safetyState);

/// Reads one input by name into a value of the parameter's own type (the name
/// is compared in place: a node entry builds no text).
template <class T>
[[nodiscard]] QzvSt readInput(const ParamSet& set, std::string_view name, T* out) {
  for (const ParamBase* p : set.params()) {
    if (p->m_name != name) continue;
    if (p->getData(out) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
}

/// The value of the input `name` in place, for a list an entry must not copy (valid
/// while the input keeps its value): null when there is no such input of type T or
/// it has no value.
template <class T>
const T* inputInPlace(const ParamSet& set, std::string_view name) {
  for (const ParamBase* p : set.params()) {
    if (p->m_name != name) continue;
    const auto* v = dynamic_cast<const ParamValueT<T>*>(p);
    return v != nullptr && v->m_hasData ? &v->m_data : nullptr;
  }
  return nullptr;
}

/// Joint position limits of the robot data in degrees (base link excluded).
void jointLimitsDeg(const QzvRobotData& data, Eigen::VectorXd* lower, Eigen::VectorXd* upper);
/// The preferred joint positions of the robot data's joints (rad), 0 for a joint without a link record.
void preferredJointPositions(const QzvRobotData& data, Eigen::VectorXd* out);
/// True when the first n values of q (deg) lie within the limits, bounds included; NaN is outside.
bool withinJointLimitsDeg(const Eigen::VectorXd& qDeg, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

/// The background job of one primitive. Jobs of one primitive never overlap:
/// a new start cancels the previous job and queues the new one behind it
/// without waiting for it (the workers wait, the control cycle never does).
/// Cancellation is per start: a job that polls `cancelled()` sees its own
/// start's cancellation, even after the primitive has started another job.
/// `stop` and destruction wait for a job that is running, so no job outlives
/// its primitive: both block (a lock, also when no job runs), so neither is
/// called on the control thread. Nothing here allocates after construction.
class PtBackgroundJob {
public:
  PtBackgroundJob() = default;
  ~PtBackgroundJob() { m_guard.retire(); }
  PtBackgroundJob(const PtBackgroundJob&) = delete;
  PtBackgroundJob& operator=(const PtBackgroundJob&) = delete;

  /// Cancels the previous job (a queued one never runs, a running one ends at
  /// its next poll), then queues `work` (priority, no CPU affinity) to run after it.
  [[nodiscard]] QzvSt start(BackgroundJobGuard::Work work, std::string_view name, int priority);
  /// Asks a running job to end; returns at once.
  void cancel() { m_guard.cancel(); }
  /// Cancels, waits for a job that is running and keeps a queued one from running.
  void stop();
  /// In the job: whether its start was cancelled; elsewhere: whether the latest one was.
  bool cancelled() const { return m_guard.cancelled(); }

private:
  BackgroundJobGuard m_guard;
};

/// Which of a primitive's job slots (storage a job builds into, made at init)
/// a job still holds. A job holds its slot through a lease it carries: the slot
/// is free again once the pool has dropped that job, run or not (also after the
/// primitive has gone). Claiming and releasing never blocks or allocates.
class PtJobSlots {
public:
  /// As many slots as the job guard has tokens: a claim fails only where queuing would.
  static constexpr std::size_t k_maxSlots = BackgroundJobGuard::k_tokens;

  class Lease {
  public:
    Lease() = default;
    Lease(Lease&& other) noexcept : m_flags(std::move(other.m_flags)), m_index(other.m_index) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        m_flags = std::move(other.m_flags);
        m_index = other.m_index;
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }
    explicit operator bool() const { return m_flags != nullptr; }
    std::size_t index() const { return m_index; }

  private:
    friend class PtJobSlots;
    struct Flags;
    Lease(std::shared_ptr<Flags> flags, std::size_t index) noexcept : m_flags(std::move(flags)), m_index(index) {}
    void release();
    std::shared_ptr<Flags> m_flags;
    std::size_t m_index = 0;
  };

  PtJobSlots();
  /// The lowest slot below `count` (at most k_maxSlots) that no job holds, held by
  /// the returned lease; an empty lease when every one is held.
  Lease claim(std::size_t count);
  /// Whether a job holds slot `index`.
  bool held(std::size_t index) const;

private:
  std::shared_ptr<Lease::Flags> m_flags;
};

/// Resolution of coordinates into world poses.
class QzvCoordResolver {
public:
  /// Longest chain of variable, user and workpiece references followed; a
  /// longer chain is a reference cycle and is refused.
  static constexpr int k_maxReferenceDepth = 16;

  const ParamPool* m_paramPool = nullptr;
  const QzvObjPool* m_objPool = nullptr;
  /// Text of the TRAJ refusal of getPoseInWorld (the Cartesian base's differs).
  const char* m_trajMessage = "Please use getWaypointPoseInWorld() instead";
  /// Refuse a VAR coordinate whose variable holds a coordinate of the same reference name.
  bool m_checkVarSelfReference = false;
  /// Without a parameter pool, VAR/USER/WORK/GVAR fail with "param pool pointer did not initialize".
  bool m_requireParamPool = false;

  /// Any type but TRAJ.
  [[nodiscard]] QzvSt getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const;
  /// Waypoint `index` of `poses` (start first, goal last), TRAJ included.
  [[nodiscard]] QzvSt getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord,
                                             const std::vector<QzvFrame>& poses, QzvFrame& pose) const;
  /// Start pose, then the goal (last entry), then entries 1..n-2 in order.
  [[nodiscard]] QzvSt resolveAll(const std::vector<QzvCoordinate>& coords, std::vector<QzvFrame>& poses) const;

private:
  QzvSt resolve(const QzvCoordinate& coord, QzvFrame& pose, int depth) const;
  QzvSt variable(const ParamSet* set, const QzvCoordinate& coord, QzvFrame& ref, int depth) const;
};

}  // namespace qzv

#include <memory>

#include "QzvDynamicsBase.h"

namespace qzv {
/// A fresh model of the engine the robot data names ("rbdl" or "rbdyn"), initialised with it.
[[nodiscard]] QzvSt makeDynamicsModel(const QzvRobotData& data, std::unique_ptr<QzvDynamicsBase>* model);
}  // namespace qzv

namespace qzv {
/// A model of its own for a background job, built like the controller's: same
/// engine and robot data, same tool and TCP.
[[nodiscard]] QzvSt makeJobModel(const QzvDynamicsBase& like, const QzvRobotData& data,
                                 std::unique_ptr<QzvDynamicsBase>* model);
}  // namespace qzv

#include "CTaskPosture.h"

namespace qzv {
/// Joint waypoints of a joint move, rad: the start, then each via-point and
/// the target (deg), each an increment on the one before when `relative`.
/// Copies the joint points `from` into `*to` without freeing on the calling thread (the
/// cycle): a point of `to` beyond `from`'s count is moved into `*parked` (storage reserved
/// at load), and parked points are taken back first when `to` grows, so that points of
/// the sizes `to` already holds are copied with neither an allocation nor a free. What is
/// parked is freed off the cycle, by the job that owns the storage (parked->clear()).
void copyJointPoints(const std::vector<Eigen::VectorXd>& from, std::vector<Eigen::VectorXd>* to,
                     std::vector<Eigen::VectorXd>* parked);
/// `*to` given `n` points without freeing or making one while the parking allows: a point
/// beyond `n` is moved into `*parked`, a point wanted is taken from there first (a new,
/// empty one only when the parking is empty). The points keep their values and storage.
void resizeJointPoints(std::vector<Eigen::VectorXd>* to, std::size_t n, std::vector<Eigen::VectorXd>* parked);
/// Off the cycle: the parking of `in` topped up or cut back so that the two hold `total`
/// points (the parking none when `in` holds that many), each parked one of `size` values,
/// so that lists of up to `total` points of that size are copied into `in` on the cycle
/// with neither an allocation nor a free. The parking's room is reserved at load.
void refillJointPoints(const std::vector<Eigen::VectorXd>& in, std::vector<Eigen::VectorXd>* parked,
                       std::size_t total, Eigen::Index size);
/// The waypoints into `*out` (start, vias, target) with its points moved to and from
/// `*parked` (resizeJointPoints); refused (an entry of fewer values than the start),
/// `*out` is left empty, its points parked.
[[nodiscard]] QzvSt buildJointWaypoints(const Eigen::VectorXd& start, const std::vector<Eigen::VectorXd>& viasDeg,
                                        const Eigen::VectorXd& targetDeg, bool relative,
                                        std::vector<Eigen::VectorXd>* out, std::vector<Eigen::VectorXd>* parked);
/// Every entry after the start within the joint limits (deg); the last one is the goal.
[[nodiscard]] QzvSt checkJointWaypoints(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& lowerDeg,
                                        const Eigen::VectorXd& upperDeg);
/// The posture task holds q0 at rest; reach tolerance level x 0.1 deg.
void holdPostureAt(CTaskPosture& posture, const Eigen::VectorXd& q0, int tolLevel);
}  // namespace qzv

namespace qzv {
/// Smallest eigenvalue of J Jt (relative to the largest, at least 1) below which
/// the right pseudo-inverse is damped instead of inverting an ill-conditioned matrix.
inline constexpr double k_minJJtEigen = 1e-8;
/// Damping added to J Jt near singular postures.
inline constexpr double k_pinvDamping = 1e-4;
/// Right pseudo-inverse J+ = Jt (J Jt)^-1 of a 6 x n Jacobian; near a singular
/// posture (J Jt not well conditioned) the damped form Jt (J Jt + lambda I)^-1.
void rightPseudoInverse(const Eigen::Matrix<double, 6, Eigen::Dynamic>& J, Eigen::Matrix<double, Eigen::Dynamic, 6>* pinv);
}  // namespace qzv

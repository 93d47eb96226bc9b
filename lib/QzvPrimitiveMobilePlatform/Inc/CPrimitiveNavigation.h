#pragma once
// Navigation ("NAVIGATION"): moves the Zarnik mobile platform along a path to
// a list of goal poses. The path is planned by the vision/AI computer: the
// primitive fills the navigation request (goal poses, planning time, planning
// on) until the answer carries a feasible path, fits a minimum-snap
// trajectory through the path in a task-pool job, then samples it every cycle
// and writes the platform's forward speed "targetLinearVel" and turn rate
// "targetAngularVel" (the rate of the path's tangent direction, taken as a
// wrapped angle difference) into the command set of the device
// "MobilePlatformZarnik".
//
// Outputs: "feasible" is true while a planned path is being followed (the
// planner answered feasible and the fit succeeded); "reachedTarget" is true
// once the trajectory has run to its end, where the platform is commanded to
// rest. Whenever the primitive is not following a path the platform is
// commanded to rest.
//
// The control cycle never waits for a fit and allocates nothing: the fits run
// in slots made at init (path storage, generator, state), each queued fit gets
// a slot that no fit is running in, and the path is copied into the slot's
// reserved storage. An entry or an exit only cancels the fit of the previous
// activation, which, should it still run, writes into its own slot alone.
// Bounds: at most k_maxGoalPoses goal poses (a longer list fails the entry) and
// k_maxPathPoints path points (a longer path fails the fit).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "MinimumSnapTrajectoryGenerator.h"
#include "ParamArrayVec.h"
#include "QzvNavigationRecords.h"
#include "QzvPtMotionCommon.h"
#include "QzvSplineDefs.h"

namespace qzv {

class CPrimitiveNavigation : public CPrimitiveBase {
public:
  static constexpr double k_sampleStep = 0.001;  // s between the two samples of a cycle
  // Below this path speed (m/s) the tangent direction is not defined and no turn is commanded.
  static constexpr double k_minTangentSpeed = 1e-6;
  /// Fits that may be in progress at once (the current one and abandoned ones still ending).
  static constexpr std::size_t k_fitSlots = 3;
  /// Longest planned path taken, points.
  static constexpr std::size_t k_maxPathPoints = 4096;
  /// Most goal poses of the input "targetPoses".
  static constexpr std::size_t k_maxGoalPoses = QzvNavigationCmd::k_maxGoalPoses;
  static const std::string k_deviceName;
  static const std::string k_targetLinearVel, k_targetAngularVel;
  // The platform's state parameter and its fault text.
  static const std::string k_platformState, k_platformFault;

  CPrimitiveNavigation();
  // Stops the fitting job before the generator and the path go.
  ~CPrimitiveNavigation() override;

  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  // The fit of the path (x, y per point) over `duration`, s, into `generator`;
  // `cancelled` is polled between its stages.
  template <class Cancelled>
  static QzvSt generateTrajectory(const std::vector<Eigen::Vector2d>& path, double duration,
                                  MinimumSnapTrajectoryGenerator* generator, std::vector<Eigen::VectorXd>* work,
                                  const Cancelled& cancelled);
  // Platform velocity (forward speed, turn rate) from the path velocity now
  // and one time step later; the direction change is wrapped into (-pi, pi].
  static QzvSt calculateVel(const Eigen::VectorXd& velNow, const Eigen::VectorXd& velNext, double timeStep,
                            Eigen::Vector2d* platformVel);

  // State of the current activation's fit (control thread).
  bool trajectoryReady() const { return fitState() == FitState::ready; }
  bool fitRunning() const { return busy(fitState()); }
  bool fitFailed() const { return m_fitRefused || fitState() == FitState::failed; }
  /// Some slot's fit (of this or an earlier activation) is still running.
  bool anyFitRunning() const;
  const Eigen::Vector2d& lastCommand() const { return m_command; }
  // The fitted trajectory's end time, s (valid once trajectoryReady()).
  double trajectoryEndTime() const { return m_active ? m_active->generator->endTime() : 0.0; }

  std::string m_deviceName;
  double m_maxLinearVelocity = 0.0;
  double m_maxRotVelocity = 0.0;
  double m_duration = 0.0;
  double m_planningDuration = 0.0;
  std::vector<Eigen::Vector3d> m_targetPoses;  // reserved for k_maxGoalPoses at init
  bool m_feasible = false;
  bool m_reachedTarget = false;

private:
  enum class FitState : std::uint32_t { idle, queued, running, ready, failed };
  static bool busy(FitState s) { return s == FitState::queued || s == FitState::running; }
  // One fit: written by the control cycle only while no fit runs in it, then by the job until it ends.
  struct FitSlot {
    std::vector<Eigen::Vector2d> path;     // the path's positions (x, y), reserved for k_maxPathPoints
    bool pathValid = true;                 // every point had the same size, at least 2
    double duration = 0.0;
    std::vector<Eigen::VectorXd> work;     // the job's copy for the generator
    std::shared_ptr<MinimumSnapTrajectoryGenerator> generator;
    // The fit's generation (counted up by each queuing) and its state, in one word:
    // a job whose fit was taken back before it began finds another generation and leaves the slot alone.
    std::atomic<std::uint32_t> word{0};
    static std::uint32_t pack(std::uint32_t generation, FitState s) {
      return (generation << 3) | static_cast<std::uint32_t>(s);
    }
    static FitState stateOf(std::uint32_t w) { return static_cast<FitState>(w & 7u); }
    static std::uint32_t generationOf(std::uint32_t w) { return w >> 3; }
    FitState state() const { return stateOf(word.load(std::memory_order_acquire)); }
  };
  FitState fitState() const { return m_active ? m_active->state() : FitState::idle; }
  // Writes the platform command (both values); a failure is reported, not returned.
  void commandPlatform(QzvCmdSet* cmds, double linear, double angular);
  QzvSt copyTimeIndex(const QzvStateSet& states, QzvCmdSet* cmds);
  // The two trajectory samples of a cycle, sized for the planar path.
  void sizeSamples();
  // Queues the fit of the answer's path in a free slot; false when every slot still runs a fit.
  bool queueFit(const QzvNavigationPath& answer, QzvSt* st);
  // The task-pool job: fits `slot`'s path.
  QzvSt runFit(FitSlot& slot, std::uint32_t generation);
  // True when the platform's state set reports it in fault (a drive lost).
  bool platformInFault(const QzvStateSet& states);

  std::vector<ParamVector3d> m_inputPoses;  // "targetPoses" as read, reserved at init
  std::array<std::unique_ptr<FitSlot>, k_fitSlots> m_slots;
  FitSlot* m_active = nullptr;  // the slot of the current activation's fit (control cycle)
  bool m_trajStarted = false;   // a fit was queued for the current answer (control cycle)
  bool m_fitRefused = false;    // the current answer's path could not be taken (control cycle)
  double m_startTime = 0.0;
  QzvTrajectoryState m_sampleNow, m_sampleNext;
  Eigen::Vector2d m_command = Eigen::Vector2d::Zero();
  std::string m_platformState;  // the platform's "state", read each cycle (storage kept)
  PtBackgroundJob m_job;  // declared last: ends before what it uses goes
};

}  // namespace qzv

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
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "MinimumSnapTrajectoryGenerator.h"
#include "QzvNavigationRecords.h"
#include "QzvPtMotionCommon.h"
#include "QzvSplineDefs.h"

namespace qzv {

class CPrimitiveNavigation : public CPrimitiveBase {
public:
  static constexpr double k_sampleStep = 0.001;  // s between the two samples of a cycle
  // Below this path speed (m/s) the tangent direction is not defined and no turn is commanded.
  static constexpr double k_minTangentSpeed = 1e-6;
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

  // The fit (task-pool job).
  QzvSt threadComputeTraj();
  QzvSt generateTrajectory(const std::vector<Eigen::VectorXd>& path);
  // Platform velocity (forward speed, turn rate) from the path velocity now
  // and one time step later; the direction change is wrapped into (-pi, pi].
  static QzvSt calculateVel(const Eigen::VectorXd& velNow, const Eigen::VectorXd& velNext, double timeStep,
                            Eigen::Vector2d* platformVel);

  bool trajectoryReady() const { return m_trajReady.load(std::memory_order_acquire); }
  bool fitRunning() const { return m_fitRunning.load(std::memory_order_acquire); }
  bool fitFailed() const { return m_fitFailed.load(std::memory_order_acquire); }
  const Eigen::Vector2d& lastCommand() const { return m_command; }
  // The fitted trajectory's end time, s (valid once trajectoryReady()).
  double trajectoryEndTime() const { return m_generator ? m_generator->endTime() : 0.0; }

  std::string m_deviceName;
  double m_maxLinearVelocity = 0.0;
  double m_maxRotVelocity = 0.0;
  double m_duration = 0.0;
  double m_planningDuration = 0.0;
  std::vector<Eigen::VectorXd> m_targetPoses;
  bool m_feasible = false;
  bool m_reachedTarget = false;

private:
  // Writes the platform command (both values); a failure is reported, not returned.
  void commandPlatform(QzvCmdSet* cmds, double linear, double angular);
  QzvSt copyTimeIndex(const QzvStateSet& states, QzvCmdSet* cmds);
  // True when the platform's state set reports it in fault (a drive lost).
  bool platformInFault(const QzvStateSet& states);

  std::vector<Eigen::VectorXd> m_path;    // the fitting job's while it runs
  std::vector<Eigen::VectorXd> m_planar;  // the path's positions (x, y), the job's
  std::shared_ptr<MinimumSnapTrajectoryGenerator> m_generator;
  bool m_trajStarted = false;  // a fit was queued for the current answer (control cycle)
  std::atomic<bool> m_trajReady{false};
  std::atomic<bool> m_fitRunning{false};
  std::atomic<bool> m_fitFailed{false};
  double m_startTime = 0.0;
  QzvTrajectoryState m_sampleNow, m_sampleNext;
  Eigen::Vector2d m_command = Eigen::Vector2d::Zero();
  std::string m_platformState;  // the platform's "state", read each cycle (storage kept)
  PtBackgroundJob m_job;  // declared last: ends before what it uses goes
};

}  // namespace qzv

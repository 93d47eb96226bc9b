#pragma once
// Time-optimal timing of a DifferentiablePath under per-axis velocity and
// acceleration limits (or the limits carried by the path's segments), from
// rest to rest, integrated in the phase plane of path position s and path
// velocity ds/dt. Path positions, velocities, accelerations and times are
// kept in 80-bit extended precision.
//
// Generation runs in the constructor or, on request, as a background job of
// the process-wide task pool; m_isGenerated turns true (atomically, as the
// very last write) when it is done and m_valid then tells whether the profile
// is usable. A generator can be timed anew on another path (`retime`, in a
// job), after `invalidate` told its sampler to wait for that. Sampling is
// const but moves a time cache: one sampling thread at a time. The sampling forms with an output vector allocate nothing once the
// vector has the path's dimension.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "DifferentiablePath.h"
#include "QzvStatus.h"

namespace qzv {

struct SimpleTrajectoryStep {
  SimpleTrajectoryStep() = default;
  SimpleTrajectoryStep(long double pos, long double vel, long double t = 0.0L)
      : pathPos(pos), pathVel(vel), time(t) {}
  long double pathPos = 0.0L;
  long double pathVel = 0.0L;
  long double time = 0.0L;
};

class SimpleTrajectoryGenerator {
public:
  // Limits per axis (n = size of maxVelocity). With background true the
  // timing runs as the task-pool job "SimpleTrajGen-createTraj".
  SimpleTrajectoryGenerator(const DifferentiablePath& path, const Eigen::VectorXd& maxVelocity,
                            const Eigen::VectorXd& maxAcceleration, long double timeStep, bool background = false);
  // For a path built with per-waypoint limits.
  SimpleTrajectoryGenerator(const DifferentiablePath& path, long double timeStep);
  // Waits for a background job that is still running on this generator.
  virtual ~SimpleTrajectoryGenerator();
  SimpleTrajectoryGenerator(const SimpleTrajectoryGenerator&) = delete;
  SimpleTrajectoryGenerator& operator=(const SimpleTrajectoryGenerator&) = delete;

  // Times the path. QZV_FAULT (reported) when the profile is not usable.
  QzvSt createTrajectory();
  // Marks the profile as not generated (any thread; nothing is allocated):
  // isGenerated() reads false until the next `retime` has ended.
  void invalidate() { m_isGenerated.store(false, std::memory_order_release); }
  // Replaces the path and the per-axis limits and times the new path on the
  // calling thread (it allocates: work for a job). Nothing may sample the
  // generator meanwhile. A generator timed by its own background job refuses.
  QzvSt retime(const DifferentiablePath& path, const Eigen::VectorXd& maxVelocity,
               const Eigen::VectorXd& maxAcceleration);
  bool isValid() const { return m_valid; }
  // True once the generation has ended (then isValid tells how); any thread.
  bool isGenerated() const { return m_isGenerated.load(std::memory_order_acquire); }
  double getDuration() const;

  Eigen::VectorXd getPosition(double time) const;
  Eigen::VectorXd getVelocity(double time) const;
  Eigen::VectorXd getAcceleration(double time) const;
  void getPosition(double time, Eigen::VectorXd& out) const;
  void getVelocity(double time, Eigen::VectorXd& out) const;
  void getAcceleration(double time, Eigen::VectorXd& out) const;
  // Index in m_trajectory of the step that ends the interval holding time.
  std::size_t getTrajectorySegment(long double time) const;

  // Limit curves of the phase plane.
  long double getMinMaxAcceleration(long double s, long double sd, bool max) const;
  long double getMinMaxSlope(long double s, long double sd, bool max) const;
  long double getAccMaxPathVelocity(long double s) const;
  long double getAccMaxPathVelDeriv(long double s) const;
  long double getVelocityMaxPathVelocity(long double s) const;
  long double getVelMaxPathDeriv(long double s) const;
  // Switching-point searches: true when the path's end was reached first.
  bool getAccSwitchingPoint(long double s, SimpleTrajectoryStep& step, long double& beforeAcceleration,
                            long double& afterAcceleration) const;
  bool getVelSwitchingPoint(long double s, SimpleTrajectoryStep& step, long double& beforeAcceleration,
                            long double& afterAcceleration) const;
  bool getSwitchingPoint(long double s, SimpleTrajectoryStep& step, long double& beforeAcceleration,
                         long double& afterAcceleration) const;
  bool forwardPass(std::vector<SimpleTrajectoryStep>& trajectory, long double acceleration);
  void backwardPass(std::vector<SimpleTrajectoryStep>& trajectory, long double pathPos, long double pathVel,
                    long double acceleration);

  bool m_valid = true;
  int m_numAxes = 0;
  long double m_timeStep = 0.001L;
  Eigen::VectorXd m_maxVelocity;
  Eigen::VectorXd m_maxAcceleration;
  DifferentiablePath m_path;
  std::vector<SimpleTrajectoryStep> m_trajectory;
  std::vector<SimpleTrajectoryStep> m_endTrajectory;
  mutable long double m_cachedTime;
  mutable std::size_t m_cachedSegment = 0;

private:
  std::atomic<bool> m_isGenerated{false};  // set by the generation job
  struct JobState;
  struct JobTicket;
  struct Local {
    Eigen::VectorXd tangent, curvature, tmp, tmp2;
  };
  void sizeWork();
  void tangentCurvature(long double s) const;
  double accLimit(int axis, long double s) const;
  double velLimit(int axis, long double s) const;
  bool tinyPath() const;
  // Position in the step list and path position for a sample time.
  void samplePoint(long double t, std::size_t k, long double& s, long double& sd) const;
  std::size_t segmentBefore(long double t, std::size_t from) const;

  mutable Local m_work;
  std::shared_ptr<JobState> m_job;
};

}  // namespace qzv

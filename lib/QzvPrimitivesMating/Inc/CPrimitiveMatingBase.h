#pragma once
// Common base of the mating primitives: the tool presses with "matingForce"
// along "forceDir" (TCP axes at entry) through the hybrid task ("HybridCtrl",
// on the flange) while the derived class strokes the TCP back and forth
// "totalMatingTimes" times along a one-dimensional LSPB profile built by the
// task-pool job "initMateTraj". It stops itself when the TCP has moved more
// than "maxMotionDisInForceDir" along the force direction or the contact force
// exceeds "safetyForce", then holds the flange where it is; "matingFinished"
// reports the end of the strokes. A stroke profile that cannot be built ends
// the primitive with a failure. Not registered by itself.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "LSPBTrajectoryGenerator.h"
#include "QzvBackgroundJob.h"
#include "QzvFrame.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CTaskHybridCtrl;

struct QzvMatingParams {
  Eigen::Vector3d forceDir = Eigen::Vector3d::Zero();   // TCP axes, unit or zero
  double matingForce = 0.0;                             // N
  double safetyForce = 0.0;                             // N
  double maxMotionDisInForceDir = 0.0;                  // m
  Eigen::Vector3d matingDir = Eigen::Vector3d::Zero();  // TCP axes
  double matingRange = 0.0;                             // degrees (rub) or m
  double maxMatingVel = 0.0;                            // deg/s (rub) or m/s
};

class CPrimitiveMatingBase : public CPrimitiveBase {
public:
  CPrimitiveMatingBase();
  ~CPrimitiveMatingBase() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Turns the stroke coordinate, its rate and acceleration into the target frame and its motion.
  virtual QzvSt updateTargetPose(double s, double sd, double sdd) = 0;
  /// Force frame, selection, goal wrench and goal pose of the hybrid task; posture goal.
  virtual QzvSt initCtrlTask(const QzvStateSet& states);
  /// Builds the stroke profiles of the first job slot from what it holds (as the job of a first entry does).
  QzvSt initMateTraj(bool manualMode) { return buildStrokes(m_slots[0], manualMode); }

  /// True once the stroke job or the profile it started has failed.
  bool trajectoryFailed() const;

  /// Job slots: the current entry's and those of earlier entries whose jobs still run.
  static constexpr std::size_t k_jobSlots = 3;

  QzvMatingParams m_params;
  std::int32_t m_totalMatingTimes = 0;
  double m_matingStartTime = -1.0;  // primitive time, s
  QzvFrame m_targetFrame;
  Eigen::Vector3d m_targetLinVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_targetLinAcc = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_targetAngVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_targetAngAcc = Eigen::Vector3d::Zero();
  QzvFrame m_startFrame;
  bool m_matingFinished = false;
  QzvFrame m_flangeOffset;  // the flange seen from the TCP
  CTaskHybridCtrl* m_hybridTask = nullptr;  // not owned
  LSPBTrajectoryGenerator m_strokeGen;
  double m_manualLinVelLimit = 0.0;  // m/s
  double m_manualAngVelLimit = 0.0;  // rad/s
  bool m_holdApplied = false;

protected:
  /// What one entry's stroke job reads and builds, storage made at construction.
  /// The first slot's parameters and generators are m_params, m_strokeGen (and
  /// the raster slide's m_rasterGen).
  struct StrokeSlot {
    QzvMatingParams* params = nullptr;
    LSPBTrajectoryGenerator* stroke = nullptr;
    LSPBTrajectoryGenerator* raster = nullptr;  // the raster slide's only
    std::int32_t times = 0;
    double manualLinVelLimit = 0.0;  // m/s
    double manualAngVelLimit = 0.0;  // rad/s
    Eigen::Vector3d rasterDir = Eigen::Vector3d::Zero();
    double rasterRange = 0.0;
    double maxRasterVel = 0.0;
    std::atomic<bool> queued{false};  // set by the job once its generators build this entry's profiles
    std::atomic<bool> failed{false};  // set by the job when a profile was refused
  };
  /// Builds the stroke profiles of `slot` (task-pool job).
  virtual QzvSt buildStrokes(StrokeSlot& slot, bool manualMode) = 0;
  /// At entry: what a derived class's job reads besides, into `slot` (no job holds it).
  virtual void fillSlot(StrokeSlot& slot) { (void)slot; }
  /// The inputs the cycle uses: the current entry's slot's, or those just read.
  const QzvMatingParams& params() const { return m_hasSlot ? *m_slots[m_slot].params : m_inputs; }
  /// The current entry's slot; valid while m_hasSlot.
  const StrokeSlot& slot() const { return m_slots[m_slot]; }
  /// The current entry's stroke profile may be sampled.
  bool strokeReady() const {
    return m_hasSlot && slot().queued.load(std::memory_order_acquire) && slot().stroke->isTrajReady();
  }

  /// The stroke waypoints 0, (range, -range) x times, 0 (0, range for no times) with the LSPB limits.
  QzvSt initStrokeGenerator(LSPBTrajectoryGenerator& gen, double range, double maxVel, std::int32_t times);
  /// Waypoints 0, 2 range, 0.
  QzvSt initRasterGenerator(LSPBTrajectoryGenerator& gen, double range, double maxVel);
  /// Evaluates a generator at t into s, sd, sdd.
  QzvSt sample(LSPBTrajectoryGenerator& gen, double t, double& s, double& sd, double& sdd);
  /// Limits a velocity to the manual limit with the usual message.
  static double manualLimited(double vel, double limit);
  /// The TCP pose of the model (world).
  const QzvFrame& tcpPose() const;

  std::atomic<bool> m_jobFailed{false};  // set by the cycle
  PtBackgroundJob m_job;
  bool m_failureReported = false;
  QzvMatingParams m_inputs;  // as read at entry
  std::array<StrokeSlot, k_jobSlots> m_slots;
  std::size_t m_slot = 0;
  bool m_hasSlot = false;  // the current entry queued a job

private:
  std::array<QzvMatingParams, k_jobSlots - 1> m_spareParams;
  std::array<LSPBTrajectoryGenerator, k_jobSlots - 1> m_spareStrokes;
  PtJobSlots m_slotLeases;
  Eigen::VectorXd m_pos = Eigen::VectorXd::Zero(1), m_vel = Eigen::VectorXd::Zero(1), m_acc = Eigen::VectorXd::Zero(1);
};

}  // namespace qzv

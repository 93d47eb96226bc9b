#pragma once
// WaitersMotion: carries a tray like a waiter: the controlled point follows a
// minimum-snap trajectory in x, y, z and yaw, and the tray is tilted so that
// its normal points along the specific force (path acceleration minus
// gravity), with the angular velocity and acceleration of the flatness
// relations as feed-forward.
//
// An entry never waits for the planning job of an earlier one: each entry's
// job plans into a slot of its own (points and generator, made at load;
// m_generator is the first slot's), holding it until the job ends, and the
// cycle samples only its own entry's slot once that job has planned it.
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include "CPrimitiveMoveL.h"
#include "MinimumSnapTrajectoryGenerator.h"
#include "QzvSplineDefs.h"

namespace qzv {

class CPrimitiveWaitersMotion : public CPrimitiveMoveL {
public:
  static constexpr int k_targetPosTolLevelLowerBound = 1;
  static constexpr int k_targetPosTolLevelUpperBound = 10;

  CPrimitiveWaitersMotion();
  ~CPrimitiveWaitersMotion() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Heading of the start pose's x axis in the world xy plane (deg, signed).
  static double startYawDeg(const QzvFrame& start);
  /// Tray attitude, angular velocity and acceleration from the flat outputs
  /// (acceleration a, jerk j, snap s of x, y, z; yaw and its derivatives) and gravity g.
  static void flatness(const Eigen::Vector3d& a, const Eigen::Vector3d& j, const Eigen::Vector3d& s, double yaw,
                       double yawRate, double yawAcc, const Eigen::Vector3d& g, Eigen::Matrix3d* R,
                       Eigen::Vector3d* omega, Eigen::Vector3d* alpha);
  /// The current entry's job has planned its path.
  bool generatorReady() const { return m_hasSlot && m_slots[m_slot].planned.load(std::memory_order_acquire); }

  MinimumSnapTrajectoryGenerator m_generator;  // the first slot's
  std::vector<Eigen::VectorXd> m_genWaypoints;
  std::vector<double> m_yawDeg;
  double m_duration = 0.0;
  QzvTrajectoryState m_sample;
  Eigen::Vector3d m_omega = Eigen::Vector3d::Zero(), m_alpha = Eigen::Vector3d::Zero();

protected:
  // Points of the snap path (4 values each) that no entry uses at the moment: an entry
  // takes its points from here and gives them back at the next one, making none anew.
  std::vector<Eigen::VectorXd> m_spareGenWaypoints;

  /// What one entry hands its planning job and what that job plans.
  struct PlanSlot {
    MinimumSnapTrajectoryGenerator* generator = nullptr;
    std::vector<Eigen::VectorXd> points;  // the entry's snap path points
    std::vector<Eigen::VectorXd> spare;   // point storage the slot's entries take from and give back
    double duration = 0.0;
    std::atomic<bool> planned{false};     // set by the job once the generator may be sampled
  };
  static constexpr std::size_t k_planSlots = PtJobSlots::k_maxSlots;
  /// The generator of the current entry's slot (valid once generatorReady).
  MinimumSnapTrajectoryGenerator& generator() { return *m_slots[m_slot].generator; }

  std::array<PlanSlot, k_planSlots> m_slots;
  std::array<MinimumSnapTrajectoryGenerator, k_planSlots - 1> m_spareGenerators;
  PtJobSlots m_slotLeases;
  std::size_t m_slot = 0;  // the current entry's slot (the cycle's)
  bool m_hasSlot = false;  // the current entry has a slot (its job was queued)
  PtBackgroundJob m_planJob;  // declared after the slots and generators: ends before they go
};

}  // namespace qzv

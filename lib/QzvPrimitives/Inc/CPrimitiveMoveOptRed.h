#pragma once
// MoveOptRed: a MoveLine that also chooses where the redundancy of the
// seven-joint arm ends. A background job searches the third joint's position
// at the target pose (NLopt BOBYQA; each candidate solves the inverse
// kinematics with that joint held) for the configuration whose third and
// fourth joints carry the most even gravity load; a plausible result becomes
// the goal of the torque-regularising posture task, blended in from the entry
// posture over the first half of the line. The line starts once both the line
// trajectory and the search are ready.
//
// An entry never waits for the search of an earlier one that still runs: it
// hands its own search what it reads in a slot of its own (made at init), the
// search writes its result there, and the cycle takes the result of its own
// entry's slot only, once that search has finished.
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <nlopt.hpp>

#include "CPrimitiveMoveLine.h"
#include "QzvPtMotionCommon.h"
#include "RbdlDynamicsIKNoFault.h"

namespace qzv {

class CTaskPostureTrqReg;

/// NLopt's view of the cost: data is the primitive.
double objectiveFuncSkeleton(const std::vector<double>& x, std::vector<double>& gradient, void* data);

class CPrimitiveMoveOptRed : public CPrimitiveMoveLine {
public:
  static constexpr double k_a3Range = 1.0471975511965976;  // rad, search range about the entry position
  static constexpr double k_a3Band = 0.0001;               // rad, half width of the held third joint
  static constexpr double k_stopValue = -1.0;
  static constexpr int k_maxEvaluations = 100;
  static constexpr double k_maxSearchTime = 0.05;  // s
  static constexpr double k_maxTrajRatio = 5.0;
  static constexpr double k_maxConditionRatio = 20.0;
  static constexpr int k_noResult = 555;
  static constexpr double k_ikPosTol = 1e-5;  // m, a held-joint IK result this close to the target is a solution
  static constexpr double k_ikOriTol = 1e-4;  // rad
  static constexpr int k_ikContinuations = 10;  // further solves of a held-joint IK from where the last one ended
  static constexpr double k_initialStep = 0.05;  // rad, first trust-region radius of the search

  CPrimitiveMoveOptRed();
  ~CPrimitiveMoveOptRed() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// The background search of the current entry (runs on a task-pool worker).
  [[nodiscard]] QzvSt optPostureEntry() { return optPostureEntry(m_slot); }
  /// The background search that works in slot `index`.
  [[nodiscard]] QzvSt optPostureEntry(std::size_t index);
  /// Load-balance cost of the configuration with the third joint at q3 (maximised).
  double calculateOptCost(double q3);
  [[nodiscard]] QzvSt calculateIkWithFixedJnt3(const Eigen::VectorXd& seed, const QzvFrame& target, double q3,
                                               Eigen::VectorXd& result);
  /// Duration of a joint move from a to b (s), or -1 when it cannot be timed.
  double calculateTrajDuration(const Eigen::VectorXd& a, const Eigen::VectorXd& b) const;
  /// The current entry's search has finished and the cycle has taken its result into m_postureResult.
  bool optDone() const { return m_optDone.load(std::memory_order_acquire); }

  /// What one entry hands its search and what that search finds.
  struct SearchSlot {
    Eigen::VectorXd entryJntPos, postureResult;
    QzvFrame targetPose;
    Eigen::Matrix<double, 6, 1> extWrench = Eigen::Matrix<double, 6, 1>::Zero();
    std::atomic<bool> done{false};  // set last by the search
  };
  static constexpr std::size_t k_searchSlots = PtJobSlots::k_maxSlots;

  Eigen::VectorXd m_entryJntPos, m_ikSeed, m_ikResult, m_optJntPos, m_postureResult;
  QzvFrame m_targetPose;
  int m_dofs = 7;
  CTaskPostureTrqReg* m_posture = nullptr;
  bool m_ikSuccess = true;
  unsigned m_evalCount = 0;
  unsigned m_blendCount = 0;
  int m_costVariant = 1;
  double m_blendWeight = 1.0;
  Eigen::Matrix<double, 6, 1> m_extWrench = Eigen::Matrix<double, 6, 1>::Zero();
  double m_trajRatio = 0.0, m_condTrans = 0.0, m_condRot = 0.0;
  int m_optResult = k_noResult;
  double m_optValue = 0.0;

protected:
  /// The line's storage, then the joint vectors the entry fills, sized for the arm.
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  /// The result of the current entry's search into m_postureResult, once that search has finished.
  void takeSearchResult();

  std::atomic<bool> m_optDone{false};  // the cycle has taken its entry's result (optDone)
  // The searches', one after the other: never touched by the entry or the cycle.
  std::unique_ptr<RbdlDynamicsIKNoFault> m_model;
  nlopt::opt m_opt;
  QzvRobotData m_robotData;  // copy of the controller's robot data
  std::size_t m_searchSlot = 0;  // the slot of the search that runs
  std::array<SearchSlot, k_searchSlots> m_slots;
  PtJobSlots m_slotLeases;
  std::size_t m_slot = 0;  // the current entry's slot (the cycle's)
  bool m_hasSlot = false;  // the current entry's search was queued
  PtBackgroundJob m_job;
};

}  // namespace qzv

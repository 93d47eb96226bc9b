#pragma once
// Ball balancing on a hand-held plate: the arm holds a flat plate on its
// force/torque sensor, a ball rolls on it, and the arm tilts the plate so that
// the ball follows a chosen path. The ball's position is the centre of
// pressure the sensor measures; a model-predictive controller solved on a
// task-pool worker chooses the tilts every 2 ms. An entry never waits for the
// worker of an earlier run: it asks that worker to stop and, while it still
// runs, sets up the other of two controllers made at load for its own worker.
//
// Entry, execute and exit allocate nothing and take only try-locks: the filters,
// the model, both controllers' storage (the same horizon and sizes every entry)
// and two debug logs are made at init. A cycle that finds the worker holding
// the hand-over keeps the result it has and tries again in the next cycle (the
// result, or the hand-over of its state and bounds); a busy hand-over alone is
// no failure. The debug log of a run is written by a job that holds it until the
// file is written or the pool has dropped the job; a run entered while both logs
// are still held is not logged.
#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <vector>

#include "BallBalancingMPC.h"
#include "CPrimitiveBase.h"
#include "ExcitationSignal.h"
#include "LpfButterworth.h"
#include "QzvFrame.h"
#include "QzvNameTables.h"

namespace qzv {

class CTaskPosOri;


class CPrimitiveMPCBallBalancing : public CPrimitiveBase {
public:
  using Vec2 = Eigen::Vector2d;
  using Vec4 = Eigen::Vector4d;
  using Vec6 = Eigen::Matrix<double, 6, 1>;

  CPrimitiveMPCBallBalancing();
  /// Stops the MPC worker and waits until it has ended.
  ~CPrimitiveMPCBallBalancing() override;
  /// The base's init, then the storage of the entries and cycles.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt computeGoalPose(const Vec2& angles);
  /// One MPC step with the result in m_result (zero before the first): the reference over the
  /// horizon, the debug log, the bounds around the result, and their hand-over with the state
  /// (left pending for the next cycle while the worker holds the hand-over).
  QzvSt ballMPCRun();
  /// The pending hand-over of the step: tried once (no waiting).
  QzvSt handOver();
  QzvSt calcBoardAng(Vec2& angles);
  QzvSt initOriCheck();
  QzvSt ballMPCInit();
  QzvSt ballTrajInit(BallTrajType type);
  bool calcCOP(const QzvStateSet& states);
  /// Writes the debug logs to "./ballBalance.txt" (the task-pool job's body).
  static QzvSt writeLogDataToFile(const std::vector<Vec4>& reference, const std::vector<Vec4>& measured);
  /// Turns an MPC result (sines of the tilts) into the commanded plate and sets the goal pose.
  QzvSt applyControl(const Vec2& u);

  double m_ballWeight = 0.0;
  double m_pathScale = 1.0;
  double m_freScale = 1.0;
  double m_frictionCoeff = 1.0;
  Vec2 m_copOffset = Vec2::Zero();
  bool m_enableDebug = false;
  SineSignal m_refX;
  SineSignal m_refY;
  LpfButterworth<Vec6> m_wrenchFilter;
  LpfButterworth<Vec2> m_posFilter;
  LpfButterworth<Vec2> m_velFilter;
  LpfButterworth<Vec2> m_ctrlFilter;
  Vec6 m_filteredWrench = Vec6::Zero();
  Vec2 m_ballPos = Vec2::Zero();
  Vec2 m_ballVel = Vec2::Zero();
  Vec2 m_prevPos = Vec2::Zero();
  bool m_prevPosValid = false;
  Eigen::VectorXd m_ballState = Eigen::VectorXd::Zero(4);
  Vec2 m_initAngles = Vec2::Zero();
  Vec2 m_cmdAngles = Vec2::Zero();
  QzvFrame m_goalPose;
  CTaskPosOri* m_posTask = nullptr;
  // The two controllers (an earlier run's worker may still end on the other) and the present run's.
  std::shared_ptr<BallBalancingMPC> m_mpcs[2] = {std::make_shared<BallBalancingMPC>(),
                                                  std::make_shared<BallBalancingMPC>()};
  std::shared_ptr<BallBalancingMPC> m_mpc = m_mpcs[0];
  int m_mpcCountdown = 0;
  bool m_mpcStarted = false;
  int m_failCount = 0;
  bool m_handOverPending = false;
  /// A run's debug log; `writing` while a job that writes it to the file is queued or running.
  struct DebugLog {
    std::vector<Vec4> reference;
    std::vector<Vec4> measured;
    std::atomic<bool> writing{false};
  };
  std::shared_ptr<DebugLog> m_logs[2] = {std::make_shared<DebugLog>(), std::make_shared<DebugLog>()};
  int m_log = -1;  // the present run's log, -1: none
  // The model (its input matrix set from the friction coefficient at entry) and the weights.
  Eigen::MatrixXd m_modelA = Eigen::MatrixXd::Identity(4, 4);
  Eigen::MatrixXd m_modelB = Eigen::MatrixXd::Zero(4, 2);
  Eigen::VectorXd m_weightQ = Eigen::VectorXd::Zero(4 * k_horizon);
  Eigen::VectorXd m_weightR = Eigen::VectorXd::Zero(2 * k_horizon);
  Eigen::VectorXd m_ctrlLower = Eigen::VectorXd::Zero(2);
  Eigen::VectorXd m_ctrlUpper = Eigen::VectorXd::Zero(2);
  Eigen::VectorXd m_ctrlChange = Eigen::VectorXd::Zero(2);
  // Work areas of the cycle.
  Eigen::VectorXd m_reference = Eigen::VectorXd::Zero(20);
  Eigen::VectorXd m_lower = Eigen::VectorXd::Zero(10);
  Eigen::VectorXd m_upper = Eigen::VectorXd::Zero(10);
  Eigen::VectorXd m_result = Eigen::VectorXd::Zero(2);

  static constexpr int k_horizon = 5;
  static constexpr double k_mpcStep = 0.002;       // s
  static constexpr std::size_t k_logReserve = 300000;
};

}  // namespace qzv

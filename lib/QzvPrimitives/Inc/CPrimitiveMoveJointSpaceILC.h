#pragma once
// MoveJointSpaceILC: a macro that tunes Kp and Kv of one joint of the posture
// task by five test moves of its child "move_jntspace" (start -> target and
// back), each with the gains perturbed, then a clamped finite-difference
// gradient step. The cost of a test move is not available in this system: its
// evaluation reports "ILC primitive is broken now." and the macro fails there.
#include <array>
#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveMacro.h"
#include "QzvFileSystem.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveMoveJointSpace;

class CPrimitiveMoveJointSpaceILC : public CPrimitiveMacro {
public:
  static constexpr double k_maxKpIncrement = 120.0;
  static constexpr double k_maxKdIncrement = 12.0;
  static constexpr int k_testCount = 5;
  /// Most values a list input holds (joint lists, step lists): its storage is made at load,
  /// and a longer list is refused.
  static constexpr std::size_t k_maxListLength = 16;

  CPrimitiveMoveJointSpaceILC();
  ~CPrimitiveMoveJointSpaceILC() override;

  /// The macro and its child, then the child's move inputs given storage for the lists its node switches write.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  QzvSt generateTestControlParams();
  QzvSt setTestControlParams(int test);
  QzvSt switchToNextNode(const QzvStateSet& states, QzvCmdSet* cmds, const std::vector<double>& target,
                         const std::vector<double>& vel, const std::vector<double>& acc);
  QzvSt evalCost(CPrimitiveBase* child);
  QzvSt runILC();
  QzvSt evalAllCostResults(int* minIndex);
  QzvSt runGradientDecent();
  QzvSt writeResultToFile(int test);

  int m_iteration = 0;
  std::vector<double> m_startJntPos, m_startMaxJntVel, m_startMaxJntAcc;
  std::vector<double> m_targetJntPos, m_targetMaxJntVel, m_targetMaxJntAcc;
  int m_targetDof = 0;
  double m_kpUpperBound = 0.0, m_kpLowerBound = 0.0, m_kdUpperBound = 0.0, m_kdLowerBound = 0.0;
  double m_newTestKp = 0.0, m_newTestKd = 0.0;
  double m_previousBestCost = 0.0;
  double m_relTol = 0.0;
  std::vector<double> m_gradientStepRatio, m_learningStep;
  double m_waitTime = 0.0;
  bool m_writeResult = false;

  double m_lastCost = std::numeric_limits<double>::max();
  double m_bestCost = std::numeric_limits<double>::max();
  double m_nextTestKp = 0.0, m_nextTestKd = 0.0;
  std::array<double, 2> m_gradients{}, m_increments{};
  Eigen::VectorXd m_kp, m_kv, m_ki;
  std::vector<double> m_testKp, m_testKd, m_costs;
  int m_testCounter = 0;
  double m_segmentStart = std::numeric_limits<double>::max();
  bool m_segmentTimer = false;
  bool m_finished = false;
  CPrimitiveMoveJointSpace* m_child = nullptr;
  filesystem::WrittenFile m_resultFile;
  /// Name of the result file, in the working directory.
  std::string m_resultFileName = "testILC.txt";

protected:
  /// Sizes the lists and gain vectors an entry and its node switches fill.
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  /// One line of the result file: the best test's gains, the best cost and the learned increments.
  struct ResultLine {
    double kp = 0.0, kd = 0.0, cost = 0.0, kpIncrement = 0.0, kdIncrement = 0.0;
  };
  enum FileState : int { k_fileClosed, k_fileOpening, k_fileOpen, k_fileFailed };
  /// Reads a list input into its storage made at load; a list longer than k_maxListLength is refused.
  [[nodiscard]] QzvSt readList(std::string_view name, std::vector<double>* out) const;
  [[nodiscard]] QzvSt writeLine(const ResultLine& line);
  /// The file job's body: the open an entry asked for, the line runILC left, the close of an exit.
  [[nodiscard]] QzvSt serviceResultFile();
  /// Hands the file's pending work to the file job (the cycle never touches the file).
  [[nodiscard]] QzvSt startFileJob();
  Eigen::VectorXd m_testKpGains, m_testKvGains;  // the child's gains of one test
  ResultLine m_line;  // written by the cycle before m_lineWanted, read by the file job after it
  std::atomic<bool> m_openWanted{false}, m_lineWanted{false}, m_closeWanted{false};
  std::atomic<int> m_fileState{k_fileClosed};
  PtBackgroundJob m_fileJob;  // declared after the file: ends before it goes
};

}  // namespace qzv

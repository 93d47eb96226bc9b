#pragma once
// Iterative learning controllers on force tasks. A polishing primitive that
// repeats a contact path drives one controller through a run:
//   configureILC at the start, ILCInitCheck until the learned data are in
//   place, updateILC every control cycle (after its motion step), then at the
//   end runAnalysis, saveILCFiles and wait for the save (the modules' isSaved).
// Each cycle the controller reads the task's tracking error, lets its
// module(s) return the learned correction and writes it back into the task.
//
// The operations take the force task as the controller finds it; each
// controller checks the task's type before it down-casts and refuses another
// kind of task (or none) with a report.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "ILCModule.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

class CTaskCartForce;
class CTaskMotionForceAdmit;

// One module on the learning variant of the unified motion/force task.
class ILCBase {
public:
  // Error samples reserved for one run's analysis (ten minutes of 1 kHz
  // cycles); reserved when a run is configured, so the cycle never allocates.
  // Samples beyond it are not recorded.
  static constexpr std::size_t k_maxRecord = ILCModule::k_maxSamples;

  ILCBase() = default;
  virtual ~ILCBase() = default;
  ILCBase(const ILCBase&) = delete;
  ILCBase& operator=(const ILCBase&) = delete;

  virtual bool ILCInitCheck();
  [[nodiscard]] virtual QzvSt configureILC(CTaskCartForce* task);
  [[nodiscard]] virtual QzvSt updateILC(CTaskCartForce* task);
  [[nodiscard]] virtual QzvSt saveILCFiles(CTaskCartForce* task);
  // Axis i is analysed when axes[i] == 1; results in m_maxError, m_avgError and the log.
  void runAnalysis(const std::array<int, 6>& axes);

  std::vector<IlcVector6d> m_errorRecord;
  IlcVector6d m_maxError = IlcVector6d::Zero();
  IlcVector6d m_avgError = IlcVector6d::Zero();
  ILCModule m_ilcModule;
  std::string m_ILCFile;
  double m_learningRate = 0.0;
  double m_decayRate = 0.0;
  int m_learningRateType = 0;
  int m_ILCForwardSteps = 0;
  bool m_enableILC = false;
  bool m_enableILCTraining = false;

  // Asks for the learned feedforward to start over at the next run (any thread).
  void requestTrainingRestart() { m_restartILCTraining.store(true, std::memory_order_release); }
  bool isTrainingRestartRequested() const { return m_restartILCTraining.load(std::memory_order_acquire); }

protected:
  // The learning members of a unified learning task.
  struct UnifiedLink {
    IlcVector6d* error = nullptr;        // m_ilcError, read each cycle
    IlcVector6d* feedforward = nullptr;  // m_ilcFeedforward, written each cycle
  };
  // The task type this controller drives.
  virtual QzvTaskType taskType() const { return QzvTaskType::TASK_ILCUNIFIED; }
  // The learning members of `task` once its type is this controller's; else a report.
  [[nodiscard]] virtual QzvSt unifiedLink(CTaskCartForce* task, const char* function, UnifiedLink& link) const;
  // Refusal of a task of another type (or none).
  [[nodiscard]] QzvSt refuseTask(const CTaskCartForce* task, const char* function) const;
  void reserveRecord();
  void record(const IlcVector6d& e);
  [[nodiscard]] QzvSt updateUnified(CTaskCartForce* task);
  [[nodiscard]] QzvSt saveUnified(CTaskCartForce* task);
  // Set by requestTrainingRestart, taken back by configureILC.
  std::atomic<bool> m_restartILCTraining{false};
};

// The same on the learning variant of the unified impedance motion/force task.
class ILCImpedance : public ILCBase {
public:
  [[nodiscard]] QzvSt updateILC(CTaskCartForce* task) override;
  [[nodiscard]] QzvSt saveILCFiles(CTaskCartForce* task) override;

protected:
  QzvTaskType taskType() const override { return QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE; }
  [[nodiscard]] QzvSt unifiedLink(CTaskCartForce* task, const char* function, UnifiedLink& link) const override;
};

// Three modules, one per admittance channel ("Acc", "Vel", "Pos"), on the
// motion/force admittance task. The inherited single module, file and rates
// are not used.
class ILCAdmit : public ILCBase {
public:
  bool ILCInitCheck() override;
  [[nodiscard]] QzvSt configureILC(CTaskCartForce* task) override;
  [[nodiscard]] QzvSt updateILC(CTaskCartForce* task) override;
  [[nodiscard]] QzvSt saveILCFiles(CTaskCartForce* task) override;
  bool ILCFilesSavedCheck();

  // Initial rate and decay of "Acc", "Vel" and "Pos", in that order.
  std::array<double, 6> m_admitRates{};
  ILCModule m_ilcModuleAcc;
  ILCModule m_ilcModulePos;
  ILCModule m_ilcModuleVel;
  std::string m_ILCFileAcc;
  std::string m_ILCFileVel;
  std::string m_ILCFilePos;

protected:
  QzvTaskType taskType() const override { return QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT; }

private:
  // `task` as the admittance task once its type is checked; else null and a report in `st`.
  CTaskMotionForceAdmit* admitTask(CTaskCartForce* task, const char* function, QzvSt& st) const;
};

}  // namespace qzv

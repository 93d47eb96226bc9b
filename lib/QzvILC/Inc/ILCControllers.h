#pragma once
// Iterative learning controllers on force tasks. A polishing primitive that
// repeats a contact path drives one controller through a run:
//   configureILC at the start, ILCInitCheck until the learned data are in
//   place, updateILC every control cycle (after its motion step), then at the
//   end runAnalysis, saveILCFiles, set m_saveRequested and wait for the save.
// Each cycle the controller reads the task's tracking error, lets its
// module(s) return the learned correction and writes it back into the task.
//
// The task is reached through a view of its learning members (ILCTaskLink.h);
// each controller accepts only the kind of task it is made for and refuses
// another (or none) with a report.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "ILCModule.h"
#include "ILCTaskLink.h"
#include "QzvStatus.h"

namespace qzv {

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
  [[nodiscard]] virtual QzvSt configureILC(IlcUnifiedTaskLink* task);
  [[nodiscard]] virtual QzvSt updateILC(IlcUnifiedTaskLink* task);
  [[nodiscard]] virtual QzvSt saveILCFiles(IlcUnifiedTaskLink* task);
  // Axis i is analysed when axes[i] == 1; results in m_maxError, m_avgError and the log.
  void runAnalysis(const std::array<int, 6>& axes);

  std::atomic<bool> m_saveRequested{false};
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
  std::atomic<bool> m_restartILCTraining{false};

protected:
  // The task kind this controller drives.
  virtual IlcTaskKind expectedKind() const { return IlcTaskKind::UnifiedMotionForce; }
  [[nodiscard]] QzvSt checkTask(const IlcUnifiedTaskLink* task, const char* function) const;
  void reserveRecord();
  void record(const IlcVector6d& e);
  [[nodiscard]] QzvSt updateUnified(IlcUnifiedTaskLink* task);
  [[nodiscard]] QzvSt saveUnified(IlcUnifiedTaskLink* task);
};

// The same on the learning variant of the unified impedance motion/force task.
class ILCImpedance : public ILCBase {
public:
  [[nodiscard]] QzvSt updateILC(IlcUnifiedTaskLink* task) override;
  [[nodiscard]] QzvSt saveILCFiles(IlcUnifiedTaskLink* task) override;

protected:
  IlcTaskKind expectedKind() const override { return IlcTaskKind::UnifiedImpedanceMotionForce; }
};

// Three modules, one per admittance channel ("Acc", "Vel", "Pos"), on the
// motion/force admittance task. The inherited single module, file and rates
// are not used.
class ILCAdmit : public ILCBase {
public:
  bool ILCInitCheck() override;
  [[nodiscard]] QzvSt configureILC(IlcAdmitTaskLink* task);
  [[nodiscard]] QzvSt updateILC(IlcAdmitTaskLink* task);
  [[nodiscard]] QzvSt saveILCFiles(IlcAdmitTaskLink* task);
  // The unified-task forms are refused: this controller drives the admittance task.
  [[nodiscard]] QzvSt configureILC(IlcUnifiedTaskLink* task) override;
  [[nodiscard]] QzvSt updateILC(IlcUnifiedTaskLink* task) override;
  [[nodiscard]] QzvSt saveILCFiles(IlcUnifiedTaskLink* task) override;
  bool ILCFilesSavedCheck();

  // Initial rate and decay of "Acc", "Vel" and "Pos", in that order.
  std::array<double, 6> m_admitRates{};
  ILCModule m_ilcModuleAcc;
  ILCModule m_ilcModulePos;
  ILCModule m_ilcModuleVel;
  std::string m_ILCFileAcc;
  std::string m_ILCFileVel;
  std::string m_ILCFilePos;

private:
  [[nodiscard]] QzvSt checkAdmit(const IlcAdmitTaskLink* task, const char* function) const;
  [[nodiscard]] QzvSt refuseUnified(const char* function) const;
};

}  // namespace qzv

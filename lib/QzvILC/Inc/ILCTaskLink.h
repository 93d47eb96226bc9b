#pragma once
// What the ILC controllers take from a learning force task, without depending
// on the task classes: a small view of the task's learning members.
//
// The adapters at the end bind the view to any task class that has the public
// members named there (the learning variants of the unified motion/force
// tasks and the motion/force admittance task), so the controllers work on the
// real tasks and on test fakes alike.
#include <Eigen/Core>

namespace qzv {

using IlcVector6d = Eigen::Matrix<double, 6, 1>;

// Which learning task a view stands for; each controller accepts one kind.
enum class IlcTaskKind : int {
  UnifiedMotionForce = 30,           // CTaskILCUnifiedMotionForce
  UnifiedImpedanceMotionForce = 31,  // CTaskILCUnifiedImpedanceMotionForce
  MotionForceAdmit = 33,             // CTaskMotionForceAdmit
};

// Learning members of the unified motion/force learning tasks.
class IlcUnifiedTaskLink {
public:
  virtual ~IlcUnifiedTaskLink() = default;
  virtual IlcTaskKind kind() const = 0;
  virtual IlcVector6d ilcError() const = 0;                     // selected wrench error of the last cycle
  virtual void setIlcFeedforward(const IlcVector6d& value) = 0;  // learned feed-forward for the next cycle
};

// Learning members of the motion/force admittance task.
class IlcAdmitTaskLink {
public:
  virtual ~IlcAdmitTaskLink() = default;
  virtual IlcTaskKind kind() const { return IlcTaskKind::MotionForceAdmit; }
  virtual IlcVector6d admitForceTerm() const = 0;
  virtual IlcVector6d admitVelChange() const = 0;
  virtual IlcVector6d admitPosChange() const = 0;
  virtual IlcVector6d wrenchError() const = 0;
  virtual void setIlcForceFeedforward(const IlcVector6d& value) = 0;
  virtual void setIlcVelCorrection(const IlcVector6d& value) = 0;
  virtual void setIlcPosCorrection(const IlcVector6d& value) = 0;
  // Zeroes the three learning inputs and the three corrections.
  virtual void zeroLearningVectors() = 0;
  // Feed-forward force and ratio to zero, then the admittance state reset.
  virtual void resetFeedForwardAndAdmittance() = 0;
};

// View of a task with public members m_ilcError and m_ilcFeedforward (six entries each).
template <typename Task>
class IlcUnifiedTaskAdapter final : public IlcUnifiedTaskLink {
public:
  IlcUnifiedTaskAdapter(Task& task, IlcTaskKind kind) : m_task(task), m_kind(kind) {}
  IlcTaskKind kind() const override { return m_kind; }
  IlcVector6d ilcError() const override { return m_task.m_ilcError; }
  void setIlcFeedforward(const IlcVector6d& value) override { m_task.m_ilcFeedforward = value; }

private:
  Task& m_task;
  IlcTaskKind m_kind;
};

// View of a task with the admittance learning members, resetFFForceAndRatio() and reset().
template <typename Task>
class IlcAdmitTaskAdapter final : public IlcAdmitTaskLink {
public:
  explicit IlcAdmitTaskAdapter(Task& task) : m_task(task) {}
  IlcVector6d admitForceTerm() const override { return m_task.m_admitForceTerm; }
  IlcVector6d admitVelChange() const override { return m_task.m_admitVelChange; }
  IlcVector6d admitPosChange() const override { return m_task.m_admitPosChange; }
  IlcVector6d wrenchError() const override { return m_task.m_wrenchError; }
  void setIlcForceFeedforward(const IlcVector6d& value) override { m_task.m_ilcForceFeedforward = value; }
  void setIlcVelCorrection(const IlcVector6d& value) override { m_task.m_ilcVelCorrection = value; }
  void setIlcPosCorrection(const IlcVector6d& value) override { m_task.m_ilcPosCorrection = value; }
  void zeroLearningVectors() override {
    m_task.m_admitPosChange.setZero();
    m_task.m_admitVelChange.setZero();
    m_task.m_admitForceTerm.setZero();
    m_task.m_ilcPosCorrection.setZero();
    m_task.m_ilcVelCorrection.setZero();
    m_task.m_ilcForceFeedforward.setZero();
  }
  void resetFeedForwardAndAdmittance() override {
    m_task.resetFFForceAndRatio();
    (void)m_task.reset();  // the admittance reset only clears state; its status carries nothing to act on
  }

private:
  Task& m_task;
};

}  // namespace qzv

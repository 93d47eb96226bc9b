#pragma once
// Tool identification from the joint torque sensing of the wrist joints 5 to
// 7: mass and first moment from the external joint torque estimate at the
// eight static postures (with one bounded torque offset per joint), inertia
// from the measured torques along the excitation after removing the arm's own
// rigid-body dynamics. The wrist regression uses the geometry of the loaded
// model. Recordings live in storage sized at load, and the arm model and the
// wrist geometry are made at load, so an entry and a cycle allocate nothing;
// the jobs fit copies of what was recorded, leaving the storage as it is for
// the next run.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveToolDynCaliBase.h"

namespace qzv {

class CPrimitiveToolDynCaliWithJntTrq : public CPrimitiveToolDynCaliBase {
public:
  CPrimitiveToolDynCaliWithJntTrq();
  ~CPrimitiveToolDynCaliWithJntTrq() override;

  QzvSt caliToolCOM(const QzvStateSet& states) override;
  /// The recordings sized for the arm.
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The macro's init, then the wrist geometry and the arm model of the loaded controller.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;

  virtual QzvSt calcCOMWithJntTrqSensor();
  QzvSt inertialCaliDataRecord(const QzvStateSet& states) override;
  virtual bool comCaliDataRecord(const QzvStateSet& states);
  virtual QzvSt calcInertialWithJntTrqSensor();

  [[nodiscard]] QzvSt calcCOMRegMat();
  [[nodiscard]] QzvSt getLocalJointAxis(int linkId, Eigen::Vector3d& axis) const;
  void inertialRegMat(const Eigen::VectorXd& q, const Eigen::VectorXd& dq, const Eigen::VectorXd& ddq,
                      Eigen::Matrix<double, 3, 6>& A, Eigen::Matrix<double, 3, 4>& B) const;

  /// Removes from every torque sample the arm's own rigid-body dynamics at (pos, vel, acc).
  [[nodiscard]] QzvSt removeArmDynamics(const std::vector<Eigen::VectorXd>& pos,
                                        const std::vector<Eigen::VectorXd>& vel,
                                        const std::vector<Eigen::VectorXd>& acc, std::vector<Eigen::VectorXd>& trq);
  /// Regressions, trimming, bounds and the inertia fit over aligned lists; the tensor then goes into
  /// the result block, is converted, and the run finishes. `centre`: subtract the middle of each
  /// component's range (torque difference method).
  [[nodiscard]] QzvSt fitInertia(const std::vector<Eigen::VectorXd>& pos, const std::vector<Eigen::VectorXd>& vel,
                                 const std::vector<Eigen::VectorXd>& acc, const std::vector<Eigen::VectorXd>& trq,
                                 const Eigen::Vector3d& offset, bool centre);

  Eigen::VectorXd m_comJntTrqSum;
  std::vector<Eigen::VectorXd> m_comJntTrq;
  std::vector<Eigen::MatrixXd> m_comRegMat;
  std::vector<Eigen::VectorXd> m_actJntPos, m_actJntVel, m_inerJntTrq;
  Eigen::Vector3d m_jntTrqOffset = Eigen::Vector3d::Zero();
  /// Geometry of the wrist, from the model at entry (the default: the shipped arm's).
  QzvWristGeometry m_wrist;
  QzvSt m_wristFromModel = QZV_OK;  // whether the loaded arm's wrist could be read (refused at entry)
  /// The arm without tool, for the inertia job's inverse dynamics (the controller's model is the cycle's).
  std::unique_ptr<QzvDynamicsBase> m_armModel;

protected:
  /// The base's beginning, then the recordings zeroed in place (no job of an earlier run holds them).
  [[nodiscard]] QzvSt beginRun(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt queueInertialFit() override;
  /// The centre-of-mass stage after this cycle's sampling (`finished`: the posture's samples are
  /// complete): records the posture, moves to the next one, or queues the fit after the last.
  [[nodiscard]] QzvSt advanceComStage(bool finished);
  /// Sizes the recording storage: `postures` posture entries and `samples` inertia entries.
  void reserveRecordings(std::size_t postures, std::size_t samples);
  /// Appends one joint vector into preallocated storage; false when it is full.
  static bool record(std::vector<Eigen::VectorXd>& list, std::size_t& count, const Eigen::VectorXd& v);
  /// In a job: the first `count` entries of a recording, a copy the job may change.
  template <class T>
  static std::vector<T> recorded(const std::vector<T>& list, std::size_t count) {
    return std::vector<T>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
  }

  Eigen::MatrixXd m_jac;  // 6 x joints, sized at entry
  Eigen::MatrixXd m_regWork;
  Eigen::VectorXd m_wrench6;
};

}  // namespace qzv

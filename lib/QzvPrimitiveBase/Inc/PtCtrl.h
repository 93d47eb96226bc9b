#pragma once
// The control-task part of every primitive: the controller it drives, the
// control tasks it owns, its dithering settings and the joint control mode it
// imposes when it becomes active.
#include <memory>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "CMultiTaskController.h"
#include "QzvTaskParams.h"

namespace qzv {

class PtCtrl {
public:
  PtCtrl() = default;
  /// Frees the tasks; when some of them are active, the controller's active list is emptied first.
  virtual ~PtCtrl();
  PtCtrl(const PtCtrl&) = delete;
  PtCtrl& operator=(const PtCtrl&) = delete;

  /// Activates this primitive's tasks, dithering and control mode in the
  /// controller. A primitive without tasks leaves the controller as it is.
  virtual QzvSt resetCtrl();

  /// Keeps the controller and mode, creates one task per record (in order) and copies the dithering.
  [[nodiscard]] QzvSt initCtrl(const std::vector<QzvTaskParams>& tasks, const Eigen::VectorXd& ditherAmplitude,
                               const Eigen::VectorXd& ditherFrequency, QzvCtrlModeCmd mode,
                               CMultiTaskController* controller);
  /// The first owned task with that task name, or null.
  CTaskBase* getControlTask(std::string_view name) const;

  CMultiTaskController* m_controller = nullptr;
  std::vector<CTaskBase*> m_tasks;  // owned
  Eigen::VectorXd m_ditheringSineAmplitude;
  Eigen::VectorXd m_ditheringSineFrequency;
  QzvCtrlModeCmd m_ctrlMode = static_cast<QzvCtrlModeCmd>(-1);
};

}  // namespace qzv

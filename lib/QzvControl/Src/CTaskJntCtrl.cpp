/*
 * Selects single joints for posture control through a diagonal Jacobian: a one on the diagonal
 * includes a joint, a zero leaves it out. init clears it, so no joint is selected until setCtrlJnt
 * is called.
 */
#include "CTaskJntCtrl.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_JNTCTRL, CTaskJntCtrl)

CTaskJntCtrl::CTaskJntCtrl() { m_type = QzvTaskType::TASK_JNTCTRL; }

QzvSt CTaskJntCtrl::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  const QzvSt st = CTaskPosture::init(params, dynamics);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int n = dofs();
  m_jacobian = Eigen::MatrixXd::Zero(n, n);
  return QZV_OK;
}

// Joints count from 1, so joint 3 sets element (2, 2).
QzvSt CTaskJntCtrl::setCtrlJnt(unsigned int jnt, bool on) {
  const int n = dofs();
  if (jnt < 1 || jnt > static_cast<unsigned int>(n) || m_jacobian.rows() != n) {
    return _QZV_ERROR(QZV_FAULT, "Controlled joint index should between [1,{:d}]", n);
  }
  m_jacobian(jnt - 1, jnt - 1) = on ? 1.0 : 0.0;
  return QZV_OK;
}

}  // namespace qzv

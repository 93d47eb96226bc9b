#include "CTaskStop.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_STOP, CTaskStop)

CTaskStop::CTaskStop() { m_type = QzvTaskType::TASK_STOP; }

QzvSt CTaskStop::computeJointTorque(const QzvSensorData&, const QzvObvStateData&, const GridMap*) {
  m_jntTorque.setZero(dofs());
  return QZV_OK;
}

}  // namespace qzv

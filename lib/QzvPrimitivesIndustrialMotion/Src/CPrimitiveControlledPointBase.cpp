#include "CPrimitiveControlledPointBase.h"

namespace qzv {

namespace {
constexpr int k_tcp = static_cast<int>(SpecialLink::tcp);
constexpr int k_camera = static_cast<int>(SpecialLink::camera);
}  // namespace

CPrimitiveControlledPointBase::CPrimitiveControlledPointBase() {
  m_preferJntPos.setZero(7);  // sized once: the input is read into it without new storage
}

CTaskPosOri* CPrimitiveControlledPointBase::posOriTask() const {
  return dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
}

QzvCoordResolver CPrimitiveControlledPointBase::resolver() const {
  QzvCoordResolver r;
  r.m_paramPool = m_paramPool;
  r.m_objPool = m_objPool;
  r.m_trajMessage = m_trajRefusal;
  r.m_checkVarSelfReference = m_checkVarSelfReference;
  return r;
}

QzvSt CPrimitiveControlledPointBase::getCurControlledPtPose(QzvFrame& pose) const {
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (m_ctrlLinkType == k_tcp) {
    pose = model->m_tcpPose;
  } else if (m_ctrlLinkType == k_camera) {
    pose = model->m_camPose;
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not specify the control link in primitive [{:s}]", m_ptName);
  }
  return QZV_OK;
}

QzvSt CPrimitiveControlledPointBase::getFlangeTransformation(QzvFrame& transform) const {
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (m_ctrlLinkType == k_tcp) {
    transform = model->m_tcpInFlange.inverse();
  } else if (m_ctrlLinkType == k_camera) {
    transform = model->m_camPose.inverse() * model->m_flangePose;
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not specify the control link in primitive [{:s}]", m_ptName);
  }
  return QZV_OK;
}

QzvSt CPrimitiveControlledPointBase::getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const {
  const QzvSt st = resolver().getPoseInWorld(coord, pose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveControlledPointBase::setGoalTolerance(double posTol, double oriTol) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  task->m_posTolerance = posTol;
  task->m_oriTolerance = oriTol;
  return QZV_OK;
}

QzvSt CPrimitiveControlledPointBase::updatePreferJntPos() {
  ParamVector7d prefer;
  const QzvSt st = readInput(m_inputParams, "preferJntPos", &prefer);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_controller->getRobotData()->dof != 7)
    return _QZV_ERROR(QZV_FAULT, "preferJntPos has 7 values for a robot of {:d} joints", m_controller->getRobotData()->dof);
  m_preferJntPos = prefer * k_deg2rad;  // sized at construction: no temporary, no new storage
  return QZV_OK;
}

QzvSt CPrimitiveControlledPointBase::logCtrlInfo(const QzvStateSet&, const std::vector<double>&,
                                                 const std::vector<double>&, const std::vector<double>&) {
  m_controller->m_refPose = m_desiredPose;
  return QZV_OK;
}

}  // namespace qzv

#include "RobotDevices.h"

namespace qzv {

QzvSt RobotInternalDeviceInterface::exchangeZarnikGripperData() {
  if (!m_pending) return QZV_OK;
  QzvSt st = sendCmd();
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to send the gripper command");
  st = recvState();
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to receive the gripper state");
  m_pending = false;
  return QZV_OK;
}

QzvSt RobotInternalDeviceInterface::setExchangeData(const ZarnikGripperCmd& cmd, ZarnikGripperState* state) {
  m_gripperCmd = cmd;
  m_gripperState = state;
  m_pending = true;
  return QZV_OK;
}

const std::string& QzvDeviceBase::version() const {
  static const std::string none;
  return none;
}

std::unique_ptr<QzvDeviceBase> DeviceFactory::create(const std::string& typeName) const {
  _QZV_ERROR(QZV_FAULT, "did not implement the device control interface for [{:s}]", typeName);
  return nullptr;
}

std::unique_ptr<GPIOBase> GPIOFactory::create(const std::string& typeName) const {
  _QZV_ERROR(QZV_FAULT, "did not implement the io device control interface for [{:s}]", typeName);
  return nullptr;
}

std::unique_ptr<QzvMotionBarBase> MotionBarFactory::create(const QzvMotionBarParams& params, bool* failed) const {
  *failed = false;
  const auto type = static_cast<MotionBarType>(params.type);
  if (params.type < 0 || type == MotionBarType::None) {
    _QZV_INFO("did not specify any motion bar");
    return nullptr;
  }
  if (type == MotionBarType::MotionBarDummy || type == MotionBarType::ZarnikMotionBar) {
    // A configured enabling device that cannot be driven must not be skipped:
    // without it the robot would run in automatic mode.
    _QZV_ERROR(QZV_FAULT, "motion bar [{:s}] is not available", MotionBarTypeName[static_cast<std::size_t>(type)]);
    *failed = true;
    return nullptr;
  }
  _QZV_ERROR(QZV_FAULT, "motion bar type is unknown");
  return nullptr;
}

std::unique_ptr<QzvExternalInterfaceBase> InterfaceFactory::createInterface(const std::string& typeName) const {
  _QZV_ERROR(QZV_FAULT, "did not implement the external interface [{:s}]", typeName);
  return nullptr;
}

QzvSt InhandRouter::start(bool /*echo*/) {
  m_started = true;
  return QZV_OK;
}

QzvSt InhandRouter::stop() {
  m_started = false;
  return QZV_OK;
}

}  // namespace qzv

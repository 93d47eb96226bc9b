/*
 * Fills the three factories that build devices, IO providers and motion bars by key. The lambdas
 * construct nothing until they are called, so this function only stores them and has to run before
 * the first lookup of a key. Each lambda returns a pointer to its factory's base class, which
 * gives the different types behind one factory the same creator signature.
 */
#include "QzvDeviceRegistrations.h"

#include "DeviceRigidBody.h"
#include "GPIOModbusBK9100.h"
#include "GPIOSystem.h"
#include "GripperDahuan.h"
#include "GripperDahuanModbus.h"
#include "GripperRobotiq.h"
#include "GripperZarnik.h"
#include "MotionBar.h"
#include "ProfinetSlave.h"

namespace qzv {

void registerDeviceTypes() {
  DeviceFactory::registerType("TOOL_RIGIDBODY", [] { return std::unique_ptr<QzvDeviceBase>(new DeviceRigidBody()); });
  DeviceFactory::registerType("TOOL_GRIPPER_ROBOTIQ", [] { return std::unique_ptr<QzvDeviceBase>(new GripperRobotiq()); });
  DeviceFactory::registerType("TOOL_GRIPPER_DAHUAN_MODBUS",
                              [] { return std::unique_ptr<QzvDeviceBase>(new GripperDahuanModbus()); });
  DeviceFactory::registerType("TOOL_GRIPPER_ZARNIK", [] { return std::unique_ptr<QzvDeviceBase>(new GripperZarnik()); });
  DeviceFactory::registerType("TOOL_GRIPPER_DAHUAN", [] { return std::unique_ptr<QzvDeviceBase>(new GripperDahuan()); });
  GPIOFactory::registerType("GPIO_SYSTEM", [] { return std::unique_ptr<GPIOBase>(new GPIOSystem()); });
  GPIOFactory::registerType("GPIO_PROFINET_SLAVE", [] { return std::unique_ptr<GPIOBase>(new ProfinetSlave()); });
  GPIOFactory::registerType("GPIO_MODBUS_BK9100", [] { return std::unique_ptr<GPIOBase>(new GPIOModbusBK9100()); });
  // Motion bars are keyed by the integer value of the enum, not by a string, and their creators
  // hand the caller's parameters on to the constructor.
  MotionBarFactory::registerType(static_cast<int>(MotionBarType::MotionBarDummy), [](const QzvMotionBarParams& p) {
    return std::unique_ptr<QzvMotionBarBase>(new MotionBarDummy(p));
  });
  MotionBarFactory::registerType(static_cast<int>(MotionBarType::ZarnikMotionBar), [](const QzvMotionBarParams& p) {
    return std::unique_ptr<QzvMotionBarBase>(new QzvMotionBar(p));
  });
}

}  // namespace qzv

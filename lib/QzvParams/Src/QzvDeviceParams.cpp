/*
 * Looks up a tool's configuration values by name and keeps one named parameter set per device. A
 * device has to be registered before its data can be written or read; both accesses find the
 * device in the map and then go on to its ParamSet. Failures are returned as status codes.
 */
#include "QzvDeviceParams.h"

namespace qzv {

QzvSt QzvDeviceParams::getConfigParams(const std::string& paramName, void* out) const {
  for (const ParamConfig& config : m_configParams) {
    if (config.m_name != paramName) continue;
    // The first entry with a matching name decides the result. If it has no value, the search ends
    // here, even if a later entry has the same name.
    if (!config.m_data) {
      return _QZV_ERROR(QZV_FAULT, "the parameter [{:s}] in device [{:s}] has no value", paramName, m_toolName);
    }
    const QzvSt st = config.m_data->getData(out);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameters [{:s}] in device [{:s}]", paramName, m_toolName);
}

QzvDeviceParamSet::QzvDeviceParamSet(const QzvDeviceParamSet& other) : ParamSet(other), m_deviceName(other.m_deviceName) {}

QzvDeviceParamSet& QzvDeviceParamSet::operator=(const QzvDeviceParamSet& other) {
  if (this != &other) {
    ParamSet::operator=(other);
    m_deviceName = other.m_deviceName;
  }
  return *this;
}

QzvSt QzvMultiDeviceParamSet::createDeviceParamsSet(QzvDeviceParamSet& device, const std::string& deviceName,
                                                    const std::vector<ParamConfig>& configs) {
  device.m_deviceName = deviceName;
  const QzvSt st = device.createParamsSet(configs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt QzvMultiDeviceParamSet::registerDevice(const std::string& deviceName, const std::vector<ParamConfig>& configs) {
  if (deviceName.empty()) return _QZV_ERROR(QZV_FAULT, "the device name is empty");
  // This check has to come before the map access below: operator[] would return the set of the
  // existing device, and the new configuration would then be applied to it.
  if (m_devices.count(deviceName) != 0) return _QZV_ERROR(QZV_FAULT, "device [{}] already existed.", deviceName);
  QzvDeviceParamSet& device = m_devices[deviceName];
  const QzvSt st = createDeviceParamsSet(device, deviceName, configs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt QzvMultiDeviceParamSet::setData(const std::string& deviceName, const std::string& paramName, const void* in) {
  // A device that was never registered is refused; it is not created empty.
  auto it = m_devices.find(deviceName);
  if (it == m_devices.end()) return _QZV_ERROR(QZV_FAULT, "cannot find the device [{:s}]", deviceName);
  // The qualified call selects the base class function, whatever QzvDeviceParamSet declares under
  // the same name.
  const QzvSt st = it->second.ParamSet::setData(paramName, in);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt QzvMultiDeviceParamSet::getData(const std::string& deviceName, const std::string& paramName, void* out) const {
  auto it = m_devices.find(deviceName);
  if (it == m_devices.end()) return _QZV_ERROR(QZV_FAULT, "cannot find the device [{:s}]", deviceName);
  const QzvSt st = it->second.ParamSet::getData(paramName, out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

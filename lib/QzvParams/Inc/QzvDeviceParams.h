#pragma once
// Device parameter sets: the configuration record of one tool
// (QzvDeviceParams), the parameter set of one device (QzvDeviceParamSet) and
// the per-device command or state sets of all tools (QzvMultiDeviceParamSet).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ParamConfig.h"
#include "ParamSet.h"
#include "QzvFrame.h"

namespace qzv {

// One graphic element of a tool, as read by the configuration parser (which defines it).
struct GraphicParams;

// The configuration of one tool, as read from its tool configuration file.
class QzvDeviceParams {
public:
  QzvDeviceParams() = default;
  virtual ~QzvDeviceParams() = default;
  QzvDeviceParams(const QzvDeviceParams&) = default;
  QzvDeviceParams& operator=(const QzvDeviceParams&) = default;

  // Copies the value of the configuration parameter of that name into out
  // (storage of its value type).
  QzvSt getConfigParams(const std::string& paramName, void* out) const;

  std::string m_fileName;
  std::string m_toolName;
  std::string m_toolType;
  double m_mass = 0.0;
  Eigen::Matrix3d m_inertia = Eigen::Matrix3d::Zero();
  Eigen::Vector3d m_centerOfMass = Eigen::Vector3d::Zero();
  QzvFrame m_poseInLink;
  std::string m_linkName;
  std::vector<QzvFrame> m_tcps;
  std::vector<ParamConfig> m_cmdParams;
  std::vector<ParamConfig> m_stateParams;
  std::vector<ParamConfig> m_configParams;
  std::vector<std::shared_ptr<GraphicParams>> m_graphics;
};

// The parameters of one device.
class QzvDeviceParamSet : public ParamSet {
public:
  QzvDeviceParamSet() = default;
  QzvDeviceParamSet(const QzvDeviceParamSet& other);
  QzvDeviceParamSet(QzvDeviceParamSet&& other) noexcept = default;
  // Rebuilds the parameters as a copy of other's, then takes its device name.
  QzvDeviceParamSet& operator=(const QzvDeviceParamSet& other);
  QzvDeviceParamSet& operator=(QzvDeviceParamSet&& other) noexcept = default;
  ~QzvDeviceParamSet() override = default;

  std::string m_deviceName;
};

// One parameter set per registered device, by device name.
class QzvMultiDeviceParamSet {
public:
  QzvMultiDeviceParamSet() = default;
  virtual ~QzvMultiDeviceParamSet() = default;
  QzvMultiDeviceParamSet(const QzvMultiDeviceParamSet&) = default;
  QzvMultiDeviceParamSet& operator=(const QzvMultiDeviceParamSet&) = default;

  // Adds the set of a new device, one parameter per configuration entry.
  QzvSt registerDevice(const std::string& deviceName, const std::vector<ParamConfig>& configs);
  // Stores a value into one parameter of one registered device.
  QzvSt setData(const std::string& deviceName, const std::string& paramName, const void* in);
  // Copies the value of one parameter of one registered device into out.
  QzvSt getData(const std::string& deviceName, const std::string& paramName, void* out) const;

  std::string m_flangeToolName;
  std::int32_t m_tcpIndex = 0;
  std::map<std::string, QzvDeviceParamSet> m_devices;

private:
  QzvSt createDeviceParamsSet(QzvDeviceParamSet& device, const std::string& deviceName,
                              const std::vector<ParamConfig>& configs);
};

}  // namespace qzv

#pragma once
// What the robot interface attaches to the arm: tool devices, IO providers, the
// hand-held motion bar, the external control interface, the bridge from a
// gripper to the wrist board and the in-hand router. Only the interfaces the
// robot interface drives live here; the concrete devices register themselves
// with the factories below as they are added. Until then a factory creates
// nothing and says so, so a configuration that names a device fails clearly at
// start-up instead of running without it.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ParamSet.h"
#include "QzvDeviceParams.h"
#include "QzvExternalData.h"
#include "QzvExternalInterfaceParams.h"
#include "InhandRouter.h"
#include "QzvGPIOParams.h"
#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvObvData.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"

namespace qzv {

// The flag the tool devices receive every cycle: the arm accepts joint commands.
struct SensorData {
  bool jntCmdActive = false;
};

// Digital input or output image shared by the arm link and the IO devices.
using DigitalImage = std::array<std::uint16_t, 16>;

// Exchange records of the PROFINET IO provider and the PROFINET external
// interface, in host order (big-endian on the wire, same layout).
// The command image from the PLC, 76 bytes.
struct ProfinetSlaveCmdData {
  std::uint16_t digitalOutValues = 0;  // bit i: value for robot output i
  std::uint16_t digitalOutMask = 0;    // bit i: output i takes its value
  std::uint32_t reserved = 0;
  std::uint32_t cmdBits = 0;
  std::int32_t cmdInts[8] = {};
  float cmdFloats[8] = {};
};
// The state image to the PLC, 308 bytes.
struct ProfinetSlaveStateData {
  std::uint8_t versionMajor = 0;
  std::uint8_t versionMinor = 0;
  std::uint8_t versionPatch = 0;
  std::uint8_t reserved0 = 0;
  std::uint8_t sensorStatus = 0;
  std::uint8_t systemState = 0;
  std::uint16_t safetyBoardState = 0;
  std::uint32_t reserved1 = 0;
  std::uint16_t digitalInputs = 0;
  std::uint16_t digitalOutputs = 0;
  std::uint8_t safetyInput = 0;
  std::uint8_t reserved2 = 0;
  std::uint16_t reserved3 = 0;
  std::uint32_t reserved4 = 0;
  float jointPositions[7] = {};   // deg
  float jointVelocities[7] = {};  // deg/s
  float motorCurrents[7] = {};
  float motorTemperatures[7] = {};
  float jointTorques[7] = {};
  float tcpPosition[3] = {};
  float tcpOrientation[3] = {};  // rad, about x, y, z
  float tcpVelocity[6] = {};
  float externalWrench[6] = {};
  float externalWrenchNorm = 0.0f;
  std::uint32_t statusBits = 0;
  std::int32_t statusInts[8] = {};
  float statusFloats[8] = {};
};
static_assert(sizeof(ProfinetSlaveCmdData) == 76, "the command image is 76 bytes");
static_assert(sizeof(ProfinetSlaveStateData) == 308, "the state image is 308 bytes");

// Gripper registers carried over the wrist board.
struct ZarnikGripperCmd {
  std::uint16_t slaveAddress = 0;
  std::array<std::uint16_t, 16> holdingRegisterValue{};
  std::uint16_t inputRegisterUpdateFlag = 0;
  std::uint16_t holdingRegisterUpdateFlag = 0;
  std::uint32_t modbusBaudrate = 0;
  std::uint32_t inputRegisterStartingAddress = 0;
  std::uint32_t holdingRegisterStartingAddress = 0;
};
struct ZarnikGripperState {
  std::array<std::uint16_t, 8> inputRegisterUpdateStatus{};
  std::array<std::uint16_t, 8> inputRegisterValue{};
  std::array<std::uint16_t, 16> holdingRegisterUpdateStatus{};
};

// Bridge between a gripper and the wrist board of the arm link.
class RobotInternalDeviceInterface {
public:
  virtual ~RobotInternalDeviceInterface() = default;
  // Sends the pending gripper command and receives the state when an exchange
  // is pending; the pending flag clears on success. QZV_OK when nothing is pending.
  virtual QzvSt exchangeZarnikGripperData();
  // Stores the command and where the state goes, and marks an exchange pending
  // (QZV_FAULT and nothing pending without a state record).
  virtual QzvSt setExchangeData(const ZarnikGripperCmd& cmd, ZarnikGripperState* state);
  // Not supported by any bridge of this system.
  virtual QzvSt exchangeIOData();
  virtual QzvSt sendCmd() = 0;
  virtual QzvSt recvState() = 0;
  // A copy of a state record the bridge fills, taken while no exchange writes it.
  ZarnikGripperState readState(const ZarnikGripperState& record) const;
  // Drops a pending exchange into that record (its owner is going away).
  void cancelExchange(const ZarnikGripperState* record);

  bool m_pending = false;
  ZarnikGripperCmd m_gripperCmd;
  ZarnikGripperState* m_gripperState = nullptr;

protected:
  // Held by setExchangeData (the gripper's worker) and by the exchange (the
  // control task), so each sees one whole command and one whole state.
  mutable std::mutex m_exchangeLock;
};

// A tool device (gripper, rail, camera, ...).
class QzvDeviceBase {
public:
  virtual ~QzvDeviceBase() = default;
  // Stores the tool's configuration (which outlives the device), the bridge
  // (null on the simulated robot) and the simulated flag.
  virtual QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated);
  virtual QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) = 0;
  // Name of the tool entry the device was initialised with.
  virtual const std::string& name() const;
  // Version text the device reports; empty when it reports none.
  virtual const std::string& version() const;
  // Copies the tool's configuration parameter of that name into value (a
  // variable of the parameter's value type).
  QzvSt getConfigParams(const std::string& paramName, void* value) const;
  // Why the device cannot be trusted in this cycle (its peer silent, late or
  // wrong beyond its bound, or its worker ended), or null while it can. Set
  // by the device's step; the robot interface raises it as a hardware fault.
  const char* fault() const { return m_fault; }
  // True once per change of the fault (the robot interface reports it then).
  bool takeFaultChange() {
    if (m_fault == m_faultTaken) return false;
    m_faultTaken = m_fault;
    return true;
  }

protected:
  const char* m_fault = nullptr;        // a static text
  const char* m_faultTaken = nullptr;   // the fault last reported
  const QzvDeviceParams* m_deviceParams = nullptr;
  RobotInternalDeviceInterface* m_bridge = nullptr;
  bool m_simulated = false;
  SensorData m_sensorData;
};

// An IO provider.
class GPIOBase {
public:
  virtual ~GPIOBase() = default;
  // Stores the arguments; every pointer must be given.
  virtual QzvSt init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
                     ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState);
  virtual QzvSt step(const ParamSet& cmd, const QzvSensorData& sensor, const SystemState& state,
                     const QzvObvStateData& obv, ParamSet* gpioStates) = 0;
  // Copies the entry's configuration parameter of that name into value.
  QzvSt getConfigParams(const std::string& paramName, void* value) const;
  const std::string& typeName() const { return m_typeName; }
  bool connected() const { return m_connected; }
  const std::string& versionText() const { return m_version; }

protected:
  const QzvGPIOParams* m_gpioParams = nullptr;
  const DigitalImage* m_inputs = nullptr;
  DigitalImage* m_outputs = nullptr;
  ProfinetSlaveStateData* m_pnState = nullptr;
  ProfinetSlaveCmdData* m_pnCmd = nullptr;
  bool m_simulated = false;
  std::string m_typeName;
  std::atomic<bool> m_connected{false};  // may be set by a provider's worker
  std::string m_version;
};

// A hand-held motion bar (enabling device and mode selector).
class QzvMotionBarBase {
public:
  virtual ~QzvMotionBarBase() = default;
  virtual QzvSt initGPIO(DigitalImage* inputs, DigitalImage* outputs) = 0;
  virtual QzvSt start() = 0;
  virtual QzvSt step(const QzvSensorData& sensor, const SystemState& state, QzvMotionBarData* data) = 0;
};

// An external control interface (IO, PROFINET or Ethernet). The concrete
// interfaces register themselves with InterfaceFactory. `init` runs once at
// start-up; `step` runs every control cycle: it reads the out record and fills
// the in record.
class QzvExternalInterfaceBase {
public:
  virtual ~QzvExternalInterfaceBase() = default;
  virtual QzvSt init(const QzvExternalInterfaceParams& cfg, bool simulated, DigitalImage* inputs,
                     DigitalImage* outputs, std::uint32_t jointCount, const std::string& robotName,
                     ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState,
                     const std::vector<QzvDeviceParams>& tools) = 0;
  virtual QzvSt step(QzvExternalOut* out, QzvExternalIn* in) = 0;
  // The configuration the interface was initialised with (it outlives the
  // interface); null before `init`.
  const QzvExternalInterfaceParams* config() const { return m_config; }

protected:
  const QzvExternalInterfaceParams* m_config = nullptr;
};

// Factories by configured type name. Each reports a name it cannot create and
// returns null. The device library adds its types at program start
// (registerDeviceTypes); a name registered twice keeps the later creator.
class DeviceFactory {
public:
  using Creator = std::unique_ptr<QzvDeviceBase> (*)();
  std::unique_ptr<QzvDeviceBase> createDevice(const std::string& typeName) const;
  static void registerType(const std::string& typeName, Creator creator);
};
class GPIOFactory {
public:
  using Creator = std::unique_ptr<GPIOBase> (*)();
  std::unique_ptr<GPIOBase> create(const std::string& typeName) const;
  static void registerType(const std::string& typeName, Creator creator);
};
class MotionBarFactory {
public:
  using Creator = std::unique_ptr<QzvMotionBarBase> (*)(const QzvMotionBarParams&);
  // Type 0 (none) and unknown types give null without failing the caller;
  // `failed` is set when a configured motion bar cannot be created.
  std::unique_ptr<QzvMotionBarBase> createMotionBar(const QzvMotionBarParams& params, bool* failed) const;
  static void registerType(int type, Creator creator);
};
class InterfaceFactory {
public:
  using Creator = std::unique_ptr<QzvExternalInterfaceBase> (*)();
  std::unique_ptr<QzvExternalInterfaceBase> createInterface(const std::string& typeName) const;
  static void registerType(const std::string& typeName, Creator creator);
};

}  // namespace qzv

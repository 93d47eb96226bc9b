#pragma once
// The BK9100 bus coupler over Modbus TCP ("GPIO_MODBUS_BK9100"): command
// parameters "modbusOut<n>" drive coupler output n, coupler input n is
// published as the state parameter "modbusIn<n>" (n = 0 to 15). A worker
// ("GPIOModbusBK9100-IOControl") owns the connection and exchanges the input
// and the output register every 20 ms; the control cycle only reads and writes
// two 16-bit words.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceWorker.h"
#include "ModbusMaster.h"
#include "RobotDevices.h"

namespace qzv {

class GPIOModbusBK9100 : public GPIOBase {
public:
  static constexpr const char* k_modbusMasterType = "MODBUS_TCP";
  static constexpr const char* k_outputPrefix = "modbusOut";
  static constexpr const char* k_inputPrefix = "modbusIn";
  static constexpr int k_modbusBK9100OutputNumLimit = 16;
  static constexpr int k_modbusBK9100InputNumLimit = 16;
  static constexpr int k_defaultPort = 502;
  static constexpr std::uint8_t k_unit = 255;
  static constexpr std::uint16_t k_inputRegister = 0x0000;
  static constexpr std::uint16_t k_outputRegister = 0x0800;
  static constexpr std::uint16_t k_settingRegister = 0x1120;
  static constexpr int k_connectTimeoutMs = 6000;

  // The coupler listens on port 502; another port serves a coupler behind a
  // forwarder (and the tests).
  explicit GPIOModbusBK9100(int port = k_defaultPort) : m_port(port) { m_typeName = "GPIO_MODBUS_BK9100"; }
  // Stops and joins the worker; the master goes with it.
  ~GPIOModbusBK9100() override;

  QzvSt init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) override;
  QzvSt step(const ParamSet& cmd, const QzvSensorData& sensor, const SystemState& state, const QzvObvStateData& obv,
             ParamSet* gpioStates) override;

  const std::vector<int>& outputChannels() const { return m_outChannels; }
  const std::vector<int>& inputChannels() const { return m_inChannels; }
  std::uint16_t outputWord() const { return m_outputWord.load(); }
  std::uint16_t inputWord() const { return m_inputWord.load(); }
  // Set once the worker has set up the connection.
  bool running() const { return m_running.load(); }
  // True once the worker has ended (set-up failed or stopped).
  bool workerEnded() const { return m_workerEnded.load(); }

private:
  QzvSt initDevice();
  void threadIOControl();

  int m_port;
  std::string m_ipAddress;
  std::unique_ptr<ModbusMasterBase> m_master;  // the worker's only
  std::atomic<std::uint16_t> m_outputWord{0};
  std::atomic<std::uint16_t> m_inputWord{0};
  std::vector<int> m_outChannels;
  std::vector<int> m_inChannels;
  std::vector<std::string> m_outputNames;
  std::vector<std::string> m_inputNames;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_workerEnded{false};
  DeviceWorker m_worker;
};

}  // namespace qzv

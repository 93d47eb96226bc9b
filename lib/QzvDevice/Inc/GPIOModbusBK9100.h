#pragma once
// The BK9100 bus coupler over Modbus TCP ("GPIO_MODBUS_BK9100"): command
// parameters "modbusOut<n>" drive coupler output n, coupler input n is
// published as the state parameter "modbusIn<n>" (n = 0 to 15). A worker
// ("GPIOModbusBK9100-IOControl") owns the connection and exchanges the input
// and the output register every 20 ms; the control cycle only reads and writes
// two 16-bit words.
//
// Every reply is waited for at most k_replyTimeoutMs. The worker publishes one
// link record per exchange (QzvDeviceLink.h). A coupler that misses
// "linkMissedReplies" replies in a row (default 3), or whose last input image
// is older than "linkStaleMs" (default 200 ms: one exchange with a missed
// reply takes up to about 220 ms), is lost: reported once, its inputs read as
// off (their safe value) and it is a fault of this provider (raised by the
// robot interface) until it answers again. A coupler that has not answered
// once since start-up is given "linkStartupMs" (default 5000 ms: a coupler
// powered up with the controller is on the bus by then) to come up; still
// silent after it, it is lost like one that stopped. After k_reconnectAfterMisses
// misses in a row, or a failed connection, the worker sets the connection up
// again with a growing pause (200 ms doubling up to 2 s). Repeated warnings
// are rate-limited.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceWorker.h"
#include "ModbusMaster.h"
#include "QzvDeviceLink.h"
#include "RepeatLimiter.h"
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
  static constexpr int k_replyTimeoutMs = 100;  // also bounds each connection attempt
  static constexpr int k_firstRetryMs = 200;
  static constexpr int k_maxRetryMs = 2000;
  static constexpr int k_reconnectAfterMisses = 25;
  static constexpr LinkLimits k_defaultLinkLimits{3, 200, 5000};

  // The coupler listens on port 502; another port serves a coupler behind a
  // forwarder (and the tests). The reply time-out is k_replyTimeoutMs; a longer
  // one serves a peer that answers slower than a coupler on the bus (a test peer
  // on a loaded machine). A time-out below 1 ms is taken as 1 ms.
  explicit GPIOModbusBK9100(int port = k_defaultPort, int replyTimeoutMs = k_replyTimeoutMs)
      : m_port(port), m_replyTimeoutMs(replyTimeoutMs < 1 ? 1 : replyTimeoutMs) {
    m_typeName = "GPIO_MODBUS_BK9100";
  }
  // Stops and joins the worker; the master goes with it.
  ~GPIOModbusBK9100() override;

  QzvSt init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) override;
  QzvSt step(const ParamSet& cmd, const QzvSensorData& sensor, const SystemState& state, const QzvObvStateData& obv,
             ParamSet* gpioStates) override;

  const std::vector<int>& outputChannels() const { return m_outChannels; }
  const std::vector<int>& inputChannels() const { return m_inChannels; }
  std::uint16_t outputWord() const { return m_outputWord.load(); }
  // The last input image read from the coupler.
  std::uint16_t inputWord() const { return m_link.load().state; }
  const LinkLimits& linkLimits() const { return m_limits; }
  // The time-out of every reply (and of each connection attempt), milliseconds.
  int replyTimeoutMs() const { return m_replyTimeoutMs; }
  // Set while the worker has a connection set up.
  bool running() const { return m_running.load(); }
  // True while the coupler counts as lost (as the last step saw it).
  bool couplerLost() const { return m_lost; }
  // Connections set up so far.
  int connections() const { return m_connections.load(); }
  // True once the worker has ended (set-up failed or stopped).
  bool workerEnded() const { return m_workerEnded.load(); }

private:
  QzvSt initDevice();
  void exchangeWhileConnected(LinkWriter<std::uint16_t>& link);
  void threadIOControl();

  int m_port;
  int m_replyTimeoutMs;
  LinkLimits m_limits = k_defaultLinkLimits;
  std::string m_ipAddress;
  bool m_haveAddress = false;
  std::unique_ptr<ModbusMasterBase> m_master;  // the worker's only
  std::atomic<std::uint16_t> m_outputWord{0};
  // The worker's one record for the cycle: the last input image and the link's health.
  LinkRecord<LinkReport<std::uint16_t>> m_link;
  LinkReport<std::uint16_t> m_cycleReport;  // control cycle only: the last record taken
  bool m_lost = false;      // control cycle only
  bool m_everGood = false;  // control cycle only
  std::int64_t m_startNs = 0;  // when the worker started (the start-up bound counts from it)
  std::atomic<int> m_connections{0};
  RepeatLimiter m_connectWarn{std::chrono::seconds(10)}, m_readWarn, m_writeWarn;  // the worker's
  std::vector<int> m_outChannels;
  std::vector<int> m_inChannels;
  std::vector<std::string> m_outputNames;
  std::vector<std::string> m_inputNames;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_workerEnded{false};
  DeviceWorker m_worker;
};

}  // namespace qzv

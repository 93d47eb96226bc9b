#pragma once
// The robot as a PROFINET IO device towards a PLC ("GPIO_PROFINET_SLAVE").
// Every cycle the provider publishes the PLC's command image as the state
// parameters pfBitIn/pfIntIn/pfFloatIn and fills the state image from the
// robot's data and the command parameters pfBitOut/pfIntOut/pfFloatOut. A worker
// ("ProfinetSlave-ExchangeData", 10 ms) exchanges the images with the card
// through ProfinetSlaveDev; the cycle and the worker hand the images over as
// whole copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "DeviceWorker.h"
#include "ProfinetCard.h"
#include "RobotDevices.h"

namespace qzv {

// The fixed waits of the card's start-up, in milliseconds.
struct ProfinetInitWaits {
  int afterDriverInit = 1000;
  int afterDriverOpen = 1000;
  int afterChannelOpen = 5000;
  int settle = 500;
};

// Wire images (big-endian) of the two records.
void encodeProfinetState(const ProfinetSlaveStateData& state, std::uint8_t* wire /* 308 bytes */);
void decodeProfinetCmd(const std::uint8_t* wire /* 76 bytes */, ProfinetSlaveCmdData* cmd);

// The card seen through its toolkit: start-up, one exchange of both images,
// release. Used by one thread.
class ProfinetSlaveDev {
public:
  static constexpr std::uint32_t k_cmdSize = 76;
  static constexpr std::uint32_t k_stateSize = 308;
  static constexpr std::uint32_t k_ioTimeoutMs = 10;
  // Waits the given milliseconds; false when the wait was cut short (stop).
  using Sleeper = std::function<bool(int)>;

  ProfinetSlaveDev(std::unique_ptr<ProfinetCardApi> card, ProfinetInitWaits waits, Sleeper sleeper);
  QzvSt init(const std::string& configDir);
  QzvSt exchangeData(const ProfinetSlaveStateData& state, ProfinetSlaveCmdData* cmd);
  QzvSt uninit();
  bool initialised() const { return m_initialized; }

private:
  std::unique_ptr<ProfinetCardApi> m_card;
  ProfinetInitWaits m_waits;
  Sleeper m_sleep;
  bool m_debug = false;
  bool m_initialized = false;
  ProfinetHandle m_driver = nullptr;
  ProfinetHandle m_channel = nullptr;
  std::array<std::uint8_t, k_stateSize> m_sendBuf{};
  std::array<std::uint8_t, k_cmdSize> m_recvBuf{};
};

class ProfinetSlave : public GPIOBase {
public:
  static constexpr const char* k_outputBitPrefix = "pfBitOut";
  static constexpr const char* k_outputIntPrefix = "pfIntOut";
  static constexpr const char* k_outputFloatPrefix = "pfFloatOut";
  static constexpr const char* k_inputBitPrefix = "pfBitIn";
  static constexpr const char* k_inputIntPrefix = "pfIntIn";
  static constexpr const char* k_inputFloatPrefix = "pfFloatIn";
  static constexpr int k_bitNum = 32;
  static constexpr int k_intNum = 8;
  static constexpr int k_floatNum = 8;
  static constexpr int k_periodMs = 10;
  static constexpr std::uint8_t k_versionMajor = 1, k_versionMinor = 0, k_versionPatch = 1;

  // Without a card maker the device runs without a card (its start-up fails).
  explicit ProfinetSlave(ProfinetCardMaker card = nullptr, ProfinetInitWaits waits = ProfinetInitWaits{});
  // Stops and joins the worker, which releases the card.
  ~ProfinetSlave() override;

  QzvSt init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) override;
  QzvSt step(const ParamSet& cmd, const QzvSensorData& sensor, const SystemState& state, const QzvObvStateData& obv,
             ParamSet* gpioStates) override;

  // True once the worker has ended.
  bool workerEnded() const { return m_workerEnded.load(); }
  // Exchanges done with the card so far.
  int exchanges() const { return m_exchanges.load(); }

private:
  void threadExchangePfData();
  void fillState(const QzvSensorData& sensor, const SystemState& state, const QzvObvStateData& obv);

  ProfinetCardMaker m_cardMaker;
  ProfinetInitWaits m_waits;
  std::string m_configDir;
  std::array<std::string, k_bitNum> m_bitOutNames, m_bitInNames;
  std::array<std::string, k_intNum> m_intOutNames, m_intInNames;
  std::array<std::string, k_floatNum> m_floatOutNames, m_floatInNames;
  // The images as handed between the cycle and the worker, under m_imageLock.
  std::mutex m_imageLock;
  ProfinetSlaveCmdData m_cmdReceived{};
  ProfinetSlaveStateData m_stateToSend{};
  std::atomic<int> m_exchanges{0};
  std::atomic<bool> m_workerEnded{false};
  DeviceWorker m_worker;
};

}  // namespace qzv

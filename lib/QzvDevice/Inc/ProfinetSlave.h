#pragma once
// The robot as a PROFINET IO device towards a PLC ("GPIO_PROFINET_SLAVE").
// Every cycle the provider publishes the PLC's command image as the state
// parameters pfBitIn/pfIntIn/pfFloatIn and fills the state image from the
// robot's data and the command parameters pfBitOut/pfIntOut/pfFloatOut. A worker
// ("ProfinetSlave-ExchangeData", 10 ms) exchanges the images with the card
// through ProfinetSlaveDev; the cycle and the worker hand the images over as
// whole copies.
//
// The worker publishes one link record per exchange (QzvDeviceLink.h) and the
// cycle one state record; neither side locks or waits. A PLC whose image could
// not be read in "linkMissedReplies" exchanges in a row (default 3), or whose
// last image read is older than "linkStaleMs" (default 100 ms, which also
// covers a worker that is stuck or has ended), is lost: it is reported once,
// and until an image is read again the cycle works on the idle image (all zero:
// no requests, no outputs) in place of its last one and the loss is a fault of
// this provider (raised by the robot interface). A PLC that has not been heard
// once since start-up is given "linkStartupMs" (default 15000 ms: the card's
// own start-up waits take 7.5 s, then the PLC sets up its connection) to come
// up; not heard after it, it is lost like one that stopped. A float from the
// PLC that is not finite is taken as 0 and reported (rate-limited).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeviceWorker.h"
#include "ProfinetCard.h"
#include "QzvDeviceLink.h"
#include "RepeatLimiter.h"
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
  // `fresh` (when given) tells whether the command image was read in this
  // exchange; after a failed read the record repeats the last image read.
  QzvSt exchangeData(const ProfinetSlaveStateData& state, ProfinetSlaveCmdData* cmd, bool* fresh = nullptr);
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
  RepeatLimiter m_readWarn, m_writeWarn;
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
  static constexpr LinkLimits k_defaultLinkLimits{3, 100, 15000};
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
  // True while the PLC counts as lost (as the last step saw it).
  bool plcLost() const { return m_plcLost; }

private:
  void threadExchangePfData();
  void fillState(const QzvSensorData& sensor, const SystemState& state, const QzvObvStateData& obv);

  ProfinetCardMaker m_cardMaker;
  ProfinetInitWaits m_waits;
  LinkLimits m_limits = k_defaultLinkLimits;
  std::string m_configDir;
  std::array<std::string, k_bitNum> m_bitOutNames, m_bitInNames;
  std::array<std::string, k_intNum> m_intOutNames, m_intInNames;
  std::array<std::string, k_floatNum> m_floatOutNames, m_floatInNames;
  // The images as handed between the cycle and the worker: one record each way.
  LinkRecord<LinkReport<ProfinetSlaveCmdData>> m_cmdLink;  // written by the worker
  LinkRecord<ProfinetSlaveStateData> m_stateLink;          // written by the control cycle
  LinkReport<ProfinetSlaveCmdData> m_cycleReport;           // control cycle only: the last record taken
  bool m_plcLost = false;
  bool m_lossReported = false;  // the loss was reported: its end is reported too
  std::int64_t m_startNs = 0;    // when the worker started (the start-up bound counts from it)
  RepeatLimiter m_nonFiniteWarn;
  std::atomic<int> m_exchanges{0};
  std::atomic<bool> m_workerEnded{false};
  DeviceWorker m_worker;
};

}  // namespace qzv

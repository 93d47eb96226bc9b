#pragma once
// The external-control interface of the Ethernet development kit ("Ethernet"),
// in the form it has while no client is connected: no channel is active, so
// the in record's control mode stays Idle and its stream sequence 0, and
// nothing is published. The system-status flags that a client would receive
// are kept here (setExtSystemStatus), so the cycle's flag byte is seen where a
// client will read it.
#include <array>
#include <cstdint>
#include <string>

#include "RobotDevices.h"

namespace qzv {

class InterfaceEthernet : public QzvExternalInterfaceBase {
public:
  // The system-status flags reported to a client; the out record's flag byte
  // (statusFlag, cleared by the cycle every cycle) is entry 20.
  static constexpr std::size_t k_statusFlagNum = 21;
  static constexpr std::size_t k_extStatusFlagEntry = 20;

  QzvSt init(const QzvExternalInterfaceParams& cfg, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             std::uint32_t jointCount, const std::string& robotName, ProfinetSlaveCmdData* pnCmd,
             ProfinetSlaveStateData* pnState, const std::vector<QzvDeviceParams>& tools) override;
  QzvSt step(QzvExternalOut* out, QzvExternalIn* in) override;
  // Copies the out record's flag byte into entry 20 of the system-status flags.
  QzvSt setExtSystemStatus(const QzvExternalOut& out);

  const std::array<std::uint8_t, k_statusFlagNum>& systemStatusFlags() const { return m_statusFlags; }
  bool clientConnected() const { return false; }
  std::uint32_t jointCount() const { return m_jointCount; }

private:
  std::uint32_t m_jointCount = 0;
  std::array<std::uint8_t, k_statusFlagNum> m_statusFlags{};
};

}  // namespace qzv

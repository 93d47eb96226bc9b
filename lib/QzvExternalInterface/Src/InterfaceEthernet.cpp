/*
 * Keeps the in record in its no-client state and mirrors one flag for later reading. init must
 * succeed first, because step refuses to run while m_config is null. Each successful step then
 * overwrites the channel flags, control mode and sequence in the in record and hands the out
 * record to setExtSystemStatus, which systemStatusFlags() exposes.
 */
#include "InterfaceEthernet.h"

namespace qzv {

QzvSt InterfaceEthernet::init(const QzvExternalInterfaceParams& cfg, bool /*simulated*/, DigitalImage* /*inputs*/,
                              DigitalImage* /*outputs*/, std::uint32_t jointCount, const std::string& robotName,
                              ProfinetSlaveCmdData* /*pnCmd*/, ProfinetSlaveStateData* /*pnState*/,
                              const std::vector<QzvDeviceParams>& /*tools*/) {
  if (jointCount == 0) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  m_jointCount = jointCount;
  m_statusFlags.fill(0);
  // Stores the address, not a copy, so the parameters must outlive their use through m_config.
  m_config = &cfg;
  _QZV_INFO("[External Interface] Ethernet interface of [{:s}] ready, no client connected", robotName);
  return QZV_OK;
}

QzvSt InterfaceEthernet::step(QzvExternalOut* out, QzvExternalIn* in) {
  if (out == nullptr || in == nullptr) return _QZV_ERROR(QZV_FAULT, "missing external record");
  if (m_config == nullptr) return _QZV_ERROR(QZV_FAULT, "the Ethernet interface is not initialized");
  in->stateChannelActive = false;
  in->motionChannelActive = false;
  in->auxChannelActive = false;
  in->commandChannelActive = false;
  // Without a command channel no client commands anything.
  in->ctrlMode = zarnik::ControlMode::Idle;
  in->sequence = 0;
  return setExtSystemStatus(*out);
}

QzvSt InterfaceEthernet::setExtSystemStatus(const QzvExternalOut& out) {
  // Normalised to 0 or 1; the other 20 entries keep the zeros that init filled in.
  m_statusFlags[k_extStatusFlagEntry] = out.statusFlag ? 1 : 0;
  return QZV_OK;
}

}  // namespace qzv

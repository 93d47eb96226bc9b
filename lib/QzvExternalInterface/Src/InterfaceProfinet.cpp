/*
 * Exchanges the external records with the PROFINET command and state images. init resolves bit and
 * integer positions and keeps pointers to images owned by the caller, which must outlive the calls
 * to step. step first merges the status flags into the state image, then fills the in record from
 * the command image, and last applies the masked output values to the robot's outputs.
 */
#include "InterfaceProfinet.h"

namespace qzv {

QzvSt InterfaceProfinet::init(const QzvExternalInterfaceParams& cfg, bool /*simulated*/, DigitalImage* /*inputs*/,
                              DigitalImage* outputs, std::uint32_t /*jointCount*/, const std::string& /*robotName*/,
                              ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState,
                              const std::vector<QzvDeviceParams>& /*tools*/) {
  if (outputs == nullptr || pnCmd == nullptr || pnState == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  }
  m_config = nullptr;
  if (QzvSt st = readExtFlagPorts(cfg, k_bitNum, &m_out, &m_in); st != QZV_OK) return _QZV_ERROR(st);
  if (QzvSt st = readExtPort(cfg, "planIndexPort", k_intNum, &m_planIndexInt); st != QZV_OK) return _QZV_ERROR(st);
  if (QzvSt st = readExtPort(cfg, "speedRatioPort", k_intNum, &m_speedRatioInt); st != QZV_OK) return _QZV_ERROR(st);
  // The pointers are stored after the last read that can fail, so step refuses to run if the first
  // init did not succeed.
  m_outputs = outputs;
  m_cmd = pnCmd;
  m_state = pnState;
  m_config = &cfg;
  return QZV_OK;
}

QzvSt InterfaceProfinet::step(QzvExternalOut* out, QzvExternalIn* in) {
  if (out == nullptr || in == nullptr) return _QZV_ERROR(QZV_FAULT, "missing external record");
  if (m_cmd == nullptr || m_state == nullptr || m_outputs == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the PROFINET interface is not initialized");
  }
  const ProfinetSlaveCmdData& cmd = *m_cmd;
  const std::array<bool, 6> flags = extOutFlags(*out);
  // Starts from the current word so that status bits without a configured flag survive the update.
  std::uint32_t status = m_state->statusBits;
  for (std::size_t i = 0; i < m_out.size(); ++i) {
    if (m_out[i] < 0) continue;
    // The port is below k_bitNum (32), which keeps the shift within the word; port 3 gives the
    // mask 0x8.
    const std::uint32_t bit = std::uint32_t{1} << m_out[i];
    status = flags[i] ? (status | bit) : (status & ~bit);
  }
  m_state->statusBits = status;
  auto input = [&](int bit) { return bit >= 0 && ((cmd.cmdBits >> bit) & 1u) != 0; };
  setExtInRequests(m_in, input, in);
  // The index is -1 or 0 to 7 after init. If it is unused, the field keeps the value the caller
  // passed in, and the same holds for speedRatio.
  if (m_planIndexInt >= 0) in->planIndex = cmd.cmdInts[m_planIndexInt];
  if (m_speedRatioInt >= 0) in->speedRatio = cmd.cmdInts[m_speedRatioInt];
  in->planName.clear();
  // Outputs selected by the mask take the PLC's values; the others keep theirs.
  DigitalImage& outputs = *m_outputs;
  for (int i = 0; i < k_outputNum; ++i) {
    // With mask 0x0005 and values 0x0004, output 0 becomes 0, output 2 becomes 1 and the other
    // fourteen are not touched.
    if (((cmd.digitalOutMask >> i) & 1u) != 0) {
      outputs[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((cmd.digitalOutValues >> i) & 1u);
    }
  }
  return QZV_OK;
}

}  // namespace qzv

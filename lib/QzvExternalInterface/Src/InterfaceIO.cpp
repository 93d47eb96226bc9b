/*
 * Maps the robot's digital words to and from the external records. init resolves port names to
 * word numbers through the InterfacePorts readers and keeps pointers to the caller's two images,
 * which must stay valid while step runs. step then writes the status flags, reads the requests and
 * finally rebuilds and echoes the plan index.
 */
#include "InterfaceIO.h"

namespace qzv {

QzvSt InterfaceIO::init(const QzvExternalInterfaceParams& cfg, bool /*simulated*/, DigitalImage* inputs,
                        DigitalImage* outputs, std::uint32_t /*jointCount*/, const std::string& /*robotName*/,
                        ProfinetSlaveCmdData* /*pnCmd*/, ProfinetSlaveStateData* /*pnState*/,
                        const std::vector<QzvDeviceParams>& /*tools*/) {
  if (inputs == nullptr || outputs == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  m_config = nullptr;
  if (QzvSt st = readExtFlagPorts(cfg, k_portNum, &m_out, &m_in); st != QZV_OK) return _QZV_ERROR(st);
  if (QzvSt st = readExtPortBits(cfg, "planIndexPort", k_portNum, &m_planIndexIn); st != QZV_OK) return _QZV_ERROR(st);
  if (QzvSt st = readExtPortBits(cfg, "statePlanIndexPort", k_portNum, &m_planIndexOut); st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  // Set only after all ports were read, so a first init that fails leaves both null and step
  // reports a fault.
  m_inputs = inputs;
  m_outputs = outputs;
  m_config = &cfg;
  return QZV_OK;
}

QzvSt InterfaceIO::step(QzvExternalOut* out, QzvExternalIn* in) {
  if (out == nullptr || in == nullptr) return _QZV_ERROR(QZV_FAULT, "missing external record");
  if (m_inputs == nullptr || m_outputs == nullptr) return _QZV_ERROR(QZV_FAULT, "the IO interface is not initialized");
  DigitalImage& outputs = *m_outputs;
  const DigitalImage& inputs = *m_inputs;
  const std::array<bool, 6> flags = extOutFlags(*out);
  for (std::size_t i = 0; i < m_out.size(); ++i) {
    if (m_out[i] >= 0) outputs[static_cast<std::size_t>(m_out[i])] = flags[i] ? 1 : 0;
  }
  // An unused port (-1) reads as off, so its request is written as false each cycle rather than
  // left at an old value.
  auto input = [&](int port) { return port >= 0 && inputs[static_cast<std::size_t>(port)] != 0; };
  setExtInRequests(m_in, input, in);
  // Without plan-index ports, planIndex keeps the caller's value and the echo outputs are not
  // written.
  if (m_planIndexIn.count > 0) {
    std::int32_t index = 0;
    for (int i = 0; i < m_planIndexIn.count; ++i) {
      // With the inputs of entries 0 and 2 on, index is 1 | 4 = 5. An unused entry leaves its bit
      // 0.
      if (input(m_planIndexIn.ports[static_cast<std::size_t>(i)])) index |= std::int32_t{1} << i;
    }
    in->planIndex = index;
    for (int i = 0; i < m_planIndexOut.count; ++i) {
      const int port = m_planIndexOut.ports[static_cast<std::size_t>(i)];
      if (port >= 0) outputs[static_cast<std::size_t>(port)] = (index >> i) & 1;
    }
  }
  in->planName.clear();
  return QZV_OK;
}

}  // namespace qzv

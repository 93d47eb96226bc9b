/*
 * Maps an external controller's start, stop and status signals onto digital channels. init looks
 * up a channel for each name in k_outPorts and k_inPorts and keeps the two image pointers, which
 * must stay valid as long as step is called. Each step writes the status flags to the output image
 * and then fills the command structure from the input image.
 */
#include "ExternalInterfaceIO.h"

#include "ParamConfig.h"
#include "ParamData.h"
#include "QzvExternalData.h"

namespace qzv {

namespace {
// The channel of the named INT parameter: -1 when absent or out of range.
QzvSt portOf(const QzvExternalInterfaceParams& cfg, const char* name, int* channel) {
  *channel = -1;
  // The first parameter with the name decides. A name that is absent leaves the signal unmapped,
  // and that is no error.
  for (const ParamConfig& p : cfg.configParams) {
    if (p.m_name != name) continue;
    if (!p.m_data || p.m_type != ParamType::INT) {
      return _QZV_ERROR(QZV_FAULT, "the port [{:s}] of the IO interface is no integer", name);
    }
    std::int32_t v = -1;
    const QzvSt st = p.m_data->getData(&v);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // A number outside the range also counts as unmapped: -1 or k_portNum leaves *channel at -1,
    // and init still succeeds.
    if (v >= 0 && v < InterfaceIO::k_portNum) *channel = v;
    return QZV_OK;
  }
  return QZV_OK;
}
}  // namespace

QzvSt InterfaceIO::init(const QzvExternalInterfaceParams& cfg, bool /*simulated*/, DigitalImage* inputs,
                        DigitalImage* outputs, std::uint32_t /*jointCount*/, const std::string& /*robotName*/,
                        ProfinetSlaveCmdData* /*pnCmd*/, ProfinetSlaveStateData* /*pnState*/,
                        const std::vector<QzvDeviceParams>& /*tools*/) {
  if (inputs == nullptr || outputs == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  m_inputs = inputs;
  m_outputs = outputs;
  for (std::size_t i = 0; i < k_outPorts.size(); ++i) {
    if (QzvSt st = portOf(cfg, k_outPorts[i], &m_out[i]); st != QZV_OK) return st;
  }
  for (std::size_t i = 0; i < k_inPorts.size(); ++i) {
    if (QzvSt st = portOf(cfg, k_inPorts[i], &m_in[i]); st != QZV_OK) return st;
  }
  return QZV_OK;
}

QzvSt InterfaceIO::step(QzvExternalOut* out, QzvExternalIn* in) {
  if (out == nullptr || in == nullptr || m_inputs == nullptr || m_outputs == nullptr) return QZV_FAULT;
  // The order must match k_outPorts, because the index links flag and channel.
  const bool flags[6] = {out->emergencyStop,  out->faultState,     out->externalActive,
                         out->programRequest, out->programRunning, out->motorOn};
  for (std::size_t i = 0; i < m_out.size(); ++i) {
    if (m_out[i] >= 0) (*m_outputs)[static_cast<std::size_t>(m_out[i])] = flags[i] ? 1 : 0;
  }
  // An unmapped input reads as false. The indices passed below follow the order of k_inPorts.
  auto input = [&](std::size_t i) { return m_in[i] >= 0 && (*m_inputs)[static_cast<std::size_t>(m_in[i])] != 0; };
  in->startProgram = input(0);
  in->stopProgram = input(1);
  in->cmdMotorOn = input(2);
  in->enableMove = input(3);
  // Kept in a member, unlike the other inputs, which go into *in.
  m_clearFault = input(4);
  in->programValid = input(5);
  in->planName.clear();
  return QZV_OK;
}

}  // namespace qzv

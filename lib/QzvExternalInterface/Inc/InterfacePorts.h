#pragma once
// Port assignments of the IO and fieldbus external interfaces, read once from
// the interface file's parameters ("external_par_config"). A port is the number
// of a digital channel (IO: one of the 16 input or output words; fieldbus: one
// of the 32 command or status bits, or one of the 8 integers). A port that is
// not configured, or whose number lies outside the interface's range, is not
// used; a port parameter of the wrong type is refused at start-up.
#include <array>
#include <cstdint>

#include "QzvExternalData.h"
#include "QzvExternalInterfaceParams.h"
#include "QzvStatus.h"

namespace qzv {

// Output ports, in the order of their flags in the out record.
inline constexpr std::array<const char*, 6> k_extOutPorts = {"emergencyStopPort",  "faultStatePort",
                                                            "externalActivePort", "programRequestPort",
                                                            "programRunningPort", "stateMotorOnPort"};
// Input ports, in the order of their requests in the in record.
inline constexpr std::array<const char*, 6> k_extInPorts = {"startProgramPort", "stopProgramPort", "cmdMotorOnPort",
                                                           "enableMovePort",   "clearFaultPort",  "programValidPort"};

// A list of ports whose bits form a number: bit i is port i of the list.
struct ExtPortBits {
  static constexpr int k_max = 16;
  std::array<int, k_max> ports{};
  int count = 0;
};

// The ports of k_extOutPorts and k_extInPorts into *out and *in, in their order,
// each read as readExtPort reads it.
QzvSt readExtFlagPorts(const QzvExternalInterfaceParams& cfg, int limit, std::array<int, 6>* out,
                       std::array<int, 6>* in);

// The status flags of the out record, in the order of k_extOutPorts.
inline std::array<bool, 6> extOutFlags(const QzvExternalOut& out) {
  return {out.emergencyStop, out.faultState, out.externalActive, out.programRequest, out.programRunning, out.motorOn};
}

// The requests of the in record, in the order of k_extInPorts: request i is input(ports[i]).
template <typename Input>
void setExtInRequests(const std::array<int, 6>& ports, Input&& input, QzvExternalIn* in) {
  in->startProgram = input(ports[0]);
  in->stopProgram = input(ports[1]);
  in->cmdMotorOn = input(ports[2]);
  in->enableMove = input(ports[3]);
  in->clearFault = input(ports[4]);
  in->programValid = input(ports[5]);
}

// The port of the INT parameter `name` into *port: -1 when it is absent or out
// of [0, limit). QZV_FAULT when the parameter is there but holds no integer.
QzvSt readExtPort(const QzvExternalInterfaceParams& cfg, const char* name, int limit, int* port);
// The ports of the parameter `name` (ARRAY_INT, or INT for a single bit) into
// *bits, in order, each in [0, limit) or -1 (unused). Absent: no ports. More
// than ExtPortBits::k_max entries or the wrong type: QZV_FAULT.
QzvSt readExtPortBits(const QzvExternalInterfaceParams& cfg, const char* name, int limit, ExtPortBits* bits);

}  // namespace qzv

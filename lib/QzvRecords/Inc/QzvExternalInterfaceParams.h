#pragma once
// Settings of the external-control interface held in the robot configuration
// record ("external_interface" element and the interface file).
//
// The parameter list holds ParamConfig records of the parameter model; code
// that copies or destroys these settings includes "ParamConfig.h" (QzvParams)
// as well.
#include <cstdint>
#include <vector>

namespace qzv {

class ParamConfig;

struct QzvExternalInterfaceParams {
    std::vector<ParamConfig> configParams;  // one per "external_par_config", in document order
    int32_t interfaceType = -1;             // ExternalInterfaceType: 0 IO, 1 Profinet, 2 Ethernet; -1 none
    bool enabled = false;                   // the interface is to be created
};

}  // namespace qzv

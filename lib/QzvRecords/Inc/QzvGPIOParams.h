#pragma once
// One configured general-purpose IO provider, as read from its GPIO file.
//
// The parameter lists hold ParamConfig records of the parameter model; code
// that copies or destroys a QzvGPIOParams includes "ParamConfig.h" (QzvParams)
// as well. The declaration alone keeps this header free of the parameter model.
#include <string>
#include <vector>

namespace qzv {

class ParamConfig;

struct QzvGPIOParams {
    std::string fileName;                    // the GPIO file's name, without directory
    std::string name;                        // "gpio_name"
    std::string type;                        // "gpio_type", e.g. "GPIO_SYSTEM"
    std::vector<ParamConfig> cmdParams;      // one per "gpio_par_command"
    std::vector<ParamConfig> stateParams;    // one per "gpio_par_state"
    std::vector<ParamConfig> configParams;   // one per "gpio_par_config"
    bool enable = false;
};

}  // namespace qzv

#pragma once
// GPIO providers: the gpio elements of the main configuration file and the
// GPIO files they name.
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "QzvGPIOParams.h"
#include "QzvParserBase.h"

namespace qzv {

class QzvGPIOParser : public QzvParserBase {
public:
    QzvGPIOParser() = default;
    ~QzvGPIOParser() override = default;

    // Replaces the list by one record per enabled gpio element of the root.
    QzvSt parseGPIOData(const TiXmlHandle& root, const std::string& gpioDir, std::vector<QzvGPIOParams>* gpios) const;
    // One GPIO file, dir + fileName.
    QzvSt parseGPIOConfig(const std::string& dir, const std::string& fileName, QzvGPIOParams* gpio) const;
};

}  // namespace qzv

/*
 * Reads the gpio elements of the main configuration and, for each enabled one, the device file it
 * names. parseGPIOData walks the elements and lets parseGPIOConfig fill one record: name, type and
 * the lists of config, command and state parameters. The first error ends the reading, and the
 * output list then holds the devices completed before it.
 */
#include "QzvGPIOParser.h"
#include "QzvXmlLoad.h"

namespace qzv {

QzvSt QzvGPIOParser::parseGPIOData(const TiXmlHandle& root, const std::string& gpioDir,
                                   std::vector<QzvGPIOParams>* gpios) const {
    if (root.ToElement() == nullptr || gpios == nullptr) return _QZV_ERROR(QZV_FAULT);
    // The loader may fill the same list again; clearing keeps devices of an earlier read from
    // piling up.
    gpios->clear();
    TiXmlElement* e = root.FirstChildElement("gpio").ToElement();
    // At least one gpio element must exist, but all may be disabled: the list is then empty and
    // the status QZV_OK.
    if (e == nullptr) return _QZV_ERROR(QZV_FAULT, "did not find the configuration of gpio.");
    for (; e != nullptr; e = e->NextSiblingElement("gpio")) {
        TiXmlHandle h(e);
        if (h.FirstChildElement("enable").ToElement() == nullptr) {
            return _QZV_ERROR(QZV_FAULT, "did not specify the enable flag of gpio");
        }
        bool enable = false;
        QzvSt st = parseValue(h, "enable", &enable);
        if (st != QZV_OK) return _QZV_ERROR(st);
        // A disabled device is skipped before its file name is read, so it needs no
        // gpio_config_file.
        if (!enable) continue;
        std::string fileName;
        st = parseValue(h, "gpio_config_file", &fileName);
        if (st != QZV_OK) return _QZV_ERROR(st);
        QzvGPIOParams gpio;
        st = parseGPIOConfig(gpioDir, fileName, &gpio);
        if (st != QZV_OK) return _QZV_ERROR(st);
        gpio.enable = true;
        gpios->push_back(std::move(gpio));
    }
    return QZV_OK;
}

QzvSt QzvGPIOParser::parseGPIOConfig(const std::string& dir, const std::string& fileName, QzvGPIOParams* gpio) const {
    if (gpio == nullptr) return _QZV_ERROR(QZV_FAULT, "gpio parameters has not been initialized");
    const std::string path = dir + fileName;
    TiXmlDocument doc(path);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "gpio file", path));
    gpio->fileName = fileName;
    TiXmlHandle root = TiXmlHandle(&doc).FirstChildElement("qzv");
    // parseString takes the whole text, so a name or type may hold blanks, while the file name
    // above was cut to its first word by parseValue. A file without a qzv element also fails here,
    // since the empty handle has no children.
    QzvSt st = parseString(root, "gpio_name", &gpio->name);
    if (st == QZV_OK) st = parseString(root, "gpio_type", &gpio->type);
    if (st != QZV_OK) return _QZV_ERROR(st);
    // Each of the three parameter lists may be empty. An entry is appended only once it has been
    // read completely.
    for (TiXmlElement* e = root.FirstChildElement("gpio_par_config").ToElement(); e != nullptr;
         e = e->NextSiblingElement("gpio_par_config")) {
        ParamConfig cfg;
        if (parseConfigParams(TiXmlHandle(e), &cfg) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "gpio [{:s}] failed to parse the device config parameters", gpio->name);
        }
        _QZV_INFO("[cfg] par_name: {}", cfg.m_name);
        _QZV_INFO("[cfg] par_desc: {}", cfg.m_desc);
        gpio->configParams.push_back(std::move(cfg));
    }
    for (TiXmlElement* e = root.FirstChildElement("gpio_par_command").ToElement(); e != nullptr;
         e = e->NextSiblingElement("gpio_par_command")) {
        ParamConfig cfg;
        if (parseCmdParams(TiXmlHandle(e), &cfg) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "gpio [{:s}] failed to parse the device command parameters", gpio->name);
        }
        gpio->cmdParams.push_back(std::move(cfg));
    }
    for (TiXmlElement* e = root.FirstChildElement("gpio_par_state").ToElement(); e != nullptr;
         e = e->NextSiblingElement("gpio_par_state")) {
        ParamConfig cfg;
        if (parseStateParams(TiXmlHandle(e), &cfg) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "gpio [{:s}] failed to parse the device state parameters", gpio->name);
        }
        gpio->stateParams.push_back(std::move(cfg));
    }
    return QZV_OK;
}

}  // namespace qzv

#pragma once
// Direction and offset of every joint between the MDH model and the arm's
// joint convention, from the robot model file (the first link element is the
// base; each following one is a joint with joint_direction and joint_offset
// in degrees).
#include <string>
#include <vector>

#include <tinyxml.h>

#include "QzvParserBaseV2.h"
#include "QzvSystemRobotCfg.h"

namespace qzv {

class ZarnikBotParser : public QzvParserBaseV2 {
public:
    ZarnikBotParser() = default;
    ~ZarnikBotParser() override = default;

    QzvSt loadFrom(const std::string& path);
    QzvSt parseJntPosMDHConvertInfo();
    QzvSt getJntPosMDHConvertInfo(std::vector<JntPosMDHConvertInfo>* info) const;

private:
    std::string m_filePath;
    TiXmlDocument m_doc;
    bool m_loaded = false;
    std::vector<JntPosMDHConvertInfo> m_jntPosMDHConvertInfo;
};

}  // namespace qzv

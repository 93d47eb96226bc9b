/*
 * Reads a joint direction and offset for each link after the first from a robot XML file and hands
 * them out as a list. loadFrom must succeed before getJntPosMDHConvertInfo gives anything.
 */
#include "ZarnikBotParser.h"
#include "QzvXmlLoad.h"

#include "QzvParserBase.h"

namespace qzv {

QzvSt ZarnikBotParser::loadFrom(const std::string& path) {
    m_filePath = path;
    // Stays false until the whole file is parsed, so after a failed reload the getter refuses
    // instead of returning a partial list.
    m_loaded = false;
    m_doc = TiXmlDocument(path);
    if (!parser::_LoadXmlChecked(&m_doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(m_doc, "file", path));
    const QzvSt st = parseJntPosMDHConvertInfo();
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_loaded = true;
    return QZV_OK;
}

QzvSt ZarnikBotParser::parseJntPosMDHConvertInfo() {
    m_jntPosMDHConvertInfo.clear();
    TiXmlElement* base = TiXmlHandle(&m_doc).FirstChildElement("qzv").FirstChildElement("link").ToElement();
    // A file without a link is accepted and leaves the list empty.
    if (base == nullptr) return QZV_OK;
    // The first link only marks the start and its values are not read: eight link elements give
    // seven entries.
    for (TiXmlElement* link = base->NextSiblingElement("link"); link != nullptr;
         link = link->NextSiblingElement("link")) {
        int direction = 0;
        float offsetDeg = 0.0f;
        QzvSt st = parseValue(TiXmlHandle(link), 0, "joint_direction", &direction);
        if (st == QZV_OK) st = parseValue(TiXmlHandle(link), 0, "joint_offset", &offsetDeg);
        if (st != QZV_OK) return _QZV_ERROR(st);
        JntPosMDHConvertInfo info;
        info.direction = direction;
        // Degrees to radians, multiplied in double and narrowed once: 90 gives 1.5707964.
        info.offset = static_cast<float>(offsetDeg * 0.017453292519943295);
        m_jntPosMDHConvertInfo.push_back(info);
    }
    return QZV_OK;
}

QzvSt ZarnikBotParser::getJntPosMDHConvertInfo(std::vector<JntPosMDHConvertInfo>* info) const {
    if (!m_loaded) return _QZV_ERROR(QZV_FAULT, "Have not loaded file {}", m_filePath);
    if (info == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    *info = m_jntPosMDHConvertInfo;
    return QZV_OK;
}

}  // namespace qzv

/*
 * Reads and writes the map from plan index to plan name, kept as "plan" elements under the root of
 * an XML file. Both directions hold an index to k_minPlanIndex through k_maxPlanIndex and refuse
 * an empty name. Saving edits the file already on disk, so that file must exist and parse before a
 * map can be stored.
 */
#include "QzvPlanIndexParser.h"
#include "QzvXmlLoad.h"

namespace qzv {

QzvSt QzvPlanIndexParser::parsePlanIndexMap(const std::string& path,
                                            std::map<std::int32_t, std::string>* planIndexMap) const {
    if (planIndexMap == nullptr) return QZV_FAULT;
    // The map is emptied first and filled entry by entry, so after a fault it may hold the entries
    // read before the bad one and should not be used.
    planIndexMap->clear();
    TiXmlDocument doc(path);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "plan file", path));
    TiXmlElement* root = doc.RootElement();
    if (root == nullptr) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "plan file", path));
    for (TiXmlElement* e = root->FirstChildElement("plan"); e != nullptr; e = e->NextSiblingElement("plan")) {
        TiXmlHandle h(e);
        int index = 0;
        std::string name;
        QzvSt st = parseValue(h, "index", &index);
        if (st == QZV_OK) st = parseValue(h, "plan_name", &name);
        if (st != QZV_OK) return _QZV_ERROR(st);
        if (index < k_minPlanIndex || index > k_maxPlanIndex) {
            return _QZV_ERROR(QZV_FAULT, "The plan index {} is out of range!", index);
        }
        // The index is looked up first because emplace on a taken one would quietly keep the
        // earlier name.
        if (planIndexMap->count(index) != 0) return _QZV_ERROR(QZV_FAULT, "The plan index {} repeated!", index);
        if (name.empty()) return _QZV_ERROR(QZV_FAULT, "The plan index {} has no plan name!", index);
        planIndexMap->emplace(index, name);
    }
    return QZV_OK;
}

QzvSt QzvPlanIndexParser::savePlanIndexMap(const std::string& path,
                                           const std::map<std::int32_t, std::string>& planIndexMap) const {
    // The whole map is checked before the file is loaded, so one bad entry leaves the file as it
    // was.
    for (const auto& [index, name] : planIndexMap) {
        if (index < k_minPlanIndex || index > k_maxPlanIndex) {
            return _QZV_ERROR(QZV_FAULT, "The plan index {} is out of range!", index);
        }
        if (name.empty() || name.find_first_of(" \t\r\n\v\f") != std::string::npos) {
            return _QZV_ERROR(QZV_FAULT, "The plan name [{}] of index {} must be one word", name, index);
        }
    }
    TiXmlDocument doc(path);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "plan file", path));
    TiXmlElement* root = doc.RootElement();
    if (root == nullptr) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "plan file", path));
    while (TiXmlElement* e = root->FirstChildElement("plan")) root->RemoveChild(e);
    // The old plan elements are gone by now, while the root's other children stay. The map's order
    // writes the indices ascending, and LinkEndChild hands each new node to its parent, which
    // frees it.
    for (const auto& [index, name] : planIndexMap) {
        auto* plan = new TiXmlElement("plan");
        root->LinkEndChild(plan);
        auto* indexElement = new TiXmlElement("index");
        indexElement->LinkEndChild(new TiXmlText(std::to_string(index)));
        plan->LinkEndChild(indexElement);
        auto* nameElement = new TiXmlElement("plan_name");
        nameElement->LinkEndChild(new TiXmlText(name));
        plan->LinkEndChild(nameElement);
    }
    return saveMountedFile(doc, path) == QZV_OK ? QZV_OK : QZV_FAULT;
}

}  // namespace qzv

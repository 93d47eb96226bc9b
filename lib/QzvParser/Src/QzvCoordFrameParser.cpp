/*
 * Reads named coordinate frames from the qzv element of an XML file into a map, and writes a list
 * of frames back into such a file. The file keeps angles as rx, ry, rz while the frame takes and
 * gives them in ZYX order, so both directions reverse the three. Writing loads the existing file
 * first and swaps only its coordinate_frame elements, which keeps everything else under qzv.
 */
#include "QzvCoordFrameParser.h"
#include "QzvXmlLoad.h"

namespace qzv {

QzvSt QzvCoordFrameParser::parseCoordinateConfig(const std::string& path,
                                                 std::map<std::string, QzvCoordinate>* coordinates) const {
    if (coordinates == nullptr) return _QZV_ERROR(QZV_FAULT, "coordinates are nullptr");
    TiXmlDocument doc(path);
    if (!parser::_LoadXmlChecked(&doc)) {
        return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "coordinate frame file", path));
    }
    const QzvSt st = parseCoordinateFrames(TiXmlHandle(&doc).FirstChildElement("qzv"), coordinates);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

QzvSt QzvCoordFrameParser::parseCoordinateFrames(const TiXmlHandle& root,
                                                 std::map<std::string, QzvCoordinate>* coordinates) const {
    if (coordinates == nullptr) return _QZV_ERROR(QZV_FAULT, "coordinates are nullptr");
    TiXmlElement* e = root.FirstChildElement("coordinate_frame").ToElement();
    // A file without frames is reported but is not a failure: the caller gets QZV_OK and the map
    // stays as it was.
    if (e == nullptr) {
        _QZV_ERROR(QZV_FAULT, "did not define any coordinate frames");
        return QZV_OK;
    }
    for (; e != nullptr; e = e->NextSiblingElement("coordinate_frame")) {
        TiXmlHandle h(e);
        // A frame without its three elements has no reading: it is skipped.
        if (h.FirstChildElement("name").ToElement() == nullptr ||
            h.FirstChildElement("absolute_position").ToElement() == nullptr ||
            h.FirstChildElement("absolute_orientation").ToElement() == nullptr) {
            _QZV_ERROR(QZV_FAULT, "incomplete coordinate frame skipped: it needs name, absolute_position and "
                                  "absolute_orientation");
            continue;
        }
        std::string name;
        (void)parseValue(h, "name", &name);
        QzvCoordinate coord;
        // parseVec leaves slots alone when the text runs out, so these zeros are the defaults:
        // "0.5 1" gives the position (0.5, 1, 0).
        Eigen::Vector3d pos = Eigen::Vector3d::Zero();
        Eigen::Vector3d angles = Eigen::Vector3d::Zero();  // rx, ry, rz
        (void)parseVec(h, "absolute_position", pos);
        (void)parseVec(h, "absolute_orientation", angles);
        coord.frame.m_pos = pos;
        // The text "0.1 0.2 0.3" is rx, ry, rz and is passed on as 0.3, 0.2, 0.1.
        coord.frame.setUserEulerAngleZYX(angles[2], angles[1], angles[0]);
        coord.coordType = CoordinateType::WORLD;
        coord.coordRef = std::string(k_worldOrigin);
        // emplace keeps the first entry of a name, so a later duplicate, or a frame whose name the
        // caller's map already holds, changes nothing.
        coordinates->emplace(name, coord);
    }
    return QZV_OK;
}

QzvSt QzvCoordFrameParser::writeCoordinateConfig(
    const std::string& path, const std::vector<std::pair<std::string, QzvCoordinate>>& coordinates) const {
    TiXmlDocument doc(path);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "coordinates file", path));
    TiXmlElement* root = doc.FirstChildElement("qzv");
    if (root == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load qzv");
    while (TiXmlElement* e = root->FirstChildElement("coordinate_frame")) root->RemoveChild(e);
    for (const auto& [name, coord] : coordinates) {
        auto* frame = new TiXmlElement("coordinate_frame");
        // Linking at once hands the element to the tree, so an early return below frees it
        // together with doc.
        root->LinkEndChild(frame);
        const Eigen::Vector3d zyx = coord.frame.getUserEulerAngleZYX();
        QzvSt st = createParamSingleElement("name", name, frame);
        // Vectors are written with three decimals: 0.12345 is stored as 0.123.
        if (st == QZV_OK) st = createParamVecElement("absolute_position", Eigen::Vector3d(coord.frame.m_pos), frame);
        if (st == QZV_OK) st = createParamVecElement("absolute_orientation", Eigen::Vector3d(zyx[2], zyx[1], zyx[0]), frame);
        if (st != QZV_OK) return _QZV_ERROR(st);
    }
    // Up to here only the document in memory has changed, so an earlier failure leaves the file on
    // disk as it was.
    if (saveMountedFile(doc, path) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "save coordinate config xml file [{:s}] fail", path);
    }
    return QZV_OK;
}

}  // namespace qzv

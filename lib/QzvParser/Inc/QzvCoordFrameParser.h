#pragma once
// Coordinate frame files: named user or workpiece frames (position in metres,
// Z-Y-X Euler angles in degrees given as rx ry rz), all relative to the world.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QzvCoordinate.h"
#include "QzvParserBase.h"

namespace qzv {


class QzvCoordFrameParser : public QzvParserBase {
public:
    QzvCoordFrameParser() = default;
    ~QzvCoordFrameParser() override = default;

    // Adds the file's frames to the map; a name already in the map keeps its entry.
    QzvSt parseCoordinateConfig(const std::string& path, std::map<std::string, QzvCoordinate>* coordinates) const;
    QzvSt parseCoordinateFrames(const TiXmlHandle& root, std::map<std::string, QzvCoordinate>* coordinates) const;
    // Replaces every frame of the existing file by the list, in list order.
    QzvSt writeCoordinateConfig(const std::string& path,
                                const std::vector<std::pair<std::string, QzvCoordinate>>& coordinates) const;
};

}  // namespace qzv

#pragma once
// One graphic element of a link, tool, LED ring or scene object, as read from
// the configuration files.
#include <string>

#include <Eigen/Core>

#include "QzvFrame.h"

namespace qzv {

struct GraphicParams {
    std::string meshPath;             // mesh file (configuration prefix + name)
    std::string collisionModelPath;   // collision model file, empty when none
    QzvFrame frameInParent;           // pose of the element in its parent
    Eigen::Vector3d scaling = Eigen::Vector3d::Ones();
};

}  // namespace qzv

#pragma once
// One LED ring of the arm ("ring" element of the robot model file).
#include <string>

#include "GraphicParams.h"
#include "QzvFrame.h"

namespace qzv {

struct QzvLedRingParams {
    std::string ringName;
    std::string parentLinkName;   // the link that carries the ring
    QzvFrame poseInParent;        // pose of the ring in that link
    GraphicParams graphics;
};

}  // namespace qzv

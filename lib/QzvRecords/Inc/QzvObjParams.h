#pragma once
// One scene object as read from the scene file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GraphicParams.h"
#include "QzvFrame.h"

namespace qzv {

class ObjFeatureBase;  // features observed by simulated sensing
class ObjMotionBase;   // simulated motion of the object

class QzvObjParams {
public:
    QzvObjParams() = default;
    QzvObjParams(const QzvObjParams&) = default;
    QzvObjParams& operator=(const QzvObjParams&) = default;
    QzvObjParams(QzvObjParams&&) = default;
    QzvObjParams& operator=(QzvObjParams&&) = default;
    virtual ~QzvObjParams() = default;

    std::string name;
    QzvFrame poseWrd;          // pose in the world
    QzvFrame poseWrtParent;    // pose relative to the parent object
    bool enablePhysics = false;
    double mass = 0.0;
    double frameSize = 0.05;
    double frameRate = 30.0;
    std::string parentName;
    int32_t connectionType = 4;
    std::vector<GraphicParams> graphics;
    // Copies share the feature and motion objects with their source.
    std::vector<std::shared_ptr<ObjFeatureBase>> features;
    std::shared_ptr<ObjMotionBase> motion;
};

}  // namespace qzv

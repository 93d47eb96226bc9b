#pragma once
// Features of a scene object that simulated sensing observes: a tracked pose,
// a pose for position-based visual servoing, an image point, an image line.
// The type is the index into ObjFeatureTypeName.
#include <cstdint>

#include <Eigen/Core>

#include "QzvFrame.h"

namespace qzv {

class ObjFeatureBase {
public:
    explicit ObjFeatureBase(std::int32_t featureType = 0) : type(featureType) {}
    virtual ~ObjFeatureBase() = default;
    std::int32_t type = 0;
};

// What the pose features share: the target pose in the object's frame and its noise.
class ObjFeaturePose : public ObjFeatureBase {
public:
    explicit ObjFeaturePose(std::int32_t featureType) : ObjFeatureBase(featureType) {}
    QzvFrame targetPoseWrtObj;
    double posNoise = 0.0;
    double oriNoise = 0.0;  // rad
};

class ObjFeatureVisualTrack : public ObjFeaturePose {
public:
    ObjFeatureVisualTrack() : ObjFeaturePose(1) {}
};

class ObjFeaturePBVS : public ObjFeaturePose {
public:
    ObjFeaturePBVS() : ObjFeaturePose(2) {}
};

class ObjFeaturePoint : public ObjFeatureBase {
public:
    ObjFeaturePoint() : ObjFeatureBase(3) {}
    Eigen::Vector3d posWrtObj = Eigen::Vector3d::Zero();
    std::int32_t imgNoise = 0;
    Eigen::Vector2d simTargetImgPos = Eigen::Vector2d::Zero();
};

class ObjFeatureLine : public ObjFeatureBase {
public:
    ObjFeatureLine() : ObjFeatureBase(4) {}
    Eigen::Vector3d pos1WrtObj = Eigen::Vector3d::Zero();
    std::int32_t imgNoise1 = 0;
    Eigen::Vector3d pos2WrtObj = Eigen::Vector3d::Zero();
    std::int32_t imgNoise2 = 0;
    Eigen::Vector2d simTargetImgPos1 = Eigen::Vector2d::Zero();
    Eigen::Vector2d simTargetImgPos2 = Eigen::Vector2d::Zero();
};

}  // namespace qzv

#pragma once
// What the simulator view shows besides the robot: its graphic cameras and
// lights, the trajectory trail length and the scene objects.
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "QzvObjParams.h"

namespace qzv {

struct GraphicsCameraParams {
    Eigen::Vector3d pos = Eigen::Vector3d::Zero();
    Eigen::Vector3d target = Eigen::Vector3d::Zero();
    Eigen::Vector3d up = Eigen::Vector3d::Zero();
    Eigen::Vector2d clip = Eigen::Vector2d::Zero();   // near and far clipping distances
};

struct GraphicsLightParams {
    Eigen::Vector3d pos = Eigen::Vector3d::Zero();
    Eigen::Vector3d target = Eigen::Vector3d::Zero();
};

struct QzvGraphicsData {
    std::vector<GraphicsCameraParams> cameras;
    std::vector<GraphicsLightParams> lights;
    int32_t trajectorySize = 100;
    bool envCamFrame = false;
    std::vector<QzvObjParams> sceneObjects;
};

}  // namespace qzv

#pragma once
// One camera mounted on the robot or fixed in the world ("robot_camera").
#include <cstdint>

#include <Eigen/Core>

#include "CameraIntrParams.h"
#include "QzvFrame.h"
#include "QzvNameTables.h"

namespace qzv {

struct QzvRobotLinkParams;

struct QzvCamConfig {
    QzvFrame poseInLink;                             // in the parent link, or in the world
    Eigen::Vector3d cameraSize = Eigen::Vector3d::Zero();
    // The link that carries the camera, an entry of the robot data's links;
    // null for a camera fixed in the world.
    const QzvRobotLinkParams* parentLink = nullptr;
    int32_t cameraType = 0;                          // QzvCameraDataType
    bool enable = false;
    bool showFrame = false;
    QzvCameraId cameraId = QzvCameraId::UNKNOWN;
    CameraIntrParams intrParams;
    double pyramidSize = 1.0;
    bool solidFov = false;
};

}  // namespace qzv

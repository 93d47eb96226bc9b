#pragma once
// Manipulability measures of the arm at its current configuration.
#include <Eigen/Core>

namespace qzv {

struct QzvManipulability {
    Eigen::Vector3d transSingularValues = Eigen::Vector3d::Zero();
    Eigen::Vector3d rotSingularValues = Eigen::Vector3d::Zero();
    Eigen::Matrix3d transDirections = Eigen::Matrix3d::Identity();  // one direction per column
    Eigen::Matrix3d rotDirections = Eigen::Matrix3d::Identity();
    double transIndex = 0.0;             // sqrt(det(Jt Jt^T))
    double rotIndex = 0.0;               // sqrt(det(Jr Jr^T))
    Eigen::VectorXd transIndexGradient;  // d(transIndex)/dq, one per joint
    Eigen::VectorXd rotIndexGradient;    // d(rotIndex)/dq, one per joint
};

}  // namespace qzv

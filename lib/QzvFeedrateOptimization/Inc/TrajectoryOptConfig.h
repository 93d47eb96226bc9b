#pragma once
// Settings of the feed-rate (trajectory) optimiser, held in the robot
// configuration record and filled from "trajectory_optimization_params".
#include <cstdint>
#include <string>

#include <Eigen/Core>

namespace qzv {

struct TrajectoryOptConfig {
    std::string sourceFile;          // path of the curve file
    int32_t trajFileType = 0;        // kind of the curve file, carried with the path
    int breakNum = 10;               // "break_num"
    int gridNum = 20;                // "grid_num"
    int horizonSize = 5;             // "horizon_size"
    Eigen::VectorXd maxJntVel;       // rad/s, one per joint
    Eigen::VectorXd maxJntAcc;       // rad/s^2
    Eigen::VectorXd maxJntJerk;      // rad/s^3
    Eigen::VectorXd m_maxJntTorque;  // N*m
    double cuspThreshold = 1.0;      // "cusp_threshold", degrees
    double colinearThreshold = 1e-6; // "colinear_threshold"
    double zeroStartVel = 0.5;       // "zero_start_vel"
    double zeroStartAcc = 0.01;      // "zero_start_acc"
    double zeroStartJerk = 1.0;      // "zero_start_jerk"
    int splineOrder = 0;             // "spline_order", B-spline order (degree + 1)
    double lengthThreshold = 0.05235987755982988;  // "length_threshold"
    double auxScale = 10.0;         // a further setting, not read from the file
    double timeStep = 0.001;         // s, no configuration key
};

}  // namespace qzv

#pragma once
// Settings of the feed-rate (trajectory) optimiser, held in the robot
// configuration record and filled from "trajectory_optimization_params".
#include <cstdint>
#include <string>

#include <Eigen/Core>

namespace qzv {

// Kind of the curve file; carried with its path, not read by the optimiser.
using TrajFileType = std::int32_t;

struct TrajectoryOptConfig {
    std::string sourceFile;          // path of the curve file
    TrajFileType trajFileType = 0;   // kind of the curve file, carried with the path
    int breakNum = 10;               // "break_num": breakpoints of the squared path-speed B-spline
    int gridNum = 20;                // "grid_num": grid points per piece at which limits hold
    int horizonSize = 5;             // "horizon_size": largest number of pieces in one window
    Eigen::VectorXd maxJntVel;       // rad/s, one per joint
    Eigen::VectorXd maxJntAcc;       // rad/s^2
    Eigen::VectorXd maxJntJerk;      // rad/s^3
    Eigen::VectorXd m_maxJntTorque;  // N*m
    double cuspThreshold = 1.0;      // "cusp_threshold", degrees
    double colinearThreshold = 1e-6; // "colinear_threshold"
    double zeroStartVel = 0.5;       // "zero_start_vel": fraction of the joint speed limit
    double zeroStartAcc = 0.01;      // "zero_start_acc": fraction of the joint acceleration limit
    double zeroStartJerk = 1.0;      // "zero_start_jerk": fraction of the smallest joint jerk limit
    int splineOrder = 0;             // "spline_order", B-spline order (degree + 1); must be configured
    // "length_threshold": largest joint-space length of a piece after splitting,
    // in radians as configured (the default is 3 degrees); used as is.
    double lengthThreshold = 0.05235987755982988;
    double auxScale = 10.0;          // a further setting, not read from the file
    double timeStep = 0.001;         // s, no configuration key
};

}  // namespace qzv

#pragma once
// What the configuration loader needs of the calibration result files: one
// read operation per kind of result. QzvCalibrationFileReader reads them with
// the calibration library and is the loader's default; another reader can be
// handed to the loader in its place.
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "JointSignal.h"
#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

// Mass-property adjustment of one link, added to the model values.
struct QzvCaliLinkDynamics {
    double mass = 0.0;
    Eigen::Vector3d centerOfMass = Eigen::Vector3d::Zero();
    Eigen::Matrix<double, 6, 1> inertia = Eigen::Matrix<double, 6, 1>::Zero();   // xx, yy, zz, xy, xz, yz
};

// Friction fit of one joint.
struct QzvCaliJointFriction {
    double dampingCoefficient = 0.0;
    double coulombFriction = 0.0;
};

class QzvCalibrationReader {
public:
    virtual ~QzvCalibrationReader() = default;
    // Each reads one file whole; a file that cannot be opened, parsed or
    // converted is reported by the reader and fails.
    virtual QzvSt readCamera(const std::string& path, std::string* parentLinkName, QzvFrame* poseInLink) const = 0;
    virtual QzvSt readJointTorqueSensorOffsets(const std::string& path, Eigen::VectorXd* offsets) const = 0;
    virtual QzvSt readKinematics(const std::string& path, std::vector<QzvFrame>* jointDeltas) const = 0;
    virtual QzvSt readLinkEncoder(const std::string& path, std::vector<SineFitParams>* params) const = 0;
    virtual QzvSt readDynamics(const std::string& path, double* version,
                               std::vector<QzvCaliLinkDynamics>* links) const = 0;
    virtual QzvSt readJointTorqueAnalysis(const std::string& path,
                                          std::vector<QzvCaliJointFriction>* results) const = 0;
};

}  // namespace qzv

#pragma once
// The loader's calibration reader over the calibration library's file classes:
// each read opens one ".cali" file (protobuf text of its record) and hands over
// the fields the loader applies. Failures are reported by the file classes
// ("failed to open calibration file [...]", "failed to parse calibration
// file [...]", or the conversion's own message) and returned.
#include "QzvCalibrationReader.h"

namespace qzv {

class QzvCalibrationFileReader : public QzvCalibrationReader {
public:
    QzvSt readCamera(const std::string& path, std::string* parentLinkName, QzvFrame* poseInLink) const override;
    QzvSt readJointTorqueSensorOffsets(const std::string& path, Eigen::VectorXd* offsets) const override;
    QzvSt readKinematics(const std::string& path, std::vector<QzvFrame>* jointDeltas) const override;
    QzvSt readLinkEncoder(const std::string& path, std::vector<SineFitParams>* params) const override;
    QzvSt readDynamics(const std::string& path, double* version,
                       std::vector<QzvCaliLinkDynamics>* links) const override;
    QzvSt readJointTorqueAnalysis(const std::string& path,
                                  std::vector<QzvCaliJointFriction>* results) const override;
};

}  // namespace qzv

#pragma once
// Observer configuration held in the robot configuration record: the kinds of
// the external joint-torque and wrench observers, their filters, dead bands,
// collision thresholds and gains.
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "QzvNameTables.h"

namespace qzv {

struct QzvObserverData {
    int32_t tauExtType = 0;                      // index of TauExtObserverTypeName
    int32_t wrenchExtType = 0;                   // index of WrenchExtObserverTypeName
    std::vector<CutoffFreqType> jntFilterCutoffs;  // one per joint
    int32_t jntFilterType = 1;                   // Butterworth order of the joint filters
    Eigen::VectorXd jntDeadband;                 // N*m per joint
    Eigen::VectorXd jntCollisionThreshold;       // N*m per joint
    std::vector<CutoffFreqType> cartWrenchFilterCutoffs;  // six
    int32_t cartWrenchFilterType = 1;
    CutoffFreqType ftSensorFilterCutoff = CutoffFreqType::FREQ_UNKNOWN;
    int32_t ftSensorFilterType = 1;
    Eigen::VectorXd momentumKo;
    std::string momentumKoName = "Ko";
    Eigen::VectorXd finiteTimeGain1;
    Eigen::VectorXd finiteTimeGain2;
    double finiteTimeOrder1 = 1.0;
    double finiteTimeOrder2 = 1.0;
    std::string finiteTimeGain1Name = "Gain1";
    std::string finiteTimeGain2Name = "Gain2";
    std::string finiteTimeOrder1Name = "Order1";
    std::string finiteTimeOrder2Name = "Order2";
    Eigen::VectorXd slidingModeT1;
    Eigen::VectorXd slidingModeT2;
    Eigen::VectorXd slidingModeS1;
    Eigen::VectorXd slidingModeS2;
    std::string slidingModeT1Name = "T1";
    std::string slidingModeT2Name = "T2";
    std::string slidingModeS1Name = "S1";
    std::string slidingModeS2Name = "S2";
    Eigen::VectorXd extendedMomentumKo;          // one per joint followed by six for the wrench
    std::string extendedMomentumKoName = "Ko";
};

}  // namespace qzv

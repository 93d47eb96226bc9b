/*
 * Zeroes the external input and output data for a given number of joints. setZero(n) resizes a
 * joint vector to dof entries and clears it, while setZero() without an argument clears a member
 * at the size it already has. Calling init again with another dof therefore resizes the joint
 * vectors and discards their old contents.
 */
#include "QzvExternalData.h"

namespace qzv {

QzvSt QzvExternalIn::init(uint32_t dof) {
    const Eigen::Index n = static_cast<Eigen::Index>(dof);
    jointPosition.setZero(n);
    jointVelocity.setZero(n);
    jointAcceleration.setZero(n);
    jointTorque.setZero(n);

    tcpVel.setZero();
    tcpAcc.setZero();
    tcpWrench.setZero();
    cartStiffness.setZero();
    waveVariable.setZero();
    wvParamB.setZero();
    energyTransferred.setZero();
    swivelAngle = 0.0;
    powerReflected = 0.0;

    gripperCtrlMode = 0;
    gripperTargetWidth = 0.0;
    gripperTargetForce = 0.0;
    gripperTargetVel = 0.0;
    return QZV_OK;
}

QzvSt QzvExternalOut::init(uint32_t dof) {
    const Eigen::Index n = static_cast<Eigen::Index>(dof);
    linkPosition.setZero(n);
    motorPosition.setZero(n);
    linkVelocity.setZero(n);
    motorVelocity.setZero(n);
    jointTorque.setZero(n);
    jointTorqueDot.setZero(n);
    jointTorqueDes.setZero(n);
    jointExtTorque.setZero(n);

    tcpWrench.setZero();
    rawTcpWrench.setZero();
    modelVelocity.setZero();
    ctrlWrench.setZero();
    waveVariable.setZero();
    wvParamB.setZero();
    energyTransferred.setZero();
    powerReflected = 0.0;

    commandedJointAcceleration.setZero(n);
    return QZV_OK;
}

}  // namespace qzv

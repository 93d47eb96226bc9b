/*
 * Reads calibration files into plain output values for the caller. Each method loads the file into
 * a local reader object of the matching kind, then copies the wanted fields out, so no state is
 * kept between calls and they can come in any order. A file that fails to load returns before the
 * outputs are touched, so the caller's earlier values remain.
 */
#include "QzvCalibrationFileReader.h"

#include "CaliCamera.h"
#include "CaliJointPositionLinkEncoder.h"
#include "CaliJointTest.h"
#include "CaliJointTorqueSensorOffset.h"
#include "CaliKinematicsDynamics.h"

namespace qzv {

QzvSt QzvCalibrationFileReader::readCamera(const std::string& path, std::string* parentLinkName,
                                           QzvFrame* poseInLink) const {
    _QZV_ASSERT(parentLinkName != nullptr && poseInLink != nullptr);
    CaliIOCamera io;
    if (io.readFromProtoFile(path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    *parentLinkName = io.m_qzvData.m_parentLinkName;
    *poseInLink = io.m_qzvData.m_poseInLink;
    return QZV_OK;
}

QzvSt QzvCalibrationFileReader::readJointTorqueSensorOffsets(const std::string& path, Eigen::VectorXd* offsets) const {
    _QZV_ASSERT(offsets != nullptr);
    CaliIOJointTorqueSensorOffset io;
    if (io.readFromProtoFile(path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // The getter's own status is passed on, so this can still fail after the file has loaded.
    return io.getOffset(offsets);
}

QzvSt QzvCalibrationFileReader::readKinematics(const std::string& path, std::vector<QzvFrame>* jointDeltas) const {
    _QZV_ASSERT(jointDeltas != nullptr);
    CaliIOKinematics io;
    if (io.readFromProtoFile(path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Sizing the vector first gives every joint an element for getJointDelta to fill in place, and
    // drops whatever the caller had in it. If a later joint fails, the vector stays partly filled:
    // a failure at j = 3 leaves the frames after it at their defaults, so use the result only on
    // QZV_OK.
    jointDeltas->assign(static_cast<std::size_t>(io.getJointDeltaNum()), QzvFrame());
    for (std::size_t j = 0; j < jointDeltas->size(); ++j) {
        if (io.getJointDelta(j, &(*jointDeltas)[j]) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
    return QZV_OK;
}

QzvSt QzvCalibrationFileReader::readLinkEncoder(const std::string& path, std::vector<SineFitParams>* params) const {
    _QZV_ASSERT(params != nullptr);
    CaliIOJointPositionLinkEncoder io;
    if (io.readFromProtoFile(path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    return io.getSineParams(params);
}

QzvSt QzvCalibrationFileReader::readDynamics(const std::string& path, double* version,
                                             std::vector<QzvCaliLinkDynamics>* links) const {
    _QZV_ASSERT(version != nullptr && links != nullptr);
    CaliIODynamics io;
    if (io.readFromProtoFile(path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    *version = io.getVersion();
    // The loop below indexes m_linkDynamics by this same count, so getLinkNum must not exceed the
    // number of entries there.
    links->assign(io.getLinkNum(), QzvCaliLinkDynamics{});
    for (std::size_t k = 0; k < links->size(); ++k) {
        QzvCaliLinkDynamics& l = (*links)[k];
        const CaliDataDynamics::LinkDynamicsAdjustment& a = io.m_qzvData.m_linkDynamics[k];
        l.mass = a.m_linkMass;
        l.centerOfMass = Eigen::Vector3d(a.m_comPosition[0], a.m_comPosition[1], a.m_comPosition[2]);
        for (int i = 0; i < 6; ++i) l.inertia[i] = a.m_linkInertia[i];   // xx, yy, zz, xy, xz, yz
    }
    return QZV_OK;
}

QzvSt QzvCalibrationFileReader::readJointTorqueAnalysis(const std::string& path,
                                                        std::vector<QzvCaliJointFriction>* results) const {
    _QZV_ASSERT(results != nullptr);
    CaliIOJointTorqueAnalysis io;
    if (io.readFromProtoFile(path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Cleared only once the load has succeeded, so a reused vector ends up with this file's
    // results alone, in file object order.
    results->clear();
    for (const CaliDataJointTorqueAnalysis& r : io.m_results) {
        // The braces fill the record by position, damping before Coulomb friction, so this order
        // must follow the field order of QzvCaliJointFriction.
        results->push_back({r.m_dampingCoefficient, r.m_coulombFriction});
    }
    return QZV_OK;
}

}  // namespace qzv

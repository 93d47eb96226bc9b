// The calibration results named by the main configuration file, applied to the robot model.
#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// Lends out a plain pointer; m_caliReader keeps ownership, so callers must not delete it. Without
// a reader, the caller's pointer stays as it was.
QzvSt QzvParser::calibrationReader(const std::string& path, const QzvCalibrationReader** reader) const {
    if (!m_caliReader) return _QZV_ERROR(QZV_FAULT, "no calibration reader to read calibration file [{:s}]", path);
    *reader = m_caliReader.get();
    return QZV_OK;
}

namespace {

// Lies just under 1 so that a stored 1.0 with a small rounding error still passes, while 0.9 is
// refused. With one decimal, the error message shows it as 1.0.
constexpr double k_supportedDCVersion = 0.999999;

QzvSt checkDofCount(std::size_t fileCount, int32_t dof) {
    // Compared as signed 64-bit values, so a negative dof simply fails to match and does not wrap
    // to a huge unsigned count.
    if (static_cast<int64_t>(fileCount) != dof) {
        return _QZV_ERROR(QZV_FAULT, "Number of DOFs different in Protobuf calibration data ({:d}) and robot ({:d})",
                          static_cast<int>(fileCount), dof);
    }
    return QZV_OK;
}

}  // namespace

// Applies the calibration files in a fixed order; torque sensor offsets and kinematics are
// required, the rest optional. An optional file that is named must still load and match the dof.
// The model is changed step by step, so a late failure leaves earlier corrections in place.
// Kinematics and dynamics build on the current values, so a second call on the same model would
// apply them twice.
QzvSt QzvParser::parseRobotCalibrationData(const TiXmlHandle& root, QzvRobotData* rdp) const {
    if (rdp == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    QzvRobotData& rd = *rdp;
    const QzvCalibrationReader* reader = nullptr;
    const int32_t dof = rd.dof;
    // Link k (1..dof) is the k-th link after the base.
    const bool linksFit = static_cast<int64_t>(rd.links.size()) == static_cast<int64_t>(dof) + 1;
    // The calibration file the element names (false when it names none) and the reader for it.
    std::string path;
    auto named = [&](const char* element) {
        std::string file;
        if (!firstWordOf(root, element, &file)) return false;
        // Plain concatenation: m_configPath must already end in a separator. The path changes only
        // when the element names a file.
        path = m_configPath + file;
        return true;
    };
    if (!named("calibration_joint_torque_sensors")) {
        return _QZV_ERROR(QZV_FAULT, "No joint torque sensor calibration file specified");
    }
    // The order of the two conditions matters: the first sets reader, and short-circuiting keeps
    // the second from using it when that failed.
    if (calibrationReader(path, &reader) != QZV_OK ||
        reader->readJointTorqueSensorOffsets(path, &rd.joint_torque_sensor_offsets) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT);
    }
    if (!named("calibration_kinematics")) return _QZV_ERROR(QZV_FAULT, "No kinematics calibration file specified");
    {
        if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        std::vector<QzvFrame> deltas;
        if (reader->readKinematics(path, &deltas) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // Both checks must pass before the loop indexes the vectors. With dof 7 there must be 7
        // deltas and 8 links, so that deltas[0] goes to links[1] and deltas[6] to links[7].
        if (checkDofCount(deltas.size(), dof) != QZV_OK || !linksFit) return _QZV_ERROR(QZV_FAULT);
        for (int32_t k = 1; k <= dof; ++k) {
            QzvFrame& pose = rd.links[k].poseInParent;
            // Frame products do not commute in general, so the correction must stay on the right
            // of the nominal pose.
            pose = pose * deltas[k - 1];
            // Has to follow the product, so that it works from the corrected pose.
            pose.updateUserEulerAngle();
        }
    }
    if (!named("calibration_joint_position_link_encoder")) {
        _QZV_INFO("No position correction file specified. Using default parameters");
    } else {
        if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        std::vector<SineFitParams> params;
        if (reader->readLinkEncoder(path, &params) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (checkDofCount(params.size(), dof) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // Moved into the model only after the count check, so a file of the wrong size leaves the
        // default parameters untouched.
        rd.link_encoder_sine_fit_params = std::move(params);
    }
    if (!named("calibration_dynamics")) {
        _QZV_INFO("No dynamics calibration file specified. Using default parameters");
    } else {
        if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        double version = 0.0;
        std::vector<QzvCaliLinkDynamics> adj;
        if (reader->readDynamics(path, &version, &adj) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        // Tested before the loop below, so an outdated file changes no link.
        if (version < k_supportedDCVersion) {
            return _QZV_ERROR(QZV_FAULT,
                              "The dynamics calibration file version {:.1f} is outdated, please convert the file to the "
                              "supported version {:.1f}.",
                              version, k_supportedDCVersion);
        }
        if (checkDofCount(adj.size(), dof) != QZV_OK || !linksFit) return _QZV_ERROR(QZV_FAULT);
        for (int32_t k = 1; k <= dof; ++k) {
            QzvRobotLinkParams& l = rd.links[k];
            const QzvCaliLinkDynamics& a = adj[k - 1];
            // The file holds differences, not absolute values: a link mass of 2.0 with an
            // adjustment of 0.1 becomes 2.1.
            l.mass += a.mass;
            l.centerOfMass += a.centerOfMass;
            l.inertia += inertiaFrom(a.inertia);
        }
    }
    if (!named("calibration_joint_torque_analysis")) {
        _QZV_INFO("No joint torque analysis calibration file specified. Using default parameters");
        // Leaves the whole method, unlike the optional steps above, so a step added at the end
        // would be skipped when this file is not named.
        return QZV_OK;
    }
    if (calibrationReader(path, &reader) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    std::vector<QzvCaliJointFriction> results;
    if (reader->readJointTorqueAnalysis(path, &results) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    if (checkDofCount(results.size(), dof) != QZV_OK || !linksFit) return _QZV_ERROR(QZV_FAULT);
    for (int32_t k = 1; k <= dof; ++k) {
        // Friction values replace those in the model and are not added to them, so applying this
        // step again gives the same result.
        rd.links[k].viscousFriction = results[k - 1].dampingCoefficient;
        rd.links[k].coulombFriction = results[k - 1].coulombFriction;
    }
    return QZV_OK;
}

}  // namespace qzv

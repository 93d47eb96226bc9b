#pragma once
// What helmsman knows of the arm driver's configuration: safety function
// parameters, joint parameters, serial numbers and firmware versions.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qzv {

// Number of joints of the arm the driver configuration describes.
inline constexpr int k_jointNumber = 7;

// One set of safety function parameters (joint limits in the arm's convention).
struct QzvSafetyParams {
    struct LinkData {
        float kineA = 0.0f;
        float kineD = 0.0f;
        float kineAlpha = 0.0f;
        float mass = 0.0f;
        std::array<float, 3> com{};
        std::array<float, 6> inertia{};
    };

    uint16_t isActive = 0;
    uint16_t isConnected = 0;
    uint32_t inputConfiguration = 0;
    uint32_t planeActivation = 0;
    uint32_t planeConfiguration = 0;
    std::array<float, k_jointNumber> jointMinPosition{};
    std::array<float, k_jointNumber> jointMaxPosition{};
    std::array<float, k_jointNumber> motorMaxNormalSpeed{};
    std::array<float, k_jointNumber> motorMaxReducedSpeed{};
    std::array<float, k_jointNumber> jointTorqueLimit{};
    std::array<float, k_jointNumber> motorCurrentLimit{};
    std::array<float, 3> orientationX{};
    std::array<float, 3> orientationZ{};
    float orientationXTol = 0.0f;
    float orientationZTol = 0.0f;
    std::array<std::array<float, 4>, 8> safetyPlanes{};  // (a, b, c, d) per plane
    float maxNormalLinearSpeed = 0.0f;
    float maxReducedLinearSpeed = 0.0f;
    float maxNormalAngularSpeed = 0.0f;
    float maxReducedAngularSpeed = 0.0f;
    float maxNormalPower = 0.0f;
    float maxNormalMomentum = 0.0f;
    float maxNormalTcpForce = 0.0f;
    float maxNormalTcpTorque = 0.0f;
    float maxReducedPower = 0.0f;
    float maxReducedMomentum = 0.0f;
    float maxReducedTcpForce = 0.0f;
    float maxReducedTcpTorque = 0.0f;
    float sphereInnerRadius = 0.0f;
    float sphereOuterRadius = 0.0f;
    std::array<float, 3> gravity{};
    std::array<LinkData, k_jointNumber> links{};
};

// Parameters of one joint from its parameter files.
struct SysJointParam {
    std::string serialNumber;
    float torqueSensorGainA = 0.0f;
    float torqueSensorGainB = 0.0f;
    uint16_t torqueSensorOffsetA = 0;
    uint16_t torqueSensorOffsetB = 0;
    float gearRatio = 0.0f;
    float motorInertia = 0.0f;
    float springConstant = 0.0f;
    float dampingConstant = 0.0f;
    float torqueKt = 0.0f;
    float torqueKs = 0.0f;
    float torqueKp = 0.0f;
    float torqueKd = 0.0f;
};

// Relation between the MDH joint position m and the arm's q = direction * m + offset.
struct JntPosMDHConvertInfo {
    int32_t direction = 1;
    float offset = 0.0f;
};

// Firmware and driver versions of the arm's boards.
struct QzvFirmwareVerInfo {
    std::string armDriverVersion;
    std::string bubVersion;
    std::string bcbVersion;
    std::vector<std::string> jxbVersions;
    std::string abbVersion;
    std::string wsbVersion;
    std::string wibVersion;
};

// The firmware versions as the background reader publishes them: filled in
// whole once the version file has been read, read as a consistent copy from
// any thread. The reader holds the shared state itself, so it never outlives
// what it writes to. A copy of the slot is independent of its source.
class QzvFirmwareVerInfoSlot {
public:
    struct State {
        mutable std::mutex mutex;
        QzvFirmwareVerInfo info;
        bool read = false;
    };

    QzvFirmwareVerInfoSlot() : m_state(std::make_shared<State>()) {}
    QzvFirmwareVerInfoSlot(const QzvFirmwareVerInfoSlot& other) : m_state(std::make_shared<State>()) { copyFrom(other); }
    QzvFirmwareVerInfoSlot& operator=(const QzvFirmwareVerInfoSlot& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    ~QzvFirmwareVerInfoSlot() = default;

    // A consistent copy; empty texts until the versions have been read.
    QzvFirmwareVerInfo get() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->info;
    }
    // True once the versions have been read.
    bool isRead() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->read;
    }
    // Publishes the versions whole.
    void set(QzvFirmwareVerInfo info) { publish(*m_state, std::move(info)); }
    static void publish(State& state, QzvFirmwareVerInfo info) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.info = std::move(info);
        state.read = true;
    }
    // The state a background reader fills.
    std::shared_ptr<State> shared() const { return m_state; }

private:
    void copyFrom(const QzvFirmwareVerInfoSlot& other) {
        QzvFirmwareVerInfo info;
        bool read = false;
        {
            std::lock_guard<std::mutex> lock(other.m_state->mutex);
            info = other.m_state->info;
            read = other.m_state->read;
        }
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->info = std::move(info);
        m_state->read = read;
    }

    std::shared_ptr<State> m_state;
};

// What the controller runs on, as reported to the operator: the control box
// and joint serial numbers and the firmware versions of the arm's boards.
struct QzvHardwareInfo {
    std::string cbSerialNumber;
    std::vector<std::string> jointSerialNumbers;
    QzvFirmwareVerInfo firmwareVerInfo;
    bool firmwareVersionsRead = false;  // false while the version file has not been read
};

struct QzvSystemRobotCfg {
    static constexpr int DOF = k_jointNumber;

    // A snapshot of the hardware information.
    QzvHardwareInfo getHardwareInfo() const {
        QzvHardwareInfo info;
        info.cbSerialNumber = m_cbSerialNumber;
        info.jointSerialNumbers = m_jointSerialNumbers;
        info.firmwareVerInfo = m_firmwareVerInfo.get();
        info.firmwareVersionsRead = m_firmwareVerInfo.isRead();
        return info;
    }

    std::string m_cbSerialNumber;
    std::vector<std::string> m_jointSerialNumbers;
    QzvFirmwareVerInfoSlot m_firmwareVerInfo;  // filled by a background reader
    QzvSafetyParams m_safetyParamsApplied;
    QzvSafetyParams m_safetyParamsBoundary;
    std::vector<SysJointParam> m_jointParams;
    // Empty until the configuration has been read.
    std::string m_safetyFunctionsParamFile;
    std::string m_safetyBoardParamFile;  // the safety board's scrambled parameter file; empty: none
    std::string m_safetyBoundaryParamFile;
    std::vector<std::string> m_jointParamFiles;
    std::vector<JntPosMDHConvertInfo> m_jntPosMDHConvertInfo;
};

}  // namespace qzv

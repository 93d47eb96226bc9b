#include "QzvRobotData.h"

#include <memory>

#include "GraphicParams.h"
#include "ParamFactory.h"

namespace qzv {

namespace {

// The entry of `to` at the position that `p` has in `from`; p itself when it
// does not point into `from` (null stays null).
const QzvRobotLinkParams* rebind(const QzvRobotLinkParams* p, const std::vector<QzvRobotLinkParams>& from,
                                 const std::vector<QzvRobotLinkParams>& to) {
    if (p == nullptr || from.empty()) {
        return p;
    }
    const QzvRobotLinkParams* first = from.data();
    if (p < first || p >= first + from.size()) {
        return p;
    }
    const std::size_t index = static_cast<std::size_t>(p - first);
    return index < to.size() ? &to[index] : nullptr;
}

void ownGraphics(std::vector<std::shared_ptr<GraphicParams>>* graphics) {
    for (auto& g : *graphics) {
        if (g) {
            g = std::make_shared<GraphicParams>(*g);
        }
    }
}

// A new parameter with the kind, name and value of p; p itself when none can be made.
std::shared_ptr<ParamBase> ownValue(const std::shared_ptr<ParamBase>& p) {
    if (!p) {
        return p;
    }
    std::shared_ptr<ParamBase> copy(ParamFactory::getInstance().createParam(p->m_type));
    if (!copy || copy->clone(p.get()) != QZV_OK) {
        return p;
    }
    return copy;
}

void ownValues(std::vector<ParamConfig>* configs) {
    for (ParamConfig& c : *configs) {
        c.m_max = ownValue(c.m_max);
        c.m_min = ownValue(c.m_min);
        c.m_data = ownValue(c.m_data);
    }
}

}  // namespace

QzvRobotData::QzvRobotData() = default;

QzvRobotData::QzvRobotData(const QzvRobotData& other) : QzvRobotDataMembers(other) {
    rebindReferences(other);
}

QzvRobotData& QzvRobotData::operator=(const QzvRobotData& other) {
    if (this != &other) {
        QzvRobotDataMembers::operator=(other);
        rebindReferences(other);
    }
    return *this;
}

// Moving keeps the link list's storage, so every reference stays valid.
QzvRobotData::QzvRobotData(QzvRobotData&& other) = default;
QzvRobotData& QzvRobotData::operator=(QzvRobotData&& other) = default;

QzvRobotData::~QzvRobotData() = default;

void QzvRobotData::rebindReferences(const QzvRobotData& other) {
    flange.parent_link = rebind(flange.parent_link, other.links, links);
    for (auto& camera : cameras) {
        camera.parentLink = rebind(camera.parentLink, other.links, links);
    }
    for (auto& link : links) {
        link.parentLink = rebind(link.parentLink, other.links, links);
        for (auto& child : link.childLinks) {
            child = rebind(child, other.links, links);
        }
        ownGraphics(&link.graphics);
    }
    // Parameter references share their value objects when copied; the robot
    // data's copy gets values of its own.
    for (auto& tool : tools) {
        ownGraphics(&tool.m_graphics);
        ownValues(&tool.m_cmdParams);
        ownValues(&tool.m_stateParams);
        ownValues(&tool.m_configParams);
    }
    for (auto& gpio : gpios) {
        ownValues(&gpio.cmdParams);
        ownValues(&gpio.stateParams);
        ownValues(&gpio.configParams);
    }
    ownValues(&external_interface.configParams);
}

QzvSt QzvRobotData::init(int32_t dofCount) {
    if (dofCount < 0) {
        return _QZV_ERROR(QZV_FAULT, "invalid number of joints {}", dofCount);
    }
    dof = dofCount;
    const Eigen::Index n = static_cast<Eigen::Index>(dofCount);

    default_joint_positions.setZero(n);
    gravity_joint_positions.setZero(n);
    joint_torque_sensor_offsets.setZero(n);

    link_encoder_sine_fit_params.assign(static_cast<std::size_t>(n), SineFitParams{});

    manual_joint_speed_limits.setZero(n);
    auto_joint_speed_limits.setZero(n);
    rm_joint_speed_limits.setZero(n);

    position_kp.setZero(n);
    position_kd.setZero(n);
    position_ki.setZero(n);
    max_disturbance_torque.setZero(n);
    return QZV_OK;
}

}  // namespace qzv

#pragma once
// Events of the robot application and their ids on the process event queue.
#include <Eigen/Core>
#include <string>
#include <utility>

#include "QzvEventQueue.h"

namespace qzv {

inline constexpr char k_eventIdSaveGlobalVars[] = "SAVE_GLOBAL_VARS";
inline constexpr char k_eventIdLogBrakeState[] = "LOG_BRAKE_STATE";
inline constexpr char k_eventIdLogTorqueSensor[] = "LOG_TORQUE_SENSOR";
// "LOG_CAT0" (k_eventIdLogCAT0) is posted by the real arm's robot interface (ZarnikBotMiddleware1.h).
inline constexpr char k_eventIdCaliTorqueChannelOffset[] = "CALI_TORQUE_CHANNEL_OFFSET";

class EventSaveGlobalVars : public QzvEvent {
public:
  using QzvEvent::QzvEvent;
};

class EventLogBrakeState : public QzvEvent {
public:
  using QzvEvent::QzvEvent;
};

class EventLogTorqueSensor : public QzvEvent {
public:
  using QzvEvent::QzvEvent;
};

/// End of a torque-channel offset calibration: eight per-joint vectors and the result file name.
class EventCaliTorqueChannelOffset : public QzvEvent {
public:
  explicit EventCaliTorqueChannelOffset(std::string name) : QzvEvent(std::move(name)) {}
  Eigen::VectorXd channelAOffsets, channelAOffsetsStd, channelBOffsets, channelBOffsetsStd;
  Eigen::VectorXd torqueCmd, torqueCmdStd, torqueOffset, torqueOffsetStd;
  std::string fileName;
};

}  // namespace qzv

#pragma once
// The torque-sensor history record: a snapshot of the joint torque sensors,
// the joint commands and the mounted tool, stored as compact JSON text under
// the history key "TorqueSensor".
#include <array>
#include <string>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

struct TorqueSensorHistoryData {
  std::string desc;
  std::string time;
  std::vector<double> sensor;      // one per joint
  std::vector<double> cmd;         // one per joint
  std::vector<double> gravityCmd;  // one per joint
  std::vector<double> jntPos;      // one per joint
  std::string toolName;
  double toolMass = 0.0;
  std::array<double, 6> toolIneria{};
  std::array<double, 3> toolCom{};
};

// Record → compact JSON (keys in ascending order; an empty vector as null).
[[nodiscard]] QzvSt _HistoryDataToJsonStr(TorqueSensorHistoryData const& data, std::string* json);
// JSON → record: "sensor" and "gravityCmd" are read (null for an empty
// vector), every other field is left at its default.
[[nodiscard]] QzvSt _HistoryDataToQzv(std::string const& json, TorqueSensorHistoryData* data);

}  // namespace qzv

/*
 * Converts the record to JSON text and back with nlohmann's library, both public functions
 * catching its exceptions and reporting them as QZV_FAULT. The round trip is partial: ten keys are
 * written, two are read back. The output is assigned only after the whole conversion succeeded, so
 * a failed call leaves the caller's object as it was.
 */
#include "LogTorqueSensor.h"

#include <nlohmann/json.hpp>

namespace qzv {

void to_json(nlohmann::json& j, TorqueSensorHistoryData const& d) {
  j = nlohmann::json{{"desc", d.desc},
                     {"time", d.time},
                     {"sensor", nullptr},
                     {"cmd", nullptr},
                     {"gravityCmd", nullptr},
                     {"jntPos", nullptr},
                     {"toolName", d.toolName},
                     {"toolMass", d.toolMass},
                     {"toolIneria", d.toolIneria},
                     {"toolCom", d.toolCom}};
  // The first push_back turns the null into an array: {1.5, 2} becomes [1.5,2.0], while an empty
  // vector stays null.
  for (double v : d.sensor) j["sensor"].push_back(v);
  for (double v : d.cmd) j["cmd"].push_back(v);
  for (double v : d.gravityCmd) j["gravityCmd"].push_back(v);
  for (double v : d.jntPos) j["jntPos"].push_back(v);
}

namespace {
// An array of numbers, or null for an empty vector (the writer's form of one).
void readVector(nlohmann::json const& j, char const* key, std::vector<double>* out) {
  // Throws when the key is absent, so a missing key fails the read while an explicit null does
  // not.
  nlohmann::json const& a = j.at(key);
  if (a.is_null()) {
    out->clear();
    return;
  }
  if (!a.is_array()) throw std::runtime_error(std::string("\"") + key + "\" is not an array");
  out->resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A null inside the array fails too; dump writes NaN and infinity that way.
    if (!a[i].is_number()) throw std::runtime_error(std::string("\"") + key + "\" holds a value that is not a number");
    (*out)[i] = a[i].get<double>();
  }
}
}  // namespace

void from_json(nlohmann::json const& j, TorqueSensorHistoryData& d) {
  readVector(j, "sensor", &d.sensor);
  readVector(j, "gravityCmd", &d.gravityCmd);
}

QzvSt _HistoryDataToJsonStr(TorqueSensorHistoryData const& data, std::string* json) {
  if (json == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  try {
    nlohmann::json j;
    to_json(j, data);
    // Strict handling throws on text that is not valid UTF-8, so such a desc or toolName fails the
    // call.
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    *json = std::move(text);
  } catch (std::exception const& e) {
    return _QZV_ERROR(QZV_FAULT, "failed to format torque sensor data into json format. {:s}", std::string(e.what()));
  }
  return QZV_OK;
}

QzvSt _HistoryDataToQzv(std::string const& json, TorqueSensorHistoryData* data) {
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input params");
  try {
    TorqueSensorHistoryData fresh;
    from_json(nlohmann::json::parse(json), fresh);
    *data = std::move(fresh);
  } catch (std::exception const& e) {
    return _QZV_ERROR(QZV_FAULT, "failed to parse torque sensor data from json string {:s}. {:s}", json,
                      std::string(e.what()));
  }
  return QZV_OK;
}

}  // namespace qzv

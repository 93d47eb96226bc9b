#pragma once
// The records the primitive system hands to the plan logger while a logging
// root plan runs: a head record when the plan is entered, a body record per
// logged cycle and an end record when it is left. Each crosses the logger's
// byte ring as the raw bytes of its in-memory form; the leading type code
// tells the writer which record follows. Texts are NUL-terminated and cut to
// their field width (copyPlanText).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qzv {

enum class QzvPlanDataType : std::int32_t { Head = 0, Body = 1, End = 2 };

inline constexpr std::size_t k_planLogTextLen = 128;
inline constexpr std::size_t k_planLogPathLen = 256;
inline constexpr std::size_t k_planLogJoints = 7;

/// Copies as much of the text as fits, always NUL-terminated; never allocates.
template <std::size_t N>
void copyPlanText(char (&dst)[N], std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  if (n > 0) std::memcpy(dst, text.data(), n);  // an empty view may carry a null pointer
  dst[n] = '\0';
}

struct QzvPlanData {
  std::int32_t m_type = static_cast<std::int32_t>(QzvPlanDataType::End);
};

struct QzvPlanHeadData : QzvPlanData {
  QzvPlanHeadData() { m_type = static_cast<std::int32_t>(QzvPlanDataType::Head); }
  char m_planName[k_planLogTextLen] = {};
  char m_nodeName[k_planLogTextLen] = {};
  char m_toolName[k_planLogTextLen] = {};  // not used by the writer
  std::int32_t m_logInterval = 1;          // ms
  std::int32_t m_maxRows = 1000;
  std::int32_t m_maxDuration = 0;          // s, the plan's max_duration the row count comes from (0: not given)
};

struct QzvPlanBodyData : QzvPlanData {
  using J = double[k_planLogJoints];
  QzvPlanBodyData() { m_type = static_cast<std::int32_t>(QzvPlanDataType::Body); }

  double m_programTime = 0.0;  // s
  // Texts start empty: a field the cycle leaves unset must not carry stray
  // bytes (line breaks, commas) into the log.
  char m_ptName[k_planLogTextLen] = {};
  char m_subNodePtName[k_planLogTextLen] = {};
  char m_nodeName[k_planLogTextLen] = {};
  char m_nodePath[k_planLogPathLen] = {};
  char m_toolName[k_planLogTextLen] = {};
  double m_planTime = 0.0;  // s, not written by the writer
  double m_nodeTime = 0.0;  // s
  J m_jntTorqueCmd = {};
  J m_jntPosCmd = {};
  J m_jntVelCmd = {};
  J m_jntAccCmd = {};
  J m_jntFdPosCmd = {};
  J m_jntFdVelCmd = {};
  J m_jntFdAccCmd = {};
  J m_gravityTorque = {};
  J m_curJntTorque = {};
  J m_curJntAcc = {};
  J m_curJntVel = {};
  J m_curJntPos = {};
  J m_motorPos = {};
  J m_linkPos = {};
  J m_motorCurrent = {};
  J m_motorTemperature = {};
  J m_mcuTemperature = {};
  double m_wrenchFromJntTorque[6] = {};
  double m_wrenchFromSensor[6] = {};
  double m_rawSensorData[6] = {};
  double m_desiredWrench[6] = {};
  double m_manipulabilityTrans[3] = {};
  double m_manipulabilityOri[3] = {};
  double m_curCartPose[6] = {};  // position m, then Z-Y-X Euler angles
  double m_desiredCartPose[6] = {};
  double m_cartPoseError[6] = {};
  double m_curCartVel[6] = {};
  double m_desiredCartVel[6] = {};
  double m_cartVelError[6] = {};
  J m_frictionTorqueEst = {};
  J m_observedTorque = {};
};

}  // namespace qzv

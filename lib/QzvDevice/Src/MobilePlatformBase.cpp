/*
 * Holds what the wheeled platforms share: reading velocity limits and tracking gains from the
 * configuration, wrapping angles and numbering new target poses. A derived class calls init first,
 * then readTracking if it needs the gains.
 */
#include "MobilePlatformBase.h"

#include <utility>

namespace qzv {

const std::string MobilePlatformBase::k_xVelLimit = "xVelLimit";
const std::string MobilePlatformBase::k_yVelLimit = "yVelLimit";
const std::string MobilePlatformBase::k_rotVelLimit = "rotVelLimit";

QzvSt MobilePlatformBase::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = QzvDeviceBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  if ((st = getConfigParams(k_xVelLimit, &m_xVelLimit)) != QZV_OK) return st;
  if ((st = getConfigParams(k_yVelLimit, &m_yVelLimit)) != QZV_OK) return st;
  if ((st = getConfigParams(k_rotVelLimit, &m_rotVelLimit)) != QZV_OK) return st;
  return QZV_OK;
}

QzvSt MobilePlatformBase::readTracking() {
  const std::pair<const char*, double*> values[] = {
      {"distTolerance", &m_distTolerance}, {"headingTolerance", &m_headingTolerance},
      {"linearVelKp", &m_linearVelKp},     {"linearVelKd", &m_linearVelKd},
      {"rotVelKp", &m_rotVelKp},           {"rotVelKd", &m_rotVelKd}};
  for (const auto& [name, value] : values) {
    if (const QzvSt st = getConfigParams(name, value); st != QZV_OK) return st;
  }
  return QZV_OK;
}

// Brings an angle into (-pi, pi], so a difference of headings gives the shorter turn. For example
// 3.5 becomes about -2.783, and -pi becomes +pi. Infinity and NaN come back unchanged.
double MobilePlatformBase::wrapAngle(double a) {
  if (!std::isfinite(a)) return a;
  constexpr double k_pi = 3.14159265358979323846;
  constexpr double k_twoPi = 2.0 * k_pi;
  if (a > k_pi || a <= -k_pi) {
    a = std::fmod(a, k_twoPi);  // (-2 pi, 2 pi), exact
    if (a > k_pi) a -= k_twoPi;
    if (a <= -k_pi) a += k_twoPi;
  }
  return a;
}

bool MobilePlatformBase::takeTarget(const Pose& target) {
  // The first pose only sets the reference and starts no motion; a later pose must differ from it
  // exactly in some component.
  if (!m_targetSeen) {
    m_targetPose.store(target);
    m_targetSeen = true;
    return false;
  }
  const Pose old = m_targetPose.load();
  if (old[0] == target[0] && old[1] == target[1] && old[2] == target[2]) return false;
  m_targetPose.store(target);
  // The number goes up after the pose is stored, so whoever sees a new number finds its pose
  // already there.
  m_activeTarget.store(++m_lastTargetNumber);
  return true;
}

}  // namespace qzv

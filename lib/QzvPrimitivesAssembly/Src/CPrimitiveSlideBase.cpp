/*
 * Presses the TCP along a contact axis and, once the reaction reaches the set force, moves it
 * across the surface in a pattern that the derived class supplies. enter keeps the entry pose as
 * m_startFrame, and every search target is built from it rather than from the previous target. In
 * a searching cycle updateGeometry sets the in-plane offsets m_x and m_y, updateWiggle sets the
 * angle, and composeTarget joins them into the goal of the UnifiedControl task. enter has to
 * succeed first, because it looks up that task.
 */
#include "CPrimitiveSlideBase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "AssemblyUtilities.h"
#include "CTaskPosture.h"
#include "CTaskUnifiedMotionForce.h"
#include "QzvAssemblyCommon.h"

namespace qzv {

using assembly::findTask;

QzvSt CPrimitiveSlideBase::updateInputParams() {
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  QzvSt st = m_inputParams.getData("contactAxis", &c);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Written so that NaN is refused as well as a zero vector, which has no direction to normalise.
  if (!(c.squaredNorm() > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "contact axis must not be a zero vector");
  c.normalize();
  if (!_IsPrincipalAxis(c)) return _QZV_ERROR_UI(QZV_FAULT, "contact axis has to be one of TCP's principal axes");
  m_contactAxis = c;

  Eigen::Vector3d s = Eigen::Vector3d::Zero();
  if ((st = m_inputParams.getData("searchAxis", &s)) != QZV_OK) return _QZV_ERROR(st);
  if (!(s.squaredNorm() > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "search axis must not be a zero vector");
  if (std::fabs(s.dot(m_contactAxis)) > 1e-9)
    return _QZV_ERROR_UI(QZV_FAULT, "search and insertion axes are not perpendicular");
  m_searchAxis = s.normalized();
  // Completes a right-handed pair in the search plane: contact (0,0,1) and search (1,0,0) give
  // (0,1,0). m_y is measured along it.
  m_companionAxis = m_contactAxis.cross(m_searchAxis).normalized();

  if ((st = m_inputParams.getData("contactForce", &m_contactForce)) != QZV_OK) return _QZV_ERROR(st);
  double range = 0.0;
  if ((st = m_inputParams.getData("wiggleRange", &range)) != QZV_OK) return _QZV_ERROR(st);
  // Stored in radians for the rotation; the period rule below converts it back because its limits
  // are in degrees.
  m_wiggleRange = range * assembly::k_deg2rad;
  if ((st = m_inputParams.getData("wigglePeriod", &m_wigglePeriod)) != QZV_OK) return _QZV_ERROR(st);
  const double rangeDeg = m_wiggleRange * assembly::k_rad2deg;
  // Limits the wiggle speed: above the threshold, the period must grow in proportion to the range.
  if (rangeDeg > k_wiggleRangeThreshold && rangeDeg / k_wiggleRangeToPeriodRatio > m_wigglePeriod)
    return _QZV_ERROR_UI(QZV_FAULT,
                         "when wiggle range is greater than [{}] degrees, wiggle period has to be at least >= [1/{}] of "
                         "the wiggle range in degrees, in this case, it has to be >= [{}] seconds",
                         k_wiggleRangeThreshold, k_wiggleRangeToPeriodRatio, rangeDeg / k_wiggleRangeToPeriodRatio);
  // Shorter than one control tick the wiggle has no phase to count.
  if (!(m_wigglePeriod >= assembly::k_cycle))
    return _QZV_ERROR_UI(QZV_FAULT, "wiggle period has to be at least one control cycle (0.001 s), got [{}]",
                         m_wigglePeriod);
  if ((st = m_inputParams.getData("startDensity", &m_startDensity)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("randomFactor", &m_randomFactor)) != QZV_OK) return _QZV_ERROR(st);
  if (m_randomFactor > 1.0 || m_randomFactor < 0.0)
    return _QZV_ERROR_UI(QZV_FAULT, "random factor should be in [0, 1]");
  return QZV_OK;
}

QzvSt CPrimitiveSlideBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Contact is latched for a run, so it is cleared here; otherwise a second run would start its
  // pattern before touching anything.
  m_contactEstablished = false;
  m_wiggleAngle = 0.0;
  m_wiggleTick = 0;
  m_forceTask = findTask<CTaskUnifiedMotionForce>(*this, "UnifiedControl");
  if (m_forceTask == nullptr) return _QZV_ERROR(QZV_FAULT, "the sliding search needs the task UnifiedControl");
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT);
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  m_forceTask->setGoalPose(tcp);
  const QzvRobotData* robot = m_controller->getRobotData();
  if (robot != nullptr && robot->robot_type == QzvRobotType::Zarnik) m_forceTask->m_goalWrenchScale = 0.3;
  auto* posture = findTask<CTaskPosture>(*this, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "the sliding search needs the task PostureControl");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  // The anchor of the whole run: pattern offsets, wiggle and pushDistance are all measured from
  // this pose.
  m_startFrame = tcp;
  // Until the search starts the pose commanded is the entry pose.
  m_targetFrame = tcp;
  Vector6d wrench = Vector6d::Zero();
  // The wrench points against the contact axis: axis (0,0,1) with force 10 gives (0,0,-10), the
  // same sign that detectContact tests for.
  wrench.head<3>() = -m_contactForce * m_contactAxis;
  m_forceTask->setGoalWrench(wrench, true);
  m_controller->m_desiredTcpWrench = wrench;
  CTaskUnifiedMotionForce::Vector6i axes = CTaskUnifiedMotionForce::Vector6i::Zero();
  for (int i = 0; i < 3; ++i) axes[i] = static_cast<std::int32_t>(m_contactAxis[i]);
  if ((st = m_forceTask->setForceConstraintAxis(axes)) != QZV_OK) return _QZV_ERROR(st);
  m_forceTask->m_enableForceRamp = false;
  // Seeds the process-wide generator that uniform() draws from; runs entered within the same
  // second get the same seed.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  m_holdApplied = false;
  m_lostContactTicks = 0;
  if (assembly::isManualState(states)) {
    // Twice the period halves the wiggle speed while the range stays the same.
    m_wigglePeriod *= 2.0;
    _QZV_WARNING("manual mode detected, wiggle period set to {}", m_wigglePeriod);
  }
  return QZV_OK;
}

// Leaves f untouched on failure, so callers have to check the result before they use it.
bool CPrimitiveSlideBase::tcpForce(const QzvStateSet& states, Eigen::Vector3d& f) {
  if (states.m_obvStateData == nullptr) return false;
  f = states.m_obvStateData->ext_wrench.head<3>();
  return true;
}

// The reaction is negative along the contact axis. With axis (0,0,1) and contact force 10, a
// reading of -12 starts the search and -8 does not.
QzvSt CPrimitiveSlideBase::detectContact(const QzvStateSet& states) {
  // Once set, the latch survives a later loss of contact, which checkContact merely counts while
  // the pattern goes on.
  if (m_contactEstablished) return QZV_OK;
  Eigen::Vector3d f;
  if (!tcpForce(states, f)) return _QZV_ERROR(QZV_FAULT, "no observer state");
  // An undefined force compares false and establishes nothing.
  if (f.dot(m_contactAxis) <= -m_contactForce) m_contactEstablished = true;
  return QZV_OK;
}

QzvSt CPrimitiveSlideBase::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  QzvSt st = detectContact(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Before contact and after termination the pattern stands still and m_targetFrame keeps its
  // value.
  if (!m_terminated && m_contactEstablished) {
    // Comes first because it also faults on a null m_forceTask, which is dereferenced below.
    // Offsets and angle are updated before composeTarget so that the goal combines values of the
    // same tick, and an error returns before the task receives a new goal.
    if ((st = checkContact()) != QZV_OK) return _QZV_ERROR(st);
    if ((st = updateGeometry()) != QZV_OK) return _QZV_ERROR(st);
    if ((st = updateWiggle()) != QZV_OK) return _QZV_ERROR(st);
    composeTarget(m_x, m_y);
    m_forceTask->setGoalPose(m_targetFrame);
  }
  if ((st = handleStepTermination(states)) != QZV_OK) return _QZV_ERROR(st);
  if (m_controller != nullptr) m_controller->m_targetPose = m_targetFrame;
  return QZV_OK;
}

QzvSt CPrimitiveSlideBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSlideBase::updateWiggle() {
  const double k = static_cast<double>(m_wiggleTick);
  // One tick is a millisecond. With a period of 1 s, tick 250 gives the full range, tick 500 zero
  // and tick 750 the full range the other way.
  m_wiggleAngle = m_wiggleRange * std::sin(2.0 * M_PI / 1000.0 * (1.0 / m_wigglePeriod) * k);
  const auto modulus = static_cast<std::uint32_t>(m_wigglePeriod * 1000.0);
  // Wraps the phase, from 999 back to 0 for a period of 1 s; the zero test keeps the remainder
  // from dividing by zero.
  m_wiggleTick = modulus == 0 ? 0 : (m_wiggleTick + 1) % modulus;
  return QZV_OK;
}

// The lower bound is applied last, so it wins if the bounds ever cross.
double CPrimitiveSlideBase::cap(const double& value, const double& lower, const double& upper) {
  return std::max(lower, std::min(value, upper));
}

// Counts consecutive ticks without contact; a single tick in contact starts the count again.
QzvSt CPrimitiveSlideBase::checkContact() {
  if (m_forceTask == nullptr) return _QZV_ERROR(QZV_FAULT, "the sliding search was not entered");
  if (m_forceTask->m_inContact) {
    m_lostContactTicks = 0;
  } else {
    ++m_lostContactTicks;
  }
  return QZV_OK;
}

double CPrimitiveSlideBase::uniform() const {
  // Fifteen bits match the divisor whatever RAND_MAX is: 0 maps to -1 and 32767 to 1.
  const int r = std::rand() & 0x7fff;
  const double out = (static_cast<double>(r) / 32767.0 - 0.5) * 2.0;
  _QZV_ASSERT(out <= 1 && out >= -1, "the generated random double is not in [-1, 1], check your work");
  return out;
}

QzvSt CPrimitiveSlideBase::handleStepTermination(const QzvStateSet& states) {
  // m_holdApplied lets the hold happen once per run. Repeating it would take the measured pose as
  // the new goal in every cycle, and the held position could drift.
  if (!assembly::isSteppingMode(states) || !m_terminated || m_holdApplied) return QZV_OK;
  if (m_forceTask == nullptr || m_controller == nullptr || m_controller->getDynamics() == nullptr)
    return _QZV_ERROR(QZV_FAULT, "the sliding search was not entered");
  _QZV_WARNING("pt terminated in step mode");
  // The axis selection made in enter is cleared before the current TCP pose becomes the goal, so
  // the arm is asked to stay where the search ended.
  const QzvSt st = m_forceTask->setForceConstraintAxis(CTaskUnifiedMotionForce::Vector6i::Zero());
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  m_forceTask->setGoalPose(tcp);
  m_targetFrame = tcp;
  m_holdApplied = true;
  return QZV_OK;
}

// The offset has no part along the contact axis, so depth is left to the force task. It is mapped
// through the start rotation, so the wiggle turns the tool but not the pattern.
void CPrimitiveSlideBase::composeTarget(double x, double y) {
  const Eigen::Matrix3d& R0 = m_startFrame.m_rot;
  m_targetFrame.m_pos = m_startFrame.m_pos + R0 * (x * m_searchAxis + y * m_companionAxis);
  m_targetFrame.m_rot = R0 * assembly::axisRotation(m_contactAxis, m_wiggleAngle);
}

QzvSt CPrimitiveSlideBase::updateStateParams(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  Eigen::Vector3d f = Eigen::Vector3d::Zero();
  if (!tcpForce(states, f)) return _QZV_ERROR(QZV_FAULT, "no observer state");
  const double fa = f.dot(m_companionAxis), fs = f.dot(m_searchAxis);
  // Size of the force within the search plane; components of 3 and 4 give 5.
  const double resistance = std::sqrt(fa * fa + fs * fs);
  QzvSt st = setStateData("searchResistanceForce", &resistance);
  if (st != QZV_OK) return _QZV_ERROR(st);
  double push = 0.0, drop = 0.0;
  if (m_contactEstablished && m_controller != nullptr && m_controller->getDynamics() != nullptr) {
    const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
    // Travel since entry along the contact axis as the TCP is oriented now; movement backwards
    // reads as 0.
    push = std::max(0.0, (tcp.m_rot * m_contactAxis).dot(tcp.m_pos - m_startFrame.m_pos));
    // With contact force 10, a reading of -8 along the axis gives a drop of 2, and -12 gives 0.
    drop = std::max(0.0, f.dot(m_contactAxis) + m_contactForce);
  }
  if ((st = setStateData("pushDistance", &push)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("forceDrop", &drop)) != QZV_OK) return _QZV_ERROR(st);
  const bool lost = m_lostContactTicks > k_lostContactTicks;
  // Written from the cycle at most once a second.
  if (lost) _QZV_INTERVAL_WARNING(1000, 1.0, "contact lost more than {} control ticks", k_lostContactTicks);
  if ((st = setStateData("lostContact", &lost)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv

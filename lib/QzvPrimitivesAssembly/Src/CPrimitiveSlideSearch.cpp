// The spiral and zigzag sliding searches.
#include <cmath>

#include "CPrimitiveSlideSpiral.h"
#include "CPrimitiveSlideZigzag.h"
#include "CTaskUnifiedMotionForce.h"
#include "QzvAssemblyCommon.h"

namespace qzv {

namespace {

/// Reads "timeFactor" into an unsigned count; 0 or less has no pattern and is refused.
QzvSt readTimeFactor(const ParamSet& in, std::uint32_t& out) {
  // Read as signed so that a negative input is refused instead of wrapping to a huge count.
  std::int32_t tf = 0;
  const QzvSt st = in.getData("timeFactor", &tf);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (tf <= 0) return _QZV_ERROR_UI(QZV_FAULT, "time factor must be greater than 0, got [{}]", tf);
  out = static_cast<std::uint32_t>(tf);
  return QZV_OK;
}

QzvSt readNonNegative(const ParamSet& in, const char* name, double& out) {
  const QzvSt st = in.getData(name, &out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The negated test refuses NaN as well as negative values.
  if (!(out >= 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "{} must not be negative, got [{}]", name, out);
  return QZV_OK;
}

// startSweeps casts the density to unsigned, where a negative value would become a huge sweep
// number.
QzvSt checkStartDensity(std::int32_t d) {
  if (d < 0) return _QZV_ERROR_UI(QZV_FAULT, "start density must not be negative, got [{}]", d);
  return QZV_OK;
}

}  // namespace

// ---- sweeps -------------------------------------------------------------------

QzvSt CPrimitiveSlideBase::readSweepInputs() {
  QzvSt st = readTimeFactor(m_inputParams, m_timeFactor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The qualified name runs the base class's own reading. A virtual call would land in the derived
  // updateInputParams, which is the caller of this method, and recurse without end.
  if ((st = CPrimitiveSlideBase::updateInputParams()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkStartDensity(m_startDensity)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Sets up the state that beginSweep and advanceSweep share. m_newSweep starts true so that the
// first updateGeometry opens a sweep, and doubling the time factor in manual mode doubles the
// steps of a sweep, halving the speed.
void CPrimitiveSlideBase::startSweeps(const QzvStateSet& states) {
  m_step = 0;
  m_newSweep = true;
  m_n = static_cast<std::uint32_t>(m_startDensity);
  if (assembly::isManualState(states)) {
    m_timeFactor *= 2;
    _QZV_WARNING("manual mode detected, time factor set to {}", m_timeFactor);
  }
}

void CPrimitiveSlideBase::beginSweep() {
  m_newSweep = false;
  m_step = 0;
  // Density 1 with time factor 2 gives 720 steps, or 0.72 s at one step per millisecond; density 2
  // takes 1440.
  m_stepsPerSweep = static_cast<std::int32_t>(m_n * m_timeFactor * 360u);
}

void CPrimitiveSlideBase::advanceSweep() {
  // The next sweep is one denser, and the density keeps rising until the search is ended from
  // outside.
  if (++m_step == m_stepsPerSweep) {
    m_newSweep = true;
    ++m_n;
  }
}

// ---- spiral -------------------------------------------------------------------

CPrimitiveSlideSpiral::CPrimitiveSlideSpiral() { m_typeName = "SLIDE_SPIRAL"; }

QzvSt CPrimitiveSlideSpiral::updateInputParams() {
  QzvSt st = readNonNegative(m_inputParams, "radius", m_radius);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readSweepInputs()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSlideSpiral::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveSlideBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  startSweeps(states);
  m_startParity = m_startDensity & 1;
  m_x = m_y = m_theta = m_r = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveSlideSpiral::updateGeometry() {
  if (m_n == 0) return _QZV_ERROR_UI(QZV_FAULT, "updageGeometry()'s cycle counter m_n must be > 0.");
  // Sweeps with the parity of the start density run outward and the others inward, so each begins
  // at the radius where the last one ended.
  const bool outward = static_cast<std::int32_t>(m_n & 1u) == m_startParity;
  if (m_newSweep) {
    // This tick only prepares the sweep; m_x and m_y keep their values, so the target pauses for
    // one tick.
    beginSweep();
    m_theta = 0.0;
    m_r = outward ? 0.0 : m_radius;
    return QZV_OK;
  }
  const double th = m_theta * assembly::k_deg2rad;
  const double c = std::cos(th), s = std::sin(th);
  m_x = m_r * c;
  m_y = m_r * s;
  m_x += uniform() * m_randomFactor * m_randomScale * m_radius;
  m_y += uniform() * m_randomFactor * m_randomScale * m_radius;
  // Keeps the jittered point inside the search circle: at 60 degrees and radius 0.01, x stays
  // within 0.005 and y within 0.00866.
  m_x = cap(m_x, -std::fabs(m_radius * c), std::fabs(m_radius * c));
  m_y = cap(m_y, -std::fabs(m_radius * s), std::fabs(m_radius * s));
  m_theta += 1.0 / static_cast<double>(m_timeFactor);
  // Spreads the radius evenly over the sweep. The angle advances 1/m_timeFactor degree per step,
  // so a sweep of density n makes n full turns; radius 0.01, factor 2 and density 1 give 0.01 /
  // 720 per step.
  const double dr = m_radius / 360.0 / static_cast<double>(m_timeFactor) / static_cast<double>(m_n);
  m_r += outward ? dr : -dr;
  advanceSweep();
  return QZV_OK;
}

// ---- zigzag -------------------------------------------------------------------

CPrimitiveSlideZigzag::CPrimitiveSlideZigzag() { m_typeName = "SLIDE_ZIGZAG"; }

QzvSt CPrimitiveSlideZigzag::updateInputParams() {
  QzvSt st = readNonNegative(m_inputParams, "length", m_length);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readNonNegative(m_inputParams, "height", m_height)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readSweepInputs()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSlideZigzag::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveSlideBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  startSweeps(states);
  m_u = m_v = m_x = m_y = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveSlideZigzag::zigzagAdjusted(double& v, const double& u, const double& period, const double& height) {
  // asin of sin is a triangle wave between -pi/2 and pi/2, scaled here to plus and minus half the
  // height. With period 0.02 and height 0.004, u = 0.005 gives v = 0.002.
  v = std::asin(std::sin(2.0 * M_PI * u / period)) * height / M_PI;
  return QZV_OK;
}

QzvSt CPrimitiveSlideZigzag::updateGeometry() {
  if (m_n == 0) return _QZV_ERROR_UI(QZV_FAULT, "updageGeometry()'s cycle counter m_n must be > 0.");
  if (m_newSweep) {
    beginSweep();
    // m_n only grows, so this holds for the first sweep alone. It starts halfway, where u is
    // centred and the wave is zero, so the search leaves from the entry pose without a jump.
    if (m_n == static_cast<std::uint32_t>(m_startDensity)) {
      m_step = m_stepsPerSweep / 2;
      m_u = m_length / 2.0;
    } else {
      // Odd sweeps run from 0 to the length and even ones back, each starting at the end the last
      // one reached.
      m_u = (m_n & 1u) ? 0.0 : m_length;
    }
  } else {
    const double du = m_length / static_cast<double>(m_stepsPerSweep);
    m_u += (m_n & 1u) ? du : -du;
    advanceSweep();
  }
  // The period is length / n, so a sweep of density n holds n full waves.
  QzvSt st = zigzagAdjusted(m_v, m_u, m_length / static_cast<double>(m_n), m_height);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_x = (m_u - m_length / 2.0) + uniform() * m_randomFactor * m_randomScale * m_length * 0.5;
  m_y = m_v + uniform() * m_randomFactor * m_randomScale * m_height * 0.5;
  // Jitter may not carry the point outside the length by height rectangle centred on the entry
  // pose.
  m_x = cap(m_x, -m_length / 2.0, m_length / 2.0);
  m_y = cap(m_y, -m_height / 2.0, m_height / 2.0);
  return QZV_OK;
}

}  // namespace qzv

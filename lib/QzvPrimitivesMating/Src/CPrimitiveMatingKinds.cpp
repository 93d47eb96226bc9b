// The rub, slide and raster slide mating primitives.
#include <cmath>

#include "CPrimitiveRasterSlideMating.h"
#include "CPrimitiveRubMating.h"
#include "CPrimitiveSlideMating.h"
#include "ParamData.h"

namespace qzv {

namespace {
constexpr double k_degToRad = 0.017453292519943295;

/// v with its component along the unit (or zero) direction d removed.
Eigen::Vector3d acrossForce(const Eigen::Vector3d& v, const Eigen::Vector3d& d) { return v - d * v.dot(d); }
}  // namespace

// ---- rub ------------------------------------------------------------------------

CPrimitiveRubMating::CPrimitiveRubMating() { m_typeName = "RUBMATING"; }

// The stroke job calls this class's profile builder: it is stopped while that still exists.
CPrimitiveRubMating::~CPrimitiveRubMating() { m_job.stop(); }

QzvSt CPrimitiveRubMating::buildStrokes(StrokeSlot& slot, bool manualMode) {
  QzvMatingParams& p = *slot.params;
  p.matingRange *= k_degToRad;
  p.maxMatingVel *= k_degToRad;
  if (manualMode) p.maxMatingVel = manualLimited(p.maxMatingVel, slot.manualAngVelLimit);
  const QzvSt st = initStrokeGenerator(*slot.stroke, p.matingRange, p.maxMatingVel, slot.times);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

QzvSt CPrimitiveRubMating::updateTargetPose(double s, double sd, double sdd) {
  const Eigen::Matrix3d& R0 = m_startFrame.m_rot;
  const Eigen::Vector3d& k = params().matingDir;
  const Eigen::Vector3d kw = R0 * k;
  const double n = k.norm();
  // Multiplying on the right turns about an axis given in the TCP axes at entry; kw is the same
  // axis in base axes, as the velocities need it. A zero direction keeps the start rotation, and
  // its rates come out as zero.
  m_targetFrame.m_rot = n > 0.0 ? Eigen::Matrix3d(R0 * Eigen::AngleAxisd(s, k / n).toRotationMatrix()) : R0;
  m_targetFrame.m_pos = m_startFrame.m_pos;
  m_targetAngVel = sd * kw;
  m_targetAngAcc = sdd * kw;
  m_targetLinVel.setZero();
  m_targetLinAcc.setZero();
  return QZV_OK;
}

// ---- slide ----------------------------------------------------------------------

CPrimitiveSlideMating::CPrimitiveSlideMating() { m_typeName = "SLIDEMATING"; }

// The stroke job calls this class's profile builder: it is stopped while that still exists.
CPrimitiveSlideMating::~CPrimitiveSlideMating() { m_job.stop(); }

// The projected direction keeps its reduced length, which scales travel and speed alike. With the
// force along Z, (1,0,1) is stored as (0.707,0,0.707) and projected to (0.707,0,0), so a range of
// 0.004 moves about 0.0028. A direction along the force gives no travel, yet the stroke time still
// runs.
QzvSt CPrimitiveSlideMating::buildStrokes(StrokeSlot& slot, bool manualMode) {
  QzvMatingParams& p = *slot.params;
  p.matingDir = acrossForce(p.matingDir, p.forceDir);
  if (manualMode) p.maxMatingVel = manualLimited(p.maxMatingVel, slot.manualLinVelLimit);
  const QzvSt st = initStrokeGenerator(*slot.stroke, p.matingRange, p.maxMatingVel, slot.times);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

QzvSt CPrimitiveSlideMating::updateTargetPose(double s, double sd, double sdd) {
  const Eigen::Vector3d kw = m_startFrame.m_rot * params().matingDir;
  m_targetFrame.m_pos = m_startFrame.m_pos + s * kw;
  m_targetFrame.m_rot = m_startFrame.m_rot;
  m_targetLinVel = sd * kw;
  m_targetLinAcc = sdd * kw;
  m_targetAngVel.setZero();
  m_targetAngAcc.setZero();
  return QZV_OK;
}

// ---- raster slide -----------------------------------------------------------------

CPrimitiveRasterSlideMating::CPrimitiveRasterSlideMating() {
  m_typeName = "RASTERSLIDEMATING";
  // The base constructor leaves these pointers unset for this class to fill; buildStrokes and the
  // cycle dereference them without a check.
  m_slots[0].raster = &m_rasterGen;
  for (std::size_t i = 1; i < k_jobSlots; ++i) m_slots[i].raster = &m_spareRasters[i - 1];
}

// The job may use the raster generators: it is stopped before they go.
CPrimitiveRasterSlideMating::~CPrimitiveRasterSlideMating() { m_job.stop(); }

QzvSt CPrimitiveRasterSlideMating::updateInputParams() {
  QzvSt st = CPrimitiveMatingBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  if ((st = m_inputParams.getData("rasterRange", &m_rasterRange)) != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  m_rasterRange = std::fabs(m_rasterRange);
  // Written as a negation so that NaN is refused together with 0. The sign was dropped above, so
  // -0.002 is accepted as 0.002.
  if (!(m_rasterRange > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "raster range should be larger than 0");
  if ((st = m_inputParams.getData("maxRasterVel", &m_maxRasterVel)) != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  m_maxRasterVel *= velocityScale();
  if ((st = m_inputParams.getData("rasterDir", &m_rasterDir)) != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  if (m_rasterDir.squaredNorm() > 0.0) m_rasterDir.normalize();
  return QZV_OK;
}

QzvSt CPrimitiveRasterSlideMating::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_rasterStartTime = -1.0;
  const QzvSt st = CPrimitiveMatingBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st, "enter");
  return QZV_OK;
}

// The job projects and limits these copies, so the members keep the values as they were read.
void CPrimitiveRasterSlideMating::fillSlot(StrokeSlot& slot) {
  slot.rasterDir = m_rasterDir;
  slot.rasterRange = m_rasterRange;
  slot.maxRasterVel = m_maxRasterVel;
}

// The slide part goes first and leaves forceDir unchanged for the raster projection. The slot is
// marked queued only after this returns, thus with both generators initialised.
QzvSt CPrimitiveRasterSlideMating::buildStrokes(StrokeSlot& slot, bool manualMode) {
  QzvSt st = CPrimitiveSlideMating::buildStrokes(slot, manualMode);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  slot.rasterDir = acrossForce(slot.rasterDir, slot.params->forceDir);
  if (manualMode) slot.maxRasterVel = manualLimited(slot.maxRasterVel, slot.manualLinVelLimit);
  if ((st = initRasterGenerator(*slot.raster, slot.rasterRange, slot.maxRasterVel)) != QZV_OK)
    return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

// Adds the raster motion to the slide target. Until the raster profile is ready the target stays
// at the entry pose, although execute is already running.
QzvSt CPrimitiveRasterSlideMating::updateTargetPose(double s, double sd, double sdd) {
  const LSPBTrajectoryGenerator& raster = *slot().raster;
  // trajectoryFailed looks only at the stroke generator, so a raster profile that failed later is
  // passed on through m_jobFailed and reported by the next execute.
  if (raster.creationFailed()) m_jobFailed.store(true, std::memory_order_release);
  if (!raster.isTrajReady()) return QZV_OK;
  if (m_rasterStartTime < 0.0) {
    // Both clocks start in the same cycle. execute may have started the stroke clock earlier,
    // while the raster was still being planned.
    m_rasterStartTime = m_ptTime;
    m_matingStartTime = m_ptTime;
    s = sd = sdd = 0.0;
    // The stroke restarts with the raster: its sample at time 0.
    QzvSt st = sample(*slot().stroke, 0.0, s, sd, sdd);
    if (st != QZV_OK) return _QZV_ERROR(st, "execute");
  }
  QzvSt st = CPrimitiveSlideMating::updateTargetPose(s, sd, sdd);
  if (st != QZV_OK) return _QZV_ERROR(st, "execute");
  double r = 0.0, rd = 0.0, rdd = 0.0;
  if ((st = sample(*slot().raster, m_ptTime - m_rasterStartTime, r, rd, rdd)) != QZV_OK)
    return _QZV_ERROR(st, "execute");
  const Eigen::Vector3d qw = m_startFrame.m_rot * slot().rasterDir;
  // The slide call above assigns the target and this adds to it, so the order cannot be swapped.
  m_targetFrame.m_pos += r * qw;
  m_targetLinVel += rd * qw;
  m_targetLinAcc += rdd * qw;
  return QZV_OK;
}

QzvSt CPrimitiveRasterSlideMating::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveMatingBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st, "checkTermination");
  // With no strokes at all (negative times) the mating is finished from entry; nothing to repeat.
  if (m_totalMatingTimes < 0) return QZV_OK;
  // The base sets this flag as soon as the stroke time is over, which is too early here, so it is
  // worked out again. It stays true after the end because the raster start is then no longer moved
  // on.
  m_matingFinished = false;
  if (!strokeReady()) return QZV_OK;
  const LSPBTrajectoryGenerator& raster = *slot().raster;
  if (raster.isTrajReady() && m_rasterStartTime >= 0.0 && m_ptTime - m_rasterStartTime >= raster.totalDuration()) {
    if (m_ptTime - m_matingStartTime > slot().stroke->totalDuration()) {
      m_matingFinished = true;
    } else {
      // Adding the duration, instead of taking the present time, keeps the overshoot of the cycle
      // and so the raster's rhythm.
      m_rasterStartTime += raster.totalDuration();
    }
  }
  return QZV_OK;
}

}  // namespace qzv

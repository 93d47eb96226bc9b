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

QzvSt CPrimitiveRubMating::initMateTraj(bool manualMode) {
  m_params.matingRange *= k_degToRad;
  m_params.maxMatingVel *= k_degToRad;
  if (manualMode) m_params.maxMatingVel = manualLimited(m_params.maxMatingVel, m_manualAngVelLimit);
  const QzvSt st = initStrokeGenerator(m_strokeGen, m_params.matingRange, m_params.maxMatingVel, m_totalMatingTimes);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

QzvSt CPrimitiveRubMating::updateTargetPose(double s, double sd, double sdd) {
  const Eigen::Matrix3d& R0 = m_startFrame.m_rot;
  const Eigen::Vector3d& k = m_params.matingDir;
  const Eigen::Vector3d kw = R0 * k;
  const double n = k.norm();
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

QzvSt CPrimitiveSlideMating::initMateTraj(bool manualMode) {
  m_params.matingDir = acrossForce(m_params.matingDir, m_params.forceDir);
  if (manualMode) m_params.maxMatingVel = manualLimited(m_params.maxMatingVel, m_manualLinVelLimit);
  const QzvSt st = initStrokeGenerator(m_strokeGen, m_params.matingRange, m_params.maxMatingVel, m_totalMatingTimes);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

QzvSt CPrimitiveSlideMating::updateTargetPose(double s, double sd, double sdd) {
  const Eigen::Vector3d kw = m_startFrame.m_rot * m_params.matingDir;
  m_targetFrame.m_pos = m_startFrame.m_pos + s * kw;
  m_targetFrame.m_rot = m_startFrame.m_rot;
  m_targetLinVel = sd * kw;
  m_targetLinAcc = sdd * kw;
  m_targetAngVel.setZero();
  m_targetAngAcc.setZero();
  return QZV_OK;
}

// ---- raster slide -----------------------------------------------------------------

CPrimitiveRasterSlideMating::CPrimitiveRasterSlideMating() { m_typeName = "RASTERSLIDEMATING"; }

// The job may use the raster generator: it is stopped before the generator goes.
CPrimitiveRasterSlideMating::~CPrimitiveRasterSlideMating() { m_job.retire(); }

QzvSt CPrimitiveRasterSlideMating::updateInputParams() {
  QzvSt st = CPrimitiveMatingBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  if ((st = m_inputParams.getData("rasterRange", &m_rasterRange)) != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  m_rasterRange = std::fabs(m_rasterRange);
  if (!(m_rasterRange > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "raster range should be larger than 0");
  if ((st = m_inputParams.getData("maxRasterVel", &m_maxRasterVel)) != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  m_maxRasterVel *= velocityScale();
  if ((st = m_inputParams.getData("rasterDir", &m_rasterDir)) != QZV_OK) return _QZV_ERROR(st, "updateInputParams");
  if (m_rasterDir.squaredNorm() > 0.0) m_rasterDir.normalize();
  return QZV_OK;
}

QzvSt CPrimitiveRasterSlideMating::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Before the base queues the new job: no job of the previous entry may still use the raster generator.
  m_job.rearm();
  m_rasterGen.reset();
  m_rasterStartTime = -1.0;
  const QzvSt st = CPrimitiveMatingBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st, "enter");
  return QZV_OK;
}

QzvSt CPrimitiveRasterSlideMating::initMateTraj(bool manualMode) {
  QzvSt st = CPrimitiveSlideMating::initMateTraj(manualMode);
  if (st != QZV_OK) return _QZV_ERROR(st, "initMateTraj");
  m_rasterDir = acrossForce(m_rasterDir, m_params.forceDir);
  if (manualMode) m_maxRasterVel = manualLimited(m_maxRasterVel, m_manualLinVelLimit);
  if ((st = initRasterGenerator(m_rasterGen, m_rasterRange, m_maxRasterVel)) != QZV_OK)
    return _QZV_ERROR(st, "initMateTraj");
  return QZV_OK;
}

QzvSt CPrimitiveRasterSlideMating::updateTargetPose(double s, double sd, double sdd) {
  if (m_rasterGen.creationFailed()) m_jobFailed.store(true, std::memory_order_release);
  if (!m_rasterGen.isTrajReady()) return QZV_OK;
  if (m_rasterStartTime < 0.0) {
    m_rasterStartTime = m_ptTime;
    m_matingStartTime = m_ptTime;
    s = sd = sdd = 0.0;
    // The stroke restarts with the raster: its sample at time 0.
    QzvSt st = sample(m_strokeGen, 0.0, s, sd, sdd);
    if (st != QZV_OK) return _QZV_ERROR(st, "execute");
  }
  QzvSt st = CPrimitiveSlideMating::updateTargetPose(s, sd, sdd);
  if (st != QZV_OK) return _QZV_ERROR(st, "execute");
  double r = 0.0, rd = 0.0, rdd = 0.0;
  if ((st = sample(m_rasterGen, m_ptTime - m_rasterStartTime, r, rd, rdd)) != QZV_OK) return _QZV_ERROR(st, "execute");
  const Eigen::Vector3d qw = m_startFrame.m_rot * m_rasterDir;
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
  m_matingFinished = false;
  if (m_strokeGen.isTrajReady() && m_rasterGen.isTrajReady() && m_rasterStartTime >= 0.0 &&
      m_ptTime - m_rasterStartTime >= m_rasterGen.totalDuration()) {
    if (m_ptTime - m_matingStartTime > m_strokeGen.totalDuration()) {
      m_matingFinished = true;
    } else {
      m_rasterStartTime += m_rasterGen.totalDuration();
    }
  }
  return QZV_OK;
}

}  // namespace qzv

/*
 * Offers the line move of CPrimitiveMoveLine with scalar limits for the whole path.
 * readSingleTargetInputs reads one target and one value per limit and spreads each value over
 * per-segment lists. The base inputs must be read first, because the target is appended to the
 * waypoints already in the list.
 */
#include "CPrimitiveMoveL.h"

namespace qzv {

CPrimitiveMoveL::CPrimitiveMoveL() { m_typeName = "MOVEL"; }

QzvSt MoveLSingleTarget::readSingleTargetInputs(CPrimitiveMoveLine& pt) {
  const ParamSet& in = pt.m_inputParams;
  QzvSt st = readInput(in, "target", &m_target);
  if (st != QZV_OK) return _QZV_ERROR(st);
  pt.m_waypointCoords.push_back(m_target);
  // Counted after the target is added, so the lists also cover the segment that ends there.
  const std::size_t n = pt.m_waypointCoords.size();
  double rotVelDeg = 0.0, rotAccDeg = 0.0;
  int level = 0;
  st = readInput(in, "maxVel", &m_maxVelScalar);
  if (st == QZV_OK) st = readInput(in, "maxRotVel", &rotVelDeg);
  if (st == QZV_OK) st = readInput(in, "maxAcc", &m_maxAccScalar);
  if (st == QZV_OK) st = readInput(in, "maxRotAcc", &rotAccDeg);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &pt.m_targetTolLevel);
  if (st == QZV_OK) st = readInput(in, "blendRadiusLevel", &level);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Refused before the cast below, where -1 would turn into a very large unsigned level.
  if (level < 0) return _QZV_ERROR(QZV_FAULT, "blendRadiusLevel {:d} should not be negative", level);
  m_maxRotVelScalar = rotVelDeg * k_deg2rad;
  m_maxRotAccScalar = rotAccDeg * k_deg2rad;
  m_blendLevelScalar = static_cast<unsigned>(level);
  pt.m_maxVel.assign(n, m_maxVelScalar);
  pt.m_maxAcc.assign(n, m_maxAccScalar);
  // Jerk is derived from the acceleration: a maxAcc of 2 gives 200.
  pt.m_maxJerkList.assign(n, 100.0 * m_maxAccScalar);
  pt.m_maxJerk = 100.0 * m_maxAccScalar;
  pt.m_maxRotVel.assign(n, m_maxRotVelScalar);
  pt.m_maxRotAcc.assign(n, m_maxRotAccScalar);
  pt.m_maxRotJerk.assign(n, 100.0 * m_maxRotAccScalar);
  pt.m_blendLevels.assign(n, m_blendLevelScalar);
  // The last segment must end on the target itself and not blend past it.
  pt.m_blendLevels.back() = 0;
  pt.m_pauseTimes.assign(n, 0.0);
  return QZV_OK;
}

QzvSt CPrimitiveMoveL::updateInputParams() {
  QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readSingleTargetInputs(*this)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector3d weights;
  if ((st = readInput(m_inputParams, "nullspaceGradientScaling", &weights)) != QZV_OK) return _QZV_ERROR(st);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

}  // namespace qzv

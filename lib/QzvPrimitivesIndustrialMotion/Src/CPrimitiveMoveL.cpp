#include "CPrimitiveMoveL.h"

namespace qzv {

CPrimitiveMoveL::CPrimitiveMoveL() { m_typeName = "MOVEL"; }

QzvSt readSingleTargetInputs(CPrimitiveMoveLine& pt, MoveLScalars* out) {
  const ParamSet& in = pt.m_inputParams;
  QzvSt st = readInput(in, "target", &out->target);
  if (st != QZV_OK) return _QZV_ERROR(st);
  pt.m_waypointCoords.push_back(out->target);
  const std::size_t n = pt.m_waypointCoords.size();
  double rotVelDeg = 0.0, rotAccDeg = 0.0;
  int level = 0;
  st = readInput(in, "maxVel", &out->maxVel);
  if (st == QZV_OK) st = readInput(in, "maxRotVel", &rotVelDeg);
  if (st == QZV_OK) st = readInput(in, "maxAcc", &out->maxAcc);
  if (st == QZV_OK) st = readInput(in, "maxRotAcc", &rotAccDeg);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &pt.m_targetTolLevel);
  if (st == QZV_OK) st = readInput(in, "blendRadiusLevel", &level);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (level < 0) return _QZV_ERROR(QZV_FAULT, "blendRadiusLevel {:d} should not be negative", level);
  out->maxRotVel = rotVelDeg * k_deg2rad;
  out->maxRotAcc = rotAccDeg * k_deg2rad;
  out->blendLevel = static_cast<unsigned>(level);
  pt.m_maxVel.assign(n, out->maxVel);
  pt.m_maxAcc.assign(n, out->maxAcc);
  pt.m_maxJerkList.assign(n, 100.0 * out->maxAcc);
  pt.m_maxJerk = 100.0 * out->maxAcc;
  pt.m_maxRotVel.assign(n, out->maxRotVel);
  pt.m_maxRotAcc.assign(n, out->maxRotAcc);
  pt.m_maxRotJerk.assign(n, 100.0 * out->maxRotAcc);
  pt.m_blendLevels.assign(n, out->blendLevel);
  pt.m_blendLevels.back() = 0;
  pt.m_pauseTimes.assign(n, 0.0);
  return QZV_OK;
}

QzvSt CPrimitiveMoveL::updateInputParams() {
  QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  MoveLScalars s;
  if ((st = readSingleTargetInputs(*this, &s)) != QZV_OK) return _QZV_ERROR(st);
  m_target = s.target;
  m_maxVelScalar = s.maxVel;
  m_maxAccScalar = s.maxAcc;
  m_maxRotVelScalar = s.maxRotVel;
  m_maxRotAccScalar = s.maxRotAcc;
  m_blendLevelScalar = s.blendLevel;
  ParamVector3d weights;
  if ((st = readInput(m_inputParams, "nullspaceGradientScaling", &weights)) != QZV_OK) return _QZV_ERROR(st);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

}  // namespace qzv

#include "CPrimitiveMoveL.h"

namespace qzv {

CPrimitiveMoveL::CPrimitiveMoveL() { m_typeName = "MOVEL"; }

QzvSt CPrimitiveMoveL::updateInputParams() {
  QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const ParamSet& in = m_inputParams;
  if ((st = readInput(in, "target", &m_target)) != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.push_back(m_target);
  const std::size_t n = m_waypointCoords.size();
  double rotVelDeg = 0.0, rotAccDeg = 0.0;
  int level = 0;
  st = readInput(in, "maxVel", &m_maxVelScalar);
  if (st == QZV_OK) st = readInput(in, "maxRotVel", &rotVelDeg);
  if (st == QZV_OK) st = readInput(in, "maxAcc", &m_maxAccScalar);
  if (st == QZV_OK) st = readInput(in, "maxRotAcc", &rotAccDeg);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetTolLevel);
  if (st == QZV_OK) st = readInput(in, "blendRadiusLevel", &level);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (level < 0) return _QZV_ERROR(QZV_FAULT, "blendRadiusLevel {:d} should not be negative", level);
  m_maxRotVelScalar = rotVelDeg * k_deg2rad;
  m_maxRotAccScalar = rotAccDeg * k_deg2rad;
  m_blendLevelScalar = static_cast<unsigned>(level);
  m_maxVel.assign(n, m_maxVelScalar);
  m_maxAcc.assign(n, m_maxAccScalar);
  m_maxJerkList.assign(n, 100.0 * m_maxAccScalar);
  m_maxJerk = 100.0 * m_maxAccScalar;
  m_maxRotVel.assign(n, m_maxRotVelScalar);
  m_maxRotAcc.assign(n, m_maxRotAccScalar);
  m_maxRotJerk.assign(n, 100.0 * m_maxRotAccScalar);
  m_blendLevels.assign(n, m_blendLevelScalar);
  m_blendLevels.back() = 0;
  m_pauseTimes.assign(n, 0.0);
  ParamVector3d weights;
  if ((st = readInput(in, "nullspaceGradientScaling", &weights)) != QZV_OK) return _QZV_ERROR(st);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

}  // namespace qzv

/*
 * Each axis is settled on its own and in a fixed order: book the work and the received energy, set
 * aside the share to send, then derive the wrench bound and the damping from what remains. The
 * tank levels persist between cycles, and init refills them.
 */
#include "CPassivityLayer.h"

#include <cmath>

namespace qzv {

namespace {
double saturate(double c, double max) {
  if (std::fabs(c) >= max) return c < 0.0 ? -max : max;
  return c;
}
}  // namespace

QzvSt CPassivityLayer::init(const CPassivityLayerData& data) {
  m_data = data;
  m_tank = data.m_initEnergy;
  m_maxOutputWrench.setZero();
  m_dampingWrench.setZero();
  return QZV_OK;
}

QzvSt CPassivityLayer::step(double dt, const TeleopVector6d& powerVel, const TeleopVector6d& powerWrench,
                            const TeleopVector6d& limitVel, const TeleopVector6d& cmdWrench,
                            const TeleopVector6d& energyIn, TeleopVector6d* outWrench,
                            TeleopVector6d* energyOut) {
  if (!m_data.m_enable) {
    for (int i = 0; i < 6; ++i) {
      m_maxOutputWrench[i] = m_data.m_wrenchLimit[i];
      (*outWrench)[i] = saturate(cmdWrench[i], m_data.m_wrenchLimit[i]);
    }
    return QZV_OK;
  }
  for (int i = 0; i < 6; ++i) {
    double& tank = m_tank[i];
    // Negative power refills the tank. The level may fall below zero, and that debt is carried
    // into the next cycle.
    tank = tank - dt * powerVel[i] * powerWrench[i] + energyIn[i];
    if (tank < 0.0) {
      (*energyOut)[i] = 0.0;
    } else {
      (*energyOut)[i] = m_data.m_energyTransferRatio[i] * tank;
      tank -= (*energyOut)[i];
    }
    double& max = m_maxOutputWrench[i];
    if (tank <= 0.0) {
      max = 0.0;
    } else {
      const double s = std::fabs(limitVel[i]);
      if (s < k_restSpeed) {
        max = m_data.m_wrenchLimit[i];
      } else {
        // The largest wrench that spends no more than the tank in one cycle at this speed: 0.01 J,
        // 0.001 s and 0.5 m/s give 20 N.
        const double q = tank / (dt * s);
        max = q < m_data.m_wrenchLimit[i] ? q : m_data.m_wrenchLimit[i];
      }
    }
    double& damp = m_dampingWrench[i];
    const double level = m_data.m_dampingLevel[i];
    if (!m_data.m_enableDamping || tank > level) {
      damp = 0.0;
    } else if (tank < 0.0) {
      // A tank in debt is damped as if it were empty, so the damping stops growing at the full
      // level.
      damp = -m_data.m_dampingGain[i] * level * limitVel[i];
    } else {
      damp = -m_data.m_dampingGain[i] * (level - tank) * limitVel[i];
    }
    (*outWrench)[i] = saturate(cmdWrench[i], max) + damp;
  }
  return QZV_OK;
}

}  // namespace qzv

// The feed-rate optimiser that the arm controller keeps for its users. Kept in
// its own source so that the controller builds while the optimiser library is
// not part of the build.
#include "ArmControllerBase.h"

#define QZV_CONTROL_HAS_TRAJ_OPT 0

namespace qzv {

#if QZV_CONTROL_HAS_TRAJ_OPT

QzvSt ArmControllerBase::createTrajOptimizer(const QzvRobotData& robotData) {
  destroyTrajOptimizer();
  m_trajOptimizer = new QzvTrajectoryOptimizer();
  const QzvSt st = m_trajOptimizer->init(robotData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void ArmControllerBase::destroyTrajOptimizer() {
  delete m_trajOptimizer;
  m_trajOptimizer = nullptr;
}

#else

QzvSt ArmControllerBase::createTrajOptimizer(const QzvRobotData& /*robotData*/) {
  m_trajOptimizer = nullptr;
  return QZV_OK;
}

void ArmControllerBase::destroyTrajOptimizer() { m_trajOptimizer = nullptr; }

#endif

}  // namespace qzv

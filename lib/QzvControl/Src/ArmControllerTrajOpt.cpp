// The feed-rate optimiser that the arm controller keeps for its users: created
// and initialised from the controller's robot data, owned by the controller.
#include <memory>

#include "ArmControllerBase.h"
#include "QzvTrajectoryOptimizer.h"

namespace qzv {

QzvSt ArmControllerBase::createTrajOptimizer(const QzvRobotData& robotData) {
  destroyTrajOptimizer();
  std::unique_ptr<QzvTrajectoryOptimizer> slot;
  const QzvSt st = _CreateArmTrajectoryOptimizer(robotData, &slot);
  // Kept also when its initialisation failed; deleted with the controller.
  m_trajOptimizer = slot.release();
  return st;
}

void ArmControllerBase::destroyTrajOptimizer() {
  delete m_trajOptimizer;
  m_trajOptimizer = nullptr;
}

}  // namespace qzv

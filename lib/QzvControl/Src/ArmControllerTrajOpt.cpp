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
  // Kept also when its initialisation failed; released with the controller.
  m_trajOptimizer = std::move(slot);
  return st;
}

void ArmControllerBase::destroyTrajOptimizer() { m_trajOptimizer.reset(); }

}  // namespace qzv

#pragma once
// The observer facade: once per control cycle it runs the external joint-torque
// observer, the wrench observer, the sensor-offset and encoder-correction
// estimators, the manipulability, the collision detection and the camera poses
// and fills the observer output record.
#include <memory>

#include "Manipulability.h"
#include "ObserverEstimators.h"
#include "QzvDynamicsBase.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "QzvStatus.h"
#include "TauExtObserver.h"
#include "WrenchExtObserver.h"

namespace qzv {

class QzvObserver {
public:
  QzvObserver();
  virtual ~QzvObserver();
  QzvObserver(const QzvObserver&) = delete;
  QzvObserver& operator=(const QzvObserver&) = delete;

  QzvSt init(const QzvDynamicsBase* dynamics);
  QzvSt run(const QzvObvCmdData& cmd, const QzvSensorData& sensor, QzvObvStateData* state);

  const TauExtObserverBase* tauExtObserver() const { return m_tauExtObserver.get(); }
  const WrenchExtObserverBase* wrenchExtObserver() const { return m_wrenchExtObserver.get(); }

private:
  const QzvDynamicsBase* m_dynamics = nullptr;
  std::unique_ptr<TauExtObserverBase> m_tauExtObserver;
  std::unique_ptr<WrenchExtObserverBase> m_wrenchExtObserver;
  CamMotionEstimator m_camMotionEstimator;
  JointTorqueOffsetEstimator m_jntTrqOffsetEstimator;
  JointPositionLinkEncoderCorrectionEstimator m_encoderCorrectionEstimator;
  Manipulability m_manipulability;
  CollisionDetector m_collisionDetector;
  int m_endLinkId = -1;
  bool m_ready = false;  ///< init completed
};

}  // namespace qzv

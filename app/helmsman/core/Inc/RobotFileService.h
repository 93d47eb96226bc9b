#pragma once
// Reacts to the end of a joint torque-sensor channel-offset calibration
// ("CALI_TORQUE_CHANNEL_OFFSET"): writes the result file and keeps the result
// in the database's calibration cache; on the real arm it also computes the
// joint parameters the new offsets imply, with before-and-after values, for
// the operator to inspect and apply. The listeners run on the event loop and
// write the cache under its mutex.
#include <memory>
#include <string>

#include "QzvStatus.h"

namespace qzv {

class QzvEvent;
class QzvEventQueue;

class RobotFileService {
public:
  /// A new service with its listeners registered, or null.
  static std::unique_ptr<RobotFileService> create(QzvEventQueue& queue, bool isSimulated);

  RobotFileService(QzvEventQueue& queue, bool isSimulated);
  RobotFileService(const RobotFileService&) = delete;
  RobotFileService& operator=(const RobotFileService&) = delete;

  [[nodiscard]] QzvSt init();
  [[nodiscard]] QzvSt listenerCaliTorqueChannelOffsetSaveToFile(const std::shared_ptr<QzvEvent>& event);
  [[nodiscard]] QzvSt listenerCaliTorqueChannelOffsetUpdateSysConfig(const std::shared_ptr<QzvEvent>& event);

private:
  std::string m_workingDir;
  QzvEventQueue& m_eventQueue;
  bool m_isSimulated;
};

}  // namespace qzv

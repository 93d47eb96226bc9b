/*
 * Reacts to a torque channel calibration event in two ways: it writes the measured offsets to a
 * file, and on a real arm it also computes updated joint parameters from them. init registers both
 * listeners on the same event id. Their results meet in the database's calibration cache, which
 * both write under its mutex, each raising its own flag once its part is complete.
 */
#include "RobotFileService.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "CQzvDatabase.h"
#include "QzvEventQueue.h"
#include "RobotEvents.h"

namespace qzv {

namespace {

// Shared by both listeners, so the file and the new joint parameters come from the same event
// fields in the same order.
QzvSt setData(CaliIOJointTorqueChannelOffset& cali, const EventCaliTorqueChannelOffset& e) {
  return cali.setTorqueChannelCalibrationData(e.channelAOffsets, e.channelAOffsetsStd, e.channelBOffsets,
                                              e.channelBOffsetsStd, e.torqueCmd, e.torqueCmdStd, e.torqueOffset,
                                              e.torqueOffsetStd);
}

}  // namespace

// A constructor cannot return a status, so the registration that may fail sits in init, and a
// failure reaches the caller as a null pointer.
std::unique_ptr<RobotFileService> RobotFileService::create(QzvEventQueue& queue, bool isSimulated) {
  auto service = std::make_unique<RobotFileService>(queue, isSimulated);
  if (service->init() != QZV_OK) return nullptr;
  return service;
}

RobotFileService::RobotFileService(QzvEventQueue& queue, bool isSimulated)
    : m_eventQueue(queue), m_isSimulated(isSimulated) {
  // The error_code overload reports a failure through ec instead of throwing, and the assert below
  // then checks it.
  std::error_code ec;
  m_workingDir = std::filesystem::current_path(ec).string();
  const QzvSt rt = ec ? QZV_FAULT : QZV_OK;
  _QZV_ASSERT(rt == QZV_OK);
}

QzvSt RobotFileService::init() {
  // Both lambdas hold a plain this pointer, so the service has to stay alive for as long as the
  // queue can deliver the event.
  QzvSt rt = m_eventQueue.addListener(k_eventIdCaliTorqueChannelOffset, [this](const std::shared_ptr<QzvEvent>& e) {
    return listenerCaliTorqueChannelOffsetSaveToFile(e);
  });
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  rt = m_eventQueue.addListener(k_eventIdCaliTorqueChannelOffset, [this](const std::shared_ptr<QzvEvent>& e) {
    return listenerCaliTorqueChannelOffsetUpdateSysConfig(e);
  });
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  return QZV_OK;
}

QzvSt RobotFileService::listenerCaliTorqueChannelOffsetSaveToFile(const std::shared_ptr<QzvEvent>& event) {
  auto* caliEvent = dynamic_cast<EventCaliTorqueChannelOffset*>(event.get());
  _QZV_ASSERT(nullptr != caliEvent);
  CQzvDatabase* db = CQzvDatabase::getInstance();
  // Held during the file write too, so other holders of this mutex never see the new calibration
  // data paired with the previous result file while the write is in progress.
  std::lock_guard<std::mutex> lock(db->m_caliCacheMutex);
  CaliCache& cache = db->m_caliCache;
  QzvSt rt = setData(cache.cali, *caliEvent);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "invalid torque channel calibration data");
  std::string path;
  rt = cache.cali.writeToProtoFile(caliEvent->fileName, &path);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "cannot write the torque channel calibration file");
  // Reached only after a successful write: a failed one leaves the previous path and flag in
  // place.
  cache.resultFile = path;
  cache.calibrated = true;
  return QZV_OK;
}

QzvSt RobotFileService::listenerCaliTorqueChannelOffsetUpdateSysConfig(const std::shared_ptr<QzvEvent>& event) {
  // A simulated arm counts as handled, not as an error. The other listener still writes the
  // calibration file.
  if (m_isSimulated) {
    _QZV_WARNING_UI("[cali]didn't update sys config. Only update system joint params for real arm");
    return QZV_OK;
  }
  auto* caliEvent = dynamic_cast<EventCaliTorqueChannelOffset*>(event.get());
  _QZV_ASSERT(nullptr != caliEvent);
  CQzvDatabase* db = CQzvDatabase::getInstance();
  // A local object, so the calculations need neither the cache lock nor the result of the file
  // listener.
  CaliIOJointTorqueChannelOffset cali;
  QzvSt rt = setData(cali, *caliEvent);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "invalid torque channel calibration data");
  // The configuration in use is only read here. The new parameters go to the cache and do not
  // replace it.
  const std::vector<SysJointParam>& current = db->m_robotData.system_robot_cfg.m_jointParams;
  std::vector<SysJointParam> updated;
  rt = cali.calcNewTorqueParams(current, &updated);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  // The same measurement is evaluated with the current and with the updated parameters, giving a
  // before and after pair for comparison.
  std::vector<float> oldTorque, newTorque;
  rt = cali.calcTorque(current, &oldTorque);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  rt = cali.calcTorque(updated, &newTorque);
  if (rt != QZV_OK) return _QZV_ERROR(rt);

  // Every calculation that can fail is already done, so an error leaves the cache untouched and
  // the lock covers only the copying.
  std::lock_guard<std::mutex> lock(db->m_caliCacheMutex);
  CaliCache& cache = db->m_caliCache;
  cache.m_jntParamsUpdated = updated;
  cache.oldTorque = std::move(oldTorque);
  cache.newTorque = std::move(newTorque);
  // The loops below append, so without clearing, a second calibration of a 7-joint arm would leave
  // 14 entries per list.
  cache.oldChannelA.clear();
  cache.oldChannelB.clear();
  cache.newChannelA.clear();
  cache.newChannelB.clear();
  for (const SysJointParam& p : current) {
    cache.oldChannelA.push_back(p.torqueSensorOffsetA);
    cache.oldChannelB.push_back(p.torqueSensorOffsetB);
  }
  for (const SysJointParam& p : updated) {
    cache.newChannelA.push_back(p.torqueSensorOffsetA);
    cache.newChannelB.push_back(p.torqueSensorOffsetB);
  }
  // Set last, still under the lock, so a reader holding the mutex finds the flag together with the
  // full set of values.
  cache.jntParamsUpdated = true;
  _QZV_INFO("[cali]successfully saved new system joint params");
  return QZV_OK;
}

}  // namespace qzv

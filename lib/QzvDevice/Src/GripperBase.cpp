/*
 * Holds what gripper drivers share: reading limits and serial settings, passing targets and state
 * between parameter sets and the driver, and ending the worker thread. A driver calls init or
 * initSerial first; its cycle then uses readTargets and writeState, while its worker checks each
 * action with workerStep, waits with pause and finishes with endWorker.
 */
#include "GripperBase.h"

#include "QzvDeviceLinkSettings.h"

namespace qzv {

const std::string GripperBase::k_targetForce = "targetForce";
const std::string GripperBase::k_targetWidth = "targetWidth";
const std::string GripperBase::k_targetVel = "targetVel";
const std::string GripperBase::k_state = "state";
const std::string GripperBase::k_width = "width";
const std::string GripperBase::k_reachedForce = "reachedForce";
const std::string GripperBase::k_reachedWidth = "reachedWidth";
const std::string GripperBase::k_moving = "moving";
const std::string GripperBase::k_desiredWidth = "desiredWidth";
const std::string GripperBase::k_current = "current";
const std::string GripperBase::k_textOk = "GRIPPER_OK";
const std::string GripperBase::k_textError = "GRIPPER_ERROR";

QzvSt GripperBase::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = QzvDeviceBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  const std::pair<const char*, double*> limits[] = {{"maxWidth", &m_maxWidth}, {"minWidth", &m_minWidth},
                                                    {"maxVel", &m_maxVel},     {"minVel", &m_minVel},
                                                    {"maxForce", &m_maxForce}, {"minForce", &m_minForce}};
  // All six limits are required: the first one that cannot be read ends init with its status.
  for (const auto& [name, value] : limits) {
    if ((st = getConfigParams(name, value)) != QZV_OK) return st;
  }
  return QZV_OK;
}

QzvSt GripperBase::initSerial(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated,
                              SerialLink* link) {
  QzvSt st = GripperBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  bool enableInSimulator = false;
  if ((st = getConfigParams("enableInSimulator", &enableInSimulator)) != QZV_OK) return st;
  if ((st = getConfigParams("commQnx", &link->port)) != QZV_OK) return st;
  if ((st = getConfigParams("baudrate", &link->baudrate)) != QZV_OK) return st;
  // In simulation the serial line is driven only if enableInSimulator asks for it. That parameter,
  // the port and the baud rate must be readable in either case.
  link->drive = !simulated || enableInSimulator;
  return QZV_OK;
}

// All values are read before any is applied, so a command with a missing value leaves the previous
// targets as they were.
QzvSt GripperBase::readTargets(const ParamSet& cmd, bool withVel) {
  double force = 0.0, width = 0.0, vel = 0.0;
  QzvSt st = cmd.getData(k_targetForce, &force);
  if (st == QZV_OK && withVel) st = cmd.getData(k_targetVel, &vel);
  if (st == QZV_OK) st = cmd.getData(k_targetWidth, &width);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the gripper command of [{:s}]", name());
  // Starting from a copy keeps the earlier velocity when withVel is false.
  Targets t = m_cycleTargets;
  t.force = force;
  t.width = width;
  if (withVel) t.vel = vel;
  setTargets(t);
  return QZV_OK;
}

// Stops at the first value that cannot be written; the ones before it are already in the set by
// then.
QzvSt GripperBase::writeState(ParamSet* state, bool ok, double width, bool reachedForce, bool reachedWidth,
                              bool moving, double desiredWidth) {
  const std::string& text = ok ? k_textOk : k_textError;
  QzvSt st = QZV_OK;
  if ((st = state->setData(k_state, &text)) != QZV_OK || (st = state->setData(k_width, &width)) != QZV_OK ||
      (st = state->setData(k_reachedForce, &reachedForce)) != QZV_OK ||
      (st = state->setData(k_reachedWidth, &reachedWidth)) != QZV_OK ||
      (st = state->setData(k_moving, &moving)) != QZV_OK || (st = state->setData(k_desiredWidth, &desiredWidth)) != QZV_OK) {
    return writeStateError(st);
  }
  return QZV_OK;
}

QzvSt GripperBase::writeStateError(QzvSt st) {
  return _QZV_ERROR(st, "cannot write the gripper state of [{:s}]", name());
}

// ready is cleared under the worker's wait lock before the thread is joined, so it is false when
// this returns.
void GripperBase::stopWorker(std::atomic<bool>* ready) { m_worker.stop(ready); }

bool GripperBase::pause(int ms) { return m_worker.pauseFor(ms); }

// A failure while stopping is expected, because pauses are cut short then. It is not reported but
// still returns false, so the worker leaves its loop.
bool GripperBase::workerStep(QzvSt st, const char* failure) {
  if (st == QZV_OK) return true;
  if (!m_worker.stopping()) _QZV_ERROR(QZV_FAULT, "{:s}", failure);
  return false;
}

// The worker's last call: it marks the link as ended, so that readers of the record can tell that
// no more updates follow.
void GripperBase::endWorker() {
  if (m_worker.stopping()) _QZV_INFO("terminated the gripper control loop");
  m_workerRunning = false;
  m_linkWriter.ended();
}

// Needs the device parameters to be set, and returns QZV_FAULT without them. defaults supplies the
// limits handed to readLinkLimits as fallback.
QzvSt GripperBase::readLinkSettings(const LinkLimits& defaults) {
  if (m_deviceParams == nullptr) return QZV_FAULT;
  return readLinkLimits(m_deviceParams->m_configParams, name(), defaults, &m_linkLimits);
}

}  // namespace qzv
